// A till that comes back by itself after a fatal error, where the option file asks for it: at most
// N starts again within ten minutes of the first fatal error, each started by the ending one. And
// a dying till that ends: it never holds its folder for long after its fatal error.
#pragma once

#include "launch/options.h"

// Reads the option file's line and what the start that this one may be the restart of passed on;
// makes the start ready while allocating is allowed, and the deadline that ends a dying till.
// Follows getOptions and the folder's claim, whose holder the restart waits for.
void prepare_restart();

// The restart's line where its value cannot be read (not 0 to 10): no restart, which the caller
// tells; no line where it can be read or there is none.
LauncherOption restart_line_not_understood();

// The most restarts within ten minutes that the option file allows; 0 where it asks for none.
unsigned restarts_allowed();

// The application's main has been called: a fatal error from now on is one of a running till.
void main_is_called();

// The application ends itself, or the session ends: a fatal error from now on starts nothing.
void restart_disarm();

// Windows asks whether the session may end: nothing starts while it may; where another program
// refuses the end, the till goes on as before.
void restart_pause();
void restart_resume();

// In the JVM's abort hook: starts the till again where the rule allows it, allocating nothing and
// taking no lock; which restart this is (1 to N), or 0 where nothing was started.
unsigned start_again_after_fatal_error();

// The process is dying: it ends, with the status of a fatal error, `seconds` from now unless it
// ended by then or this is called again. Safe in a signal handler and the JVM's error handling.
void end_within(unsigned seconds);
