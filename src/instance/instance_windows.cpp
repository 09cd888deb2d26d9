// One till per folder on Windows: a named mutex per folder and user session, what its holder
// publishes beside it, and bringing the holder's window forward.
#include "pal/pal.h"
#include "pal/pal_windows.h"
#include "pal/product.h"

#include <windows.h>

namespace {

// What the holder of a folder publishes, in a named mapping beside its mutex.
struct Published {
    volatile LONG pid;
    volatile LONG state;
    ULONGLONG since;  // GetTickCount64 when it took the folder
};

// The folder that this process holds: its mutex, owned by the launcher's main thread until the
// process ends, and what it publishes.
struct Instance {
    HANDLE mutex = nullptr;
    Published* published = nullptr;
};
Instance instance;

const wchar_t instance_prefix[] = L"Local\\" TAVLAN_PRODUCT L" ";
const wchar_t published_suffix[] = L" state";

Published* published(const std::string& key)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Published),
                                        (instance_prefix + pal::wide(key) + published_suffix).c_str());
    return mapping ? static_cast<Published*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Published)))
                   : nullptr;
}

// Ownership decides, not ERROR_ALREADY_EXISTS: a mutex that its holder left by dying is ours.
bool take(HANDLE mutex, DWORD milliseconds, const std::string& key)
{
    DWORD result = WaitForSingleObject(mutex, milliseconds);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
        return false;
    instance.mutex = mutex;
    instance.published = published(key);
    if (instance.published) {
        instance.published->since = GetTickCount64();
        InterlockedExchange(&instance.published->state, static_cast<LONG>(pal::InstanceState::starting));
        InterlockedExchange(&instance.published->pid, static_cast<LONG>(GetCurrentProcessId()));
    }
    return true;
}

HANDLE folder_mutex(const std::string& key)
{
    return CreateMutexW(nullptr, FALSE, (instance_prefix + pal::wide(key)).c_str());
}

// The holder publishes itself a moment after it takes the mutex.
pal::Holder read_holder(const std::string& key)
{
    pal::Holder holder;
    Published* seen = published(key);
    for (int tries = 0; seen && tries < 100 && seen->pid == 0; ++tries)
        Sleep(10);
    if (seen && seen->pid != 0) {
        holder.pid = static_cast<unsigned long>(seen->pid);
        holder.state = static_cast<pal::InstanceState>(seen->state);
        holder.seconds = (GetTickCount64() - seen->since) / 1000;
    }
    return holder;
}

// A top-level window of its own that a person can see, as the main window of `pid`.
struct MainWindow {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK find_main_window(HWND window, LPARAM found)
{
    using ProcessFunction = DWORD(WINAPI*)(HWND, LPDWORD);
    using VisibleFunction = BOOL(WINAPI*)(HWND);
    using OwnerFunction = HWND(WINAPI*)(HWND, UINT);
    static auto process_of = pal::system_function<ProcessFunction>(L"user32.dll", "GetWindowThreadProcessId");
    static auto visible = pal::system_function<VisibleFunction>(L"user32.dll", "IsWindowVisible");
    static auto owner = pal::system_function<OwnerFunction>(L"user32.dll", "GetWindow");
    auto* main = reinterpret_cast<MainWindow*>(found);
    DWORD pid = 0;
    if (!process_of || !visible || !owner)
        return FALSE;
    process_of(window, &pid);
    if (pid != main->pid || !visible(window) || owner(window, GW_OWNER))
        return TRUE;
    main->found = window;
    return FALSE;
}

}  // namespace

namespace pal {

Claim claim_folder(const std::string& key, Holder& holder)
{
    HANDLE mutex = folder_mutex(key);
    if (!mutex)
        return Claim::unknown;
    if (take(mutex, 0, key))
        return Claim::ours;
    CloseHandle(mutex);
    holder = read_holder(key);
    return Claim::theirs;
}

bool wait_for_folder(const std::string& key, unsigned seconds)
{
    HANDLE mutex = folder_mutex(key);
    if (mutex && take(mutex, seconds * 1000, key))
        return true;
    if (mutex)
        CloseHandle(mutex);
    return false;
}

void publish_state(InstanceState state)
{
    if (instance.published)
        InterlockedExchange(&instance.published->state, static_cast<LONG>(state));
}

bool bring_forward(unsigned long pid)
{
    using AllowFunction = BOOL(WINAPI*)(DWORD);
    using EnumFunction = BOOL(WINAPI*)(WNDENUMPROC, LPARAM);
    using WindowFunction = BOOL(WINAPI*)(HWND);
    using ShowFunction = BOOL(WINAPI*)(HWND, int);
    auto allow = system_function<AllowFunction>(L"user32.dll", "AllowSetForegroundWindow");
    auto enumerate = system_function<EnumFunction>(L"user32.dll", "EnumWindows");
    auto is_iconic = system_function<WindowFunction>(L"user32.dll", "IsIconic");
    auto show = system_function<ShowFunction>(L"user32.dll", "ShowWindowAsync");
    auto to_front = system_function<WindowFunction>(L"user32.dll", "SetForegroundWindow");
    if (!allow || !enumerate || !is_iconic || !show || !to_front)
        return false;
    allow(static_cast<DWORD>(pid));
    MainWindow main{static_cast<DWORD>(pid), nullptr};
    enumerate(find_main_window, reinterpret_cast<LPARAM>(&main));
    if (!main.found)
        return false;
    // Asynchronously: the window is another process's, which restores it in its own time.
    if (is_iconic(main.found))
        show(main.found, SW_RESTORE);
    to_front(main.found);
    return true;
}

}  // namespace pal
