// Looks at the launcher's windows as a person would see them, for the tests under Wine with a
// display. "probe box SECONDS": waits that long for the message box titled "TAVLAN POS", prints
// its size, the screen's, whether a splash was still on the screen, and the text it shows (UTF-8),
// then presses its OK. "probe window PID": prints whether that process's main window is minimized
// and whether it is in the foreground. "probe splash PID SECONDS": waits that long for the
// splash of that process, prints where it is, the primary monitor's work area, its extended styles
// and whether it is in the foreground. "probe replaced PID SECONDS": waits that long for another
// window of that process to show, then prints how many milliseconds the splash stayed after it and
// whether that window is in the foreground once the splash is gone. Both also print when they saw
// the splash or the window, in milliseconds after the process was created; PID 0 is the first
// process that shows a splash, for measuring a start from its beginning. "probe close PID": sends
// that process's splash what Alt+F4 and its system menu's Close send, and prints whether it is
// still on the screen half a second later. "probe refused PID": sends that process's hidden window
// what Windows sends where another program refused the session's end: WM_QUERYENDSESSION, whose
// answer it prints, then WM_ENDSESSION(FALSE). "probe pending FROM TO" has Windows replace TO with
// FROM at its next restart, as an installer does with a file that a process holds. "probe update
// PID" sets that till's close request, as its package's installation does, and prints "set", or
// "refused" and the error; "probe update-filtered PID" does the same with the filtered token of a
// double-click install.
#include "update/handover_windows.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t box_title[] = L"TAVLAN POS";
const wchar_t dialog_class[] = L"#32770";
const wchar_t splash_class[] = L"TAVLAN POS splash";
const wchar_t session_class[] = L"TAVLAN POS session";

std::string utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

// The box's text is its longest static control's: the icon's is empty.
BOOL CALLBACK longest_static(HWND child, LPARAM found)
{
    wchar_t name[16];
    GetClassNameW(child, name, 16);
    if (lstrcmpiW(name, L"Static") != 0)
        return TRUE;
    std::wstring text(GetWindowTextLengthW(child) + 1, L'\0');
    text.resize(GetWindowTextW(child, text.data(), static_cast<int>(text.size())));
    auto* longest = reinterpret_cast<std::wstring*>(found);
    if (text.size() > longest->size())
        *longest = text;
    return TRUE;
}

int box(int seconds)
{
    HWND window = nullptr;
    for (int waited = 0; !window && waited < seconds * 10; ++waited) {
        window = FindWindowW(dialog_class, box_title);
        if (!window)
            Sleep(100);
    }
    if (!window)
        return 1;
    Sleep(500);  // until the box has its final size
    RECT rect;
    GetWindowRect(window, &rect);
    std::wstring text;
    EnumChildWindows(window, longest_static, reinterpret_cast<LPARAM>(&text));
    HWND splash = FindWindowW(splash_class, nullptr);
    std::printf("box %ld %ld %ld %ld\nscreen %d %d\nsplash %d\n", rect.left, rect.top, rect.right, rect.bottom,
                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), splash && IsWindowVisible(splash) ? 1 : 0);
    std::printf("%s", utf8(text).c_str());
    std::fflush(stdout);
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return 0;
}

struct MainWindow {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK main_window(HWND window, LPARAM found)
{
    auto* main = reinterpret_cast<MainWindow*>(found);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != main->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
        return TRUE;
    main->found = window;
    return FALSE;
}

int window(DWORD pid)
{
    MainWindow main{pid, nullptr};
    EnumWindows(main_window, reinterpret_cast<LPARAM>(&main));
    if (!main.found)
        return 1;
    std::printf("iconic=%d foreground=%d\n", IsIconic(main.found) ? 1 : 0, GetForegroundWindow() == main.found ? 1 : 0);
    return 0;
}

// A visible top-level window of `pid` with a size, of the class `wanted`, or of any class but the
// splash's where `wanted` is null.
struct Seeking {
    DWORD pid;
    const wchar_t* wanted;
    HWND found;
};

BOOL CALLBACK seek(HWND window, LPARAM seeking)
{
    auto* sought = reinterpret_cast<Seeking*>(seeking);
    DWORD pid = 0;
    wchar_t name[64];
    RECT rect;
    GetWindowThreadProcessId(window, &pid);
    GetClassNameW(window, name, 64);
    bool splash = lstrcmpW(name, splash_class) == 0;
    if (pid != sought->pid || !IsWindowVisible(window) || !GetWindowRect(window, &rect) || rect.right <= rect.left ||
        rect.bottom <= rect.top || (sought->wanted ? !splash : splash))
        return TRUE;
    sought->found = window;
    return FALSE;
}

HWND find(DWORD pid, const wchar_t* wanted)
{
    Seeking seeking{pid, wanted, nullptr};
    EnumWindows(seek, reinterpret_cast<LPARAM>(&seeking));
    return seeking.found;
}

// Milliseconds since `pid` was created.
ULONGLONG age(DWORD pid)
{
    FILETIME created, exited, kernel, user, now;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    BOOL known = process && GetProcessTimes(process, &created, &exited, &kernel, &user);
    if (process)
        CloseHandle(process);
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    return known ? (ticks(now) - ticks(created)) / 10000 : 0;
}

// The first process that shows a splash, for the next `seconds`.
DWORD splash_process(int seconds)
{
    DWORD pid = 0;
    for (ULONGLONG until = GetTickCount64() + seconds * 1000ull; !pid && GetTickCount64() < until; Sleep(2)) {
        HWND window = FindWindowW(splash_class, nullptr);
        if (window && IsWindowVisible(window))
            GetWindowThreadProcessId(window, &pid);
    }
    return pid;
}

HWND wait_for(DWORD pid, const wchar_t* wanted, int seconds)
{
    HWND found = nullptr;
    for (ULONGLONG until = GetTickCount64() + seconds * 1000ull; !found && GetTickCount64() < until; Sleep(5))
        found = find(pid, wanted);
    return found;
}

int splash(DWORD pid, int seconds)
{
    pid = pid ? pid : splash_process(seconds);
    HWND window = wait_for(pid, splash_class, seconds);
    if (!window)
        return 1;
    ULONGLONG seen = age(pid);
    RECT rect, work;
    GetWindowRect(window, &rect);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    LONG_PTR styles = GetWindowLongPtrW(window, GWL_EXSTYLE);
    std::printf("splash %ld %ld %ld %ld\nwork %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom,
                work.left, work.top, work.right, work.bottom);
    std::printf("layered=%d toolwindow=%d noactivate=%d topmost=%d foreground=%d\n", (styles & WS_EX_LAYERED) ? 1 : 0,
                (styles & WS_EX_TOOLWINDOW) ? 1 : 0, (styles & WS_EX_NOACTIVATE) ? 1 : 0,
                (styles & WS_EX_TOPMOST) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0);
    std::printf("after %llu\n", seen);
    return 0;
}

int replaced(DWORD pid, int seconds)
{
    pid = pid ? pid : splash_process(seconds);
    HWND window = wait_for(pid, nullptr, seconds);
    if (!window)
        return 1;
    ULONGLONG shown = GetTickCount64(), seen = age(pid);
    while (find(pid, splash_class) && GetTickCount64() - shown < 60000)
        Sleep(5);
    ULONGLONG gone = GetTickCount64() - shown;
    // The foreground settles as the window manager hands it over.
    for (int tries = 0; tries < 100 && GetForegroundWindow() != window; ++tries)
        Sleep(10);
    std::printf("gone %llu\nforeground=%d\nafter %llu\n", gone, GetForegroundWindow() == window ? 1 : 0, seen);
    return 0;
}

int close(DWORD pid)
{
    HWND window = wait_for(pid, splash_class, 30);
    if (!window)
        return 1;
    DWORD_PTR answer;
    SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    Sleep(500);
    std::printf("shown=%d\n", IsWindow(window) && IsWindowVisible(window) ? 1 : 0);
    return 0;
}

// What Windows sends a program's windows where another program refused the session's end.
int refused(DWORD pid)
{
    HWND window = nullptr;
    for (ULONGLONG until = GetTickCount64() + 30000; !window && GetTickCount64() < until; Sleep(10)) {
        window = FindWindowW(session_class, nullptr);
        DWORD owner = 0;
        if (window && (GetWindowThreadProcessId(window, &owner), owner != pid))
            window = nullptr;
    }
    if (!window)
        return 1;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    std::printf("queryendsession %d\n", static_cast<int>(answer));
    SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    return 0;
}

int update(DWORD pid)
{
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, close_request_name(pid).c_str());
    if (!request || !SetEvent(request)) {
        std::printf("refused %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(request);
    std::printf("set\n");
    return 0;
}

// The user's filtered token, as a double-click install's custom actions run with it: the
// administrators' group only denies. Null where it cannot be made.
HANDLE filtered_token()
{
    HANDLE token = nullptr, filtered = nullptr;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token) ||
        !AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators))
        return nullptr;
    SID_AND_ATTRIBUTES deny_only = {administrators, 0};
    if (!CreateRestrictedToken(token, 0, 1, &deny_only, 0, nullptr, 0, nullptr, &filtered))
        filtered = nullptr;
    FreeSid(administrators);
    CloseHandle(token);
    return filtered;
}

bool as_filtered_token()
{
    HANDLE filtered = filtered_token();
    return filtered && ImpersonateLoggedOnUser(filtered);
}

// Runs `command` with the filtered token, waits for it and gives its status.
int run_filtered(const wchar_t* command)
{
    HANDLE filtered = filtered_token();
    std::wstring line = command;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!filtered || !CreateProcessAsUserW(filtered, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                           nullptr, &startup, &process)) {
        std::printf("not started %lu\n", GetLastError());
        return 122;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"box")
        return box(_wtoi(argv[2]));
    if (argc == 3 && std::wstring(argv[1]) == L"window")
        return window(static_cast<DWORD>(_wtoi(argv[2])));
    if (argc == 4 && std::wstring(argv[1]) == L"splash")
        return splash(static_cast<DWORD>(_wtoi(argv[2])), _wtoi(argv[3]));
    if (argc == 4 && std::wstring(argv[1]) == L"replaced")
        return replaced(static_cast<DWORD>(_wtoi(argv[2])), _wtoi(argv[3]));
    if (argc == 3 && std::wstring(argv[1]) == L"refused")
        return refused(static_cast<DWORD>(_wtoi(argv[2])));
    if (argc == 4 && std::wstring(argv[1]) == L"pending")
        return MoveFileExW(argv[2], argv[3], MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
    if (argc == 3 && std::wstring(argv[1]) == L"update")
        return update(static_cast<DWORD>(_wtoi(argv[2])));
    if (argc == 3 && std::wstring(argv[1]) == L"filtered")
        return run_filtered(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"update-filtered")
        return as_filtered_token() ? update(static_cast<DWORD>(_wtoi(argv[2]))) : 121;
    if (argc == 3 && std::wstring(argv[1]) == L"close")
        return close(static_cast<DWORD>(_wtoi(argv[2])));
    return 120;
}
