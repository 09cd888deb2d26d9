// Linux has no Shell Launcher.
#include "kiosk/shell_launcher.h"

namespace shell_launcher {

void find_out(void (*)()) {}

bool runs_this_till()
{
    return false;
}

}  // namespace shell_launcher
