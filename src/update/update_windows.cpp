// An update that waits for Windows to restart: Windows Installer, unable to replace a file that a
// running process held (a till in another session, which Restart Manager does not close), has
// Windows replace it at the next boot, and the folder holds old files beside new ones till then.
#include "pal/pal.h"
#include "pal/pal_windows.h"

#include <windows.h>

#include <vector>

namespace {

const wchar_t session_manager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Pairs of names: what is moved and where to (empty: deleted), "!" before a name that replaces.
const wchar_t* const pending_values[] = {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"};

using RegGetValueWFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);

// The names of one value, or none where it is not there.
std::vector<std::wstring> pending_names(RegGetValueWFunction get, const wchar_t* value)
{
    DWORD size = 0;
    if (get(HKEY_LOCAL_MACHINE, session_manager, value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (get(HKEY_LOCAL_MACHINE, session_manager, value, RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return {};
    std::vector<std::wstring> names;
    for (const wchar_t* name = data.data(); name < data.data() + data.size() && *name; name += wcslen(name) + 1)
        names.emplace_back(name);
    return names;
}

// `name` without the "!" of a replacement and the "\??\" or "\\?\" of a native path, in upper
// case as resolved_folder gives the folder.
std::string comparable(std::wstring name)
{
    if (!name.empty() && name[0] == L'!')
        name.erase(0, 1);
    if (name.compare(0, 4, L"\\??\\") == 0 || name.compare(0, 4, L"\\\\?\\") == 0)
        name.erase(0, 4);
    std::wstring upper(name.size(), L'\0');
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()),
                               upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    return pal::utf8(upper.substr(0, static_cast<std::size_t>(length > 0 ? length : 0)));
}

}  // namespace

namespace pal {

bool update_waits_for_restart(const std::string& folder)
{
    std::string prefix = (folder.compare(0, 4, "\\\\?\\") == 0 ? folder.substr(4) : folder) + "\\";
    auto get = system_function<RegGetValueWFunction>(L"advapi32.dll", "RegGetValueW");
    if (!get || folder.empty())
        return false;
    for (const wchar_t* value : pending_values)
        for (const std::wstring& name : pending_names(get, value))
            if (comparable(name).compare(0, prefix.size(), prefix) == 0)
                return true;
    return false;
}

}  // namespace pal
