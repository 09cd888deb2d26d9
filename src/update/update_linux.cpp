// Linux replaces a file at once, whoever holds it open: no update waits for a restart.
#include "pal/pal.h"

namespace pal {

bool update_waits_for_restart(const std::string&)
{
    return false;
}

}  // namespace pal
