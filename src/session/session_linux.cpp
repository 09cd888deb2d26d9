// The session's end on Linux: the JVM hears SIGTERM and SIGHUP itself and runs the application's
// shutdown hooks, so the launcher has nothing to hear.
#include "pal/pal.h"

namespace pal {

void on_session_end(void (*)(), void (*)(), void (*)(), void (*)())
{
}

void hold_session_end(const std::string&)
{
}

void wait_out_session_end(unsigned long)
{
}

void on_console_close(void (*)())
{
}

}  // namespace pal
