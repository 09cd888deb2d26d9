// Starting the executable again on Windows, made ready while the process may still allocate; and
// the filter of the crashes that nothing else catches.
#include "pal/pal.h"
#include "pal/pal_windows.h"

#include <windows.h>

#include <cwchar>
#include <iterator>
#include <vector>

namespace {

// Where STARTUPINFO's hStdOutput holds a monitor, not a handle: a start from the taskbar on
// another monitor (STARTF_HASSHELLDATA).
const DWORD output_holds_monitor = 0x400;

// The start of this executable again, made ready beforehand.
struct Again {
    std::wstring path, command, folder;
    std::vector<wchar_t> environment;  // a block: NAME=value, ..., then an empty one
    std::size_t value_at = 0, value_size = 0;
    // Copies of the standard handles the process was started with, not inheritable until the
    // start; null where there was none.
    HANDLE standard[3] = {};
    HANDLE inherited[3] = {};
    DWORD count = 0;
    std::vector<char> list_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;  // null where it could not be made
    int show = -1;  // the shortcut's "Run" setting, where it gave one
};
Again again;

// A copy of what `handle` is where it is a file, a pipe or a console: the value itself may name
// something else by the time of a crash (an application that closed System.in, say).
HANDLE copy_of(HANDLE handle)
{
    HANDLE process = GetCurrentProcess(), copy = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return nullptr;
    return DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) ? copy : nullptr;
}

void copy_standard_handles(const STARTUPINFOW& started)
{
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const bool other_use[] = {(started.dwFlags & STARTF_USEHOTKEY) != 0, (started.dwFlags & output_holds_monitor) != 0,
                              false};
    for (int i = 0; i < 3; ++i) {
        again.standard[i] = other_use[i] ? nullptr : copy_of(pal::start_handle(which[i]));
        if (again.standard[i])
            again.inherited[again.count++] = again.standard[i];
    }
}

// The list of the handles the child inherits: those copies alone.
bool make_handle_list()
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    again.list_buffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(again.list_buffer.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return false;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, again.inherited,
                                   again.count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return false;
    }
    again.list = list;
    return true;
}

void (*crash_began)() = nullptr;
void (*crash_told)(const char*, const char*) = nullptr;

// The crash's work is done on a thread made beforehand: the crashed thread's stack may be all but
// used up (a driver's thread that overflowed it) and its heap's state anything.
struct Crash {
    HANDLE happened = nullptr, handled = nullptr;  // manual-reset events
    HANDLE thread = nullptr;  // signalled once it has ended, as the process's end ends it first
    volatile LONG taken = 0;
    DWORD code = 0;
    void* address = nullptr;
};
Crash crash;
// Its stack: what a process start and a record of the Application log take, with room to spare.
const SIZE_T crash_stack_size = 256 * 1024;

// `value` as 0x and eight hexadecimal digits.
void put_code(char (&text)[11], DWORD value)
{
    const char digits[] = "0123456789ABCDEF";
    text[0] = '0';
    text[1] = 'x';
    for (int i = 9; i >= 2; --i, value >>= 4)
        text[i] = digits[value & 0xF];
    text[10] = '\0';
}

// The file name of the module at `address`, in UTF-8, or the address where no module is there.
const char* module_at(void* address)
{
    static wchar_t path[MAX_PATH];
    static char name[3 * MAX_PATH];
    HMODULE module = nullptr;
    DWORD length = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module))
        length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        static char code[11];
        put_code(code, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(address)));
        return code;
    }
    const wchar_t* base = path + length;
    while (base > path && base[-1] != L'\\')
        --base;
    int size = WideCharToMultiByte(CP_UTF8, 0, base, -1, name, static_cast<int>(std::size(name)), nullptr, nullptr);
    return size > 0 ? name : "?";
}

void handle_crash()
{
    crash_began();
    static char code[11];
    put_code(code, crash.code);
    crash_told(code, module_at(crash.address));
}

DWORD WINAPI crash_handler(void*)
{
    WaitForSingleObject(crash.happened, INFINITE);
    handle_crash();
    SetEvent(crash.handled);
    return 0;
}

// On the crashed thread: hands the crash over and waits, without a call that needs much stack.
LONG WINAPI unhandled_exception(EXCEPTION_POINTERS* exception)
{
    if (InterlockedCompareExchange(&crash.taken, 1, 0) == 0) {
        crash.code = exception->ExceptionRecord->ExceptionCode;
        crash.address = exception->ExceptionRecord->ExceptionAddress;
        SetEvent(crash.happened);
    }
    // Until the work is done, or its thread is gone: the process's end ends every other thread
    // before its libraries' detach code, which may meet an exception of its own.
    HANDLE done[] = {crash.handled, crash.thread};
    WaitForMultipleObjects(2, done, FALSE, INFINITE);
    return EXCEPTION_CONTINUE_SEARCH;  // Windows Error Reporting, as without the filter
}

bool prepare_crash_handler()
{
    crash.happened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    crash.handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    crash.thread = crash.happened && crash.handled
                       ? CreateThread(nullptr, crash_stack_size, crash_handler, nullptr,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                       : nullptr;
    return crash.thread != nullptr;
}

}  // namespace

namespace pal {

bool prepare_start_again(const char* name, std::size_t size)
{
    again.path = executable_path();
    again.command = L"\"" + again.path + L"\"";
    again.folder = full_path(L".");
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
    STARTUPINFOW started = {};
    started.cb = sizeof started;
    GetStartupInfoW(&started);
    again.show = started.dwFlags & STARTF_USESHOWWINDOW ? started.wShowWindow : -1;
    copy_standard_handles(started);
    if (again.count > 0)
        make_handle_list();
    return true;
}

bool start_again(const char* value)
{
    for (std::size_t i = 0; i < again.value_size; ++i)
        again.environment[again.value_at + i] = static_cast<unsigned char>(value[i]);
    // Without the list, the child would inherit every inheritable handle of the process: then it
    // inherits none, and has no standard handles.
    bool inherit = again.list != nullptr;
    for (DWORD i = 0; inherit && i < again.count; ++i)
        SetHandleInformation(again.inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (again.show >= 0 ? STARTF_USESHOWWINDOW : 0);
    startup.StartupInfo.wShowWindow = static_cast<WORD>(again.show >= 0 ? again.show : 0);
    if (inherit) {
        startup.StartupInfo.hStdInput = again.standard[0];
        startup.StartupInfo.hStdOutput = again.standard[1];
        startup.StartupInfo.hStdError = again.standard[2];
        startup.lpAttributeList = again.list;
    }
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (inherit ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessW(again.path.c_str(), again.command.data(), nullptr, nullptr, inherit, flags,
                                  again.environment.data(), again.folder.c_str(), &startup.StartupInfo, &child);
    if (started) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    return started;
}

void on_crash_outside_jvm(void (*began)(), void (*crashed)(const char* code, const char* module))
{
    crash_began = began;
    crash_told = crashed;
    // Without its thread, a crash is left to Windows as without the filter.
    if (prepare_crash_handler())
        SetUnhandledExceptionFilter(unhandled_exception);
}

}  // namespace pal
