// A till that comes back by itself after a fatal error, where the option file asks for it: at most
// N starts again within ten minutes of the first fatal error, each started by the ending one.
#pragma once

// Reads the option file's line and what the start that this one may be the restart of passed on;
// makes the start ready while allocating is allowed. Follows getOptions and the folder's claim,
// whose holder the restart waits for.
void prepare_restart();

// The most restarts within ten minutes that the option file allows; 0 where it asks for none.
unsigned restarts_allowed();

// The application's main has been called: a fatal error from now on is one of a running till.
void main_is_called();

// Windows ends the session: a fatal error from now on starts nothing.
void restart_disarm();

// In the JVM's abort hook: starts the till again where the rule allows it, allocating nothing and
// taking no lock; which restart this is (1 to N), or 0 where nothing was started.
unsigned start_again_after_fatal_error();
