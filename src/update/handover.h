// The bounds that the till and its package's custom actions share.
#pragma once

// How long the application's shutdown hooks may take once the till is asked to end (the session's
// end, a roll-out's close): longer than well-made hooks take, shorter than Windows waits for a
// program that holds the end up with a reason. And how long the package waits for the tills it asked, longer, so that
// a till past its own bound ends with its warning before the installation goes on.
const unsigned long till_shutdown_milliseconds = 20 * 1000;
const unsigned long package_wait_milliseconds = till_shutdown_milliseconds + 10 * 1000;
