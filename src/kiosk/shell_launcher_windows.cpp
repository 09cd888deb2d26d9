// Shell Launcher's configuration, as Windows keeps it for every user in WMI's WESL_UserSetting,
// read on a thread of its own while the JVM is made: only where the option file asks for the
// restart, which is all it changes.
#include "kiosk/shell_launcher.h"

#include "kiosk/wmi_windows.h"
#include "pal/pal_windows.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace {

const wchar_t embedded_namespace[] = L"ROOT\\StandardCimv2\\embedded";
const wchar_t setting_class[] = L"WESL_UserSetting";
// As long as the abort hook waits for a finding that is not finished: WMI's first answer on a
// till that has just started can take seconds.
const DWORD finding_milliseconds = 3000;

struct Finding {
    HANDLE thread = nullptr;
    volatile LONG runs = 0;
    void (*found)() = nullptr;
};
Finding finding;

// A command as Windows starts it: %ProgramFiles% and the like in their place.
std::string expanded(const std::string& command)
{
    std::wstring text = pal::wide(command);
    DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::wstring out(size, L'\0');
    if (size == 0 || ExpandEnvironmentStringsW(text.c_str(), out.data(), size) != size)
        return command;
    out.resize(size - 1);
    return pal::utf8(out);
}

std::string sid_text(PSID sid)
{
    using ConvertFunction = BOOL(WINAPI*)(PSID, LPWSTR*);
    static auto convert = pal::system_function<ConvertFunction>(L"advapi32.dll", "ConvertSidToStringSidW");
    wchar_t* text = nullptr;
    if (!convert || !convert(sid, &text))
        return {};
    std::string sid_string = pal::utf8(text);
    LocalFree(text);
    return sid_string;
}

// The token's information of `kind`, or empty.
std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    using InformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
    static auto information = pal::system_function<InformationFunction>(L"advapi32.dll", "GetTokenInformation");
    DWORD size = 0;
    if (!information)
        return {};
    information(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> data(size);
    if (size == 0 || !information(token, kind, data.data(), size, &size))
        data.clear();
    return data;
}

// The user's SID, then those of the groups it is in.
std::vector<std::string> user_sids()
{
    using OpenFunction = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
    auto open = pal::system_function<OpenFunction>(L"advapi32.dll", "OpenProcessToken");
    HANDLE token = nullptr;
    std::vector<std::string> sids;
    if (!open || !open(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sids;
    std::vector<unsigned char> user = token_information(token, TokenUser);
    std::vector<unsigned char> groups = token_information(token, TokenGroups);
    CloseHandle(token);
    if (!user.empty())
        sids.push_back(sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    if (groups.empty())
        return sids;
    const auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i)
        if (list->Groups[i].Attributes & SE_GROUP_ENABLED)
            sids.push_back(sid_text(list->Groups[i].Sid));
    return sids;
}

shell_launcher::Configuration configuration(const wmi::Namespace& embedded)
{
    shell_launcher::Configuration read;
    read.enabled = embedded.call(setting_class, L"IsEnabled").flag(L"Enabled");
    for (const auto& setting : embedded.query(L"SELECT Sid, Shell FROM WESL_UserSetting"))
        read.custom.push_back({setting.text(L"Sid"), expanded(setting.text(L"Shell"))});
    read.default_shell = expanded(embedded.call(setting_class, L"GetDefaultShell").text(L"Shell"));
    return read;
}

DWORD WINAPI find(void*)
{
    wmi::Namespace embedded(embedded_namespace);
    if (embedded.open() && shell_launcher::runs(configuration(embedded), user_sids(), pal::utf8(pal::executable_path()))) {
        finding.runs = 1;
        finding.found();
    }
    return 0;
}

}  // namespace

namespace shell_launcher {

void find_out(void (*found)())
{
    finding.found = found;
    finding.thread = CreateThread(nullptr, 0, find, nullptr, 0, nullptr);
}

bool runs_this_till()
{
    if (finding.thread)
        WaitForSingleObject(finding.thread, finding_milliseconds);
    return finding.runs != 0;
}

}  // namespace shell_launcher
