// The roll-out's handover: a package that is about to replace a folder's files first asks each till
// running from that folder to close, in any session, so that no file stays held until a restart.
// Each till listens on an event of its own in the global namespace, named by its process id, which
// only the system account, administrators and the till's own user may set: the installation. The till and the package's
// custom action both take the name from here.
#pragma once

#include "pal/product.h"

#include <string>

// The event a till with process id `pid` closes on.
inline std::wstring close_request_name(unsigned long pid)
{
    return L"Global\\" TAVLAN_PRODUCT L" close " + std::to_wstring(pid);
}

// Full access for the system account and the administrators, then, for the till's own user
// (close_request_access_for's SID), the right to set it and wait for it alone: that closes no
// more than the user may close anyway, and lets a package that runs with the user's filtered
// token (a double-click install under UAC, whose immediate actions impersonate it) close that
// user's own tills. Nobody else may; the till that makes the event keeps the handle it made it
// with.
const wchar_t close_request_access[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
inline std::wstring close_request_access_for(const std::wstring& user_sid)
{
    return close_request_access + (user_sid.empty() ? std::wstring() : L"(A;;0x100002;;;" + user_sid + L")");
}
