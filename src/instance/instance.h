// One till per application folder and user session: a second start brings the first forward and
// ends, so that two JVMs never fight over the receipt printer, the cash drawer and the database.
#pragma once

// Takes the folder for this start, or tells a person that another start holds it: 0 where this
// start goes on, else its exit status. Reads the option file's opt-out, so it follows getOptions.
int claim_this_folder();

// A -Dtavlan.singleInstance line that is neither true nor false, said as a warning: once the
// streams are captured, as the Application log's library must not load before.
void tell_unclear_instance_option();

// What the holder publishes of itself as the launch goes on; nothing where it holds no folder.
void instance_running();
void instance_exiting();
