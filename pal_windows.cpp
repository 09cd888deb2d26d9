// The launcher's system layer on Windows.
#include "pal.h"
#include "pal_windows.h"
#include "ui_windows.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <iterator>
#include <vector>

namespace pal {

const char runtime_library[] = "jre\\bin\\server\\jvm.dll";

namespace {

// Read before main: the capture of the streams that nobody sees replaces them later.
const HANDLE started_with[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};

}  // namespace

HANDLE start_handle(DWORD which)
{
    return started_with[which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2];
}

std::string utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// The system's words for `error`. Their inserts are left alone by FormatMessage, which would
// otherwise read arguments that are not there, and filled here: %1 with `insert`, the others
// with nothing ("%1 is not a valid Win32 application.").
std::string system_message(DWORD error, const std::wstring& insert)
{
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? std::wstring(buffer, length) : L"unknown error";
    LocalFree(buffer);
    std::wstring filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9')
            filled += text[++i] == L'1' ? insert : L"";
        else
            filled += text[i];
    }
    while (!filled.empty() && (filled.back() == L'\n' || filled.back() == L'\r' || filled.back() == L' '))
        filled.pop_back();
    return utf8(filled) + " (error " + std::to_string(error) + ")";
}

}  // namespace pal

namespace {

// The runtime's JVM library in an application folder.
const wchar_t jvm_path_in_folder[] = L"\\jre\\bin\\server\\jvm.dll";
const wchar_t runtime_bin_relative_path[] = L".\\jre\\bin";

// Against the current directory; the wide form keeps folder names outside the ANSI code page.
std::wstring full_path(const wchar_t* relative)
{
    DWORD size = GetFullPathNameW(relative, 0, nullptr, nullptr);
    std::wstring path(size, L'\0');
    size = GetFullPathNameW(relative, size, path.data(), nullptr);
    path.resize(size);
    return path;
}

std::wstring executable_path()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring executable_folder()
{
    std::wstring path = executable_path();
    return path.substr(0, path.rfind(L'\\'));
}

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

// CR LF, as the C runtime's text mode writes it.
std::string text_form(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result.push_back('\r');
        result.push_back(c);
    }
    return result;
}

unsigned long little_endian(const unsigned char* bytes, int count)
{
    unsigned long value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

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

const wchar_t instance_prefix[] = L"Local\\TAVLAN POS ";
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

// A top-level window of the launcher's own, never shown, which Windows tells of the session's end
// as it tells every top-level window (a message-only window is not told), and its thread.
const wchar_t session_class[] = L"TAVLAN POS session";
const wchar_t session_title[] = L"TAVLAN POS";

struct Session {
    void (*ending)() = nullptr;
    const ui::Functions* ui = nullptr;
    HWND window = nullptr;
    HANDLE ready = nullptr;  // set once the thread is out of the loader and the window is made
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
};
Session session;
// How long the launcher's end waits for the thread to be ready, and then to end: a process that
// ends while a thread is inside the loader or the window system may hang in ExitProcess (Wine
// then kills it).
const DWORD ready_milliseconds = 1000, ended_milliseconds = 1000;

// At the launcher's end: the thread leaves its message loop and ends, holding nothing.
void stop_hearing_session_end()
{
    if (WaitForSingleObject(session.ready, ready_milliseconds) != WAIT_OBJECT_0 || !session.window)
        return;
    if (session.ui->post_thread_message(session.thread_id, WM_QUIT, 0, 0))
        WaitForSingleObject(session.thread, ended_milliseconds);
}

LRESULT CALLBACK session_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Another program may still refuse the end; then WM_ENDSESSION(FALSE) comes, and the till goes on.
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        if (wparam)
            session.ending();
        return 0;
    }
    return session.ui->default_procedure(window, message, wparam, lparam);
}

DWORD WINAPI hear_session_end(void*)
{
    session.ui = ui::functions();
    if (!session.ui) {
        SetEvent(session.ready);
        return 0;
    }
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = session_class;
    session.ui->register_class(&window_class);
    session.window = session.ui->create_window(0, session_class, session_title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                               nullptr, window_class.hInstance, nullptr);
    SetEvent(session.ready);
    MSG message;
    while (session.window && session.ui->get_message(&message, nullptr, 0, 0) > 0)
        session.ui->dispatch_message(&message);
    if (session.window)
        session.ui->destroy_window(session.window);
    return 0;
}

DWORD WINAPI run_work(void* work)
{
    reinterpret_cast<void (*)()>(work)();
    return 0;
}

// All of `text`, or the error that stopped it.
DWORD write_all(HANDLE file, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_DISK_FULL;
        done += written;
    }
    return 0;
}

}  // namespace

namespace pal {

void* load_jvm(std::string& path, std::string& reason)
{
    std::wstring library = full_path((L"." + std::wstring(jvm_path_in_folder)).c_str());
    path = utf8(library);
    // The system's search for jvm.dll's own dependencies (vcruntime140.dll and the like) would
    // not look in jre\bin, where the runtime keeps them; its own java.exe lives there.
    SetDllDirectoryW(full_path(runtime_bin_relative_path).c_str());
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module)
        reason = pal::system_message(GetLastError(), library);
    return module;
}

void* find_symbol(void* library, const char* name, std::string& reason)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!symbol)
        reason = pal::system_message(GetLastError());
    return reinterpret_cast<void*>(symbol);
}

Creation create_new_file(const char* name, const std::string& text, std::string& reason)
{
    std::wstring target = wide(name);
    std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = pal::system_message(GetLastError());
        return Creation::failed;
    }
    DWORD error = write_all(file, text_form(text));
    if (!error && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && !error)
        error = GetLastError();
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared in the meantime wins.
    if (!error && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (!error)
        return Creation::created;
    DeleteFileW(temporary.c_str());
    reason = pal::system_message(error);
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Creation::exists : Creation::failed;
}

bool exists(const char* path)
{
    // Static, not on the stack or the heap: this may run inside the JVM's error handling.
    static wchar_t wide_path[32768];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, static_cast<int>(std::size(wide_path))))
        return false;
    return GetFileAttributesW(wide_path) != INVALID_FILE_ATTRIBUTES;
}

std::string in_temporary_folder(const std::string& name)
{
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(static_cast<DWORD>(std::size(folder)), folder);
    return utf8(std::wstring(folder, length <= MAX_PATH ? length : 0)) + name;
}

std::string runtime_folder_beside_executable()
{
    std::wstring folder = executable_folder();
    std::wstring current = full_path(L".");
    bool same = CompareStringOrdinal(folder.c_str(), -1, current.c_str(), -1, TRUE) == CSTR_EQUAL;
    if (folder.empty() || same || !beside_executable(runtime_library))
        return {};
    return utf8(folder);
}

bool beside_executable(const char* name)
{
    std::wstring folder = executable_folder();
    return !folder.empty() && GetFileAttributesW((folder + L"\\" + wide(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

long ansi_code_point(unsigned char byte)
{
    wchar_t character;
    char bytes[] = {static_cast<char>(byte)};
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, 1, &character, 1) != 1)
        return -1;
    return character;
}

Foreign foreign_runtime()
{
    // The DOS header's e_lfanew at 0x3C, then "PE\0\0" and the file header's Machine.
    unsigned char header[0x40], signature[6];
    std::FILE* file = _wfopen(wide(runtime_library).c_str(), L"rb");
    if (!file)
        return Foreign::none;
    bool pe = std::fread(header, 1, sizeof header, file) == sizeof header && header[0] == 'M' && header[1] == 'Z' &&
              std::fseek(file, static_cast<long>(little_endian(header + 0x3C, 4)), SEEK_SET) == 0 &&
              std::fread(signature, 1, sizeof signature, file) == sizeof signature &&
              std::memcmp(signature, "PE\0\0", 4) == 0;
    std::fclose(file);
    unsigned long machine = pe ? little_endian(signature + 4, 2) : 0;
    return machine == IMAGE_FILE_MACHINE_I386 ? Foreign::x86_32 : machine == 0xAA64 ? Foreign::arm64 : Foreign::none;
}

void write_error(const std::string& text)
{
    // The C runtime's low-level write, which neither allocates nor waits for a stream's lock.
    _write(_fileno(stderr), text.data(), static_cast<unsigned>(text.size()));
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

std::string environment(const char* name)
{
    std::wstring value(32767, L'\0');
    DWORD length = GetEnvironmentVariableW(wide(name).c_str(), value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return utf8(value);
}

void set_environment(const char* name, const std::string& value)
{
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

std::string resolved_folder()
{
    HANDLE folder = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return {};
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring path(GetFinalPathNameByHandleW(folder, nullptr, 0, flags), L'\0');
    path.resize(GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), flags));
    CloseHandle(folder);
    // Upper case, as Windows compares names, whatever the user's language.
    std::wstring upper(path.size(), L'\0');
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                               upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    return utf8(upper.substr(0, static_cast<std::size_t>(length)));
}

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

Language user_language()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_TURKISH ? turkish : english;
}

void on_session_end(void (*ending)())
{
    session.ending = ending;
    session.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    session.thread = session.ready ? CreateThread(nullptr, 64 * 1024, hear_session_end, nullptr,
                                                  STACK_SIZE_PARAM_IS_A_RESERVATION, &session.thread_id)
                                   : nullptr;
    if (session.thread)
        std::atexit(stop_hearing_session_end);  // every return from main ends through exit
}

void hold_session_end(const std::string& reason)
{
    if (session.window)
        session.ui->block_reason_create(session.window, wide(reason).c_str());
}

bool start_thread(void (*work)())
{
    HANDLE thread = CreateThread(nullptr, 0, run_work, reinterpret_cast<void*>(work), 0, nullptr);
    if (thread)
        CloseHandle(thread);
    return thread != nullptr;
}

void sleep_milliseconds(unsigned long milliseconds)
{
    Sleep(milliseconds);
}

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

long long seconds_since_epoch()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks = {{now.dwLowDateTime, now.dwHighDateTime}};
    return static_cast<long long>(ticks.QuadPart / 10000000 - 11644473600ull);
}

void end_process(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;)
        Sleep(INFINITE);  // TerminateProcess ends its own process before it returns
}

}  // namespace pal
