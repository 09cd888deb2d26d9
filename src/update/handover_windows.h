// The roll-out's handover: a package that is about to replace a folder's files first asks each till
// running from that folder to close, in any session, so that no file stays held until a restart.
// Each till listens on an event of its own in the global namespace, named by its process id, which
// only the system account and administrators may set: the installation. The till and the package's
// custom action both take the name from here.
#pragma once

#include "pal/product.h"

#include <string>

// The event a till with process id `pid` closes on.
inline std::wstring close_request_name(unsigned long pid)
{
    return L"Global\\" TAVLAN_PRODUCT L" close " + std::to_wstring(pid);
}

// Full access for the system account and the administrators, and for nobody else; the till that
// makes the event keeps the handle it made it with.
const wchar_t close_request_access[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
