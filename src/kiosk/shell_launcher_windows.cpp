// Shell Launcher's configuration, as Windows keeps it for every user in WMI's WESL_UserSetting,
// read on a thread of its own while the JVM is made: only where the option file asks for the
// restart, which is all it changes.
#include "kiosk/shell_launcher.h"

#include "kiosk/wmi_windows.h"
#include "pal/pal_windows.h"

#include <windows.h>

#include <vector>

namespace {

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
    wmi::Namespace embedded(wmi::embedded_features);
    if (embedded.open() && shell_launcher::runs(configuration(embedded), pal::token_sids(true), pal::utf8(pal::executable_path()))) {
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
