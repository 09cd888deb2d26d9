// Starting the executable again on Windows, made ready while the process may still allocate.
#include "pal.h"
#include "pal_windows.h"

#include <windows.h>

#include <cwchar>
#include <vector>

namespace {

// The start of this executable again, made ready beforehand.
struct Again {
    std::wstring path, command;
    std::vector<wchar_t> environment;  // a block: NAME=value, ..., then an empty one
    std::size_t value_at = 0, value_size = 0;
    std::vector<char> list_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    int show = -1;  // the shortcut's "Run" setting, where it gave one
};
Again again;

}  // namespace

namespace pal {

bool prepare_start_again(const char* name, std::size_t size)
{
    again.path = executable_path();
    again.command = L"\"" + again.path + L"\"";
    std::wstring prefix = wide(name) + L"=";
    wchar_t* strings = GetEnvironmentStringsW();
    if (again.path.empty() || !strings)
        return false;
    for (const wchar_t* variable = strings; *variable; variable += wcslen(variable) + 1)
        if (_wcsnicmp(variable, prefix.c_str(), prefix.size()) != 0)
            again.environment.insert(again.environment.end(), variable, variable + wcslen(variable) + 1);
    FreeEnvironmentStringsW(strings);
    again.environment.insert(again.environment.end(), prefix.begin(), prefix.end());
    again.value_at = again.environment.size();
    again.environment.insert(again.environment.end(), size + 2, L'\0');
    again.value_size = size;
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    again.list_buffer.resize(list_size);
    again.list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(again.list_buffer.data());
    STARTUPINFOW started = {};
    started.cb = sizeof started;
    GetStartupInfoW(&started);
    again.show = started.dwFlags & STARTF_USESHOWWINDOW ? started.wShowWindow : -1;
    return InitializeProcThreadAttributeList(again.list, 1, 0, &list_size);
}

bool start_again(const char* value)
{
    for (std::size_t i = 0; i < again.value_size; ++i)
        again.environment[again.value_at + i] = static_cast<unsigned char>(value[i]);
    // Only the standard handles the process was started with are inherited, as copies that exist
    // for this call alone: the process's current ones may be the launcher's capture pipe.
    HANDLE process = GetCurrentProcess(), inherited[3] = {};
    DWORD count = 0;
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (again.show >= 0 ? STARTF_USESHOWWINDOW : 0);
    startup.StartupInfo.wShowWindow = static_cast<WORD>(again.show >= 0 ? again.show : 0);
    HANDLE* standard[] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput, &startup.StartupInfo.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE started_with = start_handle(which[i]);
        if (started_with && started_with != INVALID_HANDLE_VALUE &&
            DuplicateHandle(process, started_with, process, standard[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
            inherited[count++] = *standard[i];
    }
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (count > 0 && UpdateProcThreadAttribute(again.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                               count * sizeof(HANDLE), nullptr, nullptr)) {
        startup.lpAttributeList = again.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessW(again.path.c_str(), again.command.data(), nullptr, nullptr, count > 0, flags,
                                  again.environment.data(), nullptr, &startup.StartupInfo, &child);
    for (DWORD i = 0; i < count; ++i)
        CloseHandle(inherited[i]);
    if (started) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    return started;
}

}  // namespace pal
