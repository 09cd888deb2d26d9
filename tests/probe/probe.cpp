// Looks at the launcher's windows as a person would see them, for the tests under Wine with a
// display. "probe box SECONDS": waits that long for the message box titled "TAVLAN POS", prints
// its size, the screen's and the text it shows (UTF-8), then presses its OK. "probe window PID":
// prints whether that process's main window is minimized and whether it is in the foreground.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t box_title[] = L"TAVLAN POS";
const wchar_t dialog_class[] = L"#32770";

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
    std::printf("box %ld %ld %ld %ld\nscreen %d %d\n", rect.left, rect.top, rect.right, rect.bottom,
                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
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

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"box")
        return box(_wtoi(argv[2]));
    if (argc == 3 && std::wstring(argv[1]) == L"window")
        return window(static_cast<DWORD>(_wtoi(argv[2])));
    return 120;
}
