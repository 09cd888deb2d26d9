// A stand-in for the JVM library. It records what the launcher hands it and every call it
// receives, one line each, in fakejvm.log in the current directory (or where FAKEJVM_LOG says),
// and behaves as FAKEJVM asks: a comma-separated list of
//   create=<jint>   JNI_CreateJavaVM returns that code (and hands out nothing)
//   class=missing   FindClass("TavlanPOS") fails with NoClassDefFoundError pending, caused by
//                   ClassNotFoundException, as a JVM does
//   main=missing    GetStaticMethodID fails with NoSuchMethodError pending
//   main=throws     the Java main ends with an exception pending, whose cause has a Turkish message
//   main=rambles    the Java main ends with an exception of a 5,000-character message
//   toString=throws an exception's toString() ends with an exception of its own
//   create=unrecognized  JNI_CreateJavaVM says "Unrecognized VM option 'UseFooGC'" and returns
//                   JNI_EINVAL, as HotSpot does
//   create=ends     JNI_CreateJavaVM ends the process as HotSpot does when it gives up during its
//                   creation: its words on standard output, the abort hook, exit status 1
//   main=crashes    the Java main meets a fatal error, as HotSpot reports one: a report on standard
//                   output, an error report file, the abort hook, status 1. The file is where
//                   HotSpot puts it: the one -XX:ErrorFile= names (%p the process id, %% a percent
//                   sign), else hs_err_pid<pid>.log in the current directory, else in the
//                   temporary folder
//   crash=<K>       the Java main meets a fatal error as main=crashes does in the folder's first K
//                   starts, and returns in every later one; each start adds a line "start <pid>"
//                   to starts.txt in the current directory, which counts them
//   report=temp     the current directory takes no error report, as a read-only one does
//   exit=stalls     after the abort hook, the JVM's own end never finishes, as a library's detach
//                   code that waits for a lock the crashed thread holds
//   exit=crashes    System.exit calls the exit hook and then meets a fatal error, as a driver's
//                   detach code that crashes
//   main=wanders    the Java main changes the current directory to "elsewhere" (made for it)
//                   first, as a file dialog does
//   thread=crashes  where main=crashes or crash=K has the Java main meet a fatal error, a thread
//                   of the double's own (not the JVM's) writes to address 0 instead, which the
//                   JVM catches nothing of, and main waits until released (Windows)
//   thread=exhausted  as thread=crashes, but the thread first uses up its stack to the last 16 KiB
//   thread=races    where the Java main meets a fatal error, a thread of the double's own writes
//                   to address 0 as the abort hook is called (Windows)
//   detach=stalls   before a fatal error, loads detachstalls.dll of jre\bin, whose detach code
//                   never returns when the process ends, as a driver's may (Windows)
//   hooks=crashes   the application's shutdown hooks meet a fatal error: after System.exit, and
//                   in DestroyJavaVM once main has returned
//   main=exits      the Java main prints "exiting" and calls System.exit(3): the exit hook, status 3
//   main=turkish    the Java main writes "Kadıköy" to standard output in the encoding that
//                   streams= names (UTF-8 then a byte UTF-8 lacks, else Windows-1254) and returns;
//                   streams=err:<name>: to standard error
//   streams=<name>  System.out.charset() gives <name> (UTF-8 where streams= is not given), as a
//                   JDK 18 or later does; streams=old:<name>: no charset(), file.encoding is
//                   <name>, as JDK 17; streams=silent: neither, as Avian
//   tools=told      JNI_CreateJavaVM says "Picked up JAVA_TOOL_OPTIONS: <the variable>" on standard
//                   error, as HotSpot does, where the variable is set
//   handles=listed  the Java main logs, for the C library's standard output and error, whether a
//                   process it starts would inherit the handle: "fd <n> inheritable <0|1>" (Windows)
//   main=floods     the Java main writes a megabyte to each stream and returns
//   main=prints     the Java main writes a line to standard output, one to standard error, one
//                   to standard output in two writes a moment apart, split inside a UTF-8
//                   character, and returns
//   flood=<MiB>     the Java main writes that many MiB to standard output, in lines, 64 KiB at a
//                   time, as fast as it can, and logs "flooded in <milliseconds>"; before its fatal
//                   error where it meets one
//   jars=held       each file of -Djava.class.path= stays open without FILE_SHARE_DELETE while the
//                   process runs, as a JVM on Windows holds its jars: logs "jar held <path>"
//   main=waits      the Java main logs "main waits pid=<its process id>" and returns once a file
//                   "release" is in the
//                   current directory: a till that runs
//   main=window     the same with a window of its own, minimized (Windows): a till on screen
//   main=shows      the same with a window shown as a toolkit shows its first (Windows), logging
//                   "window shown <handle>"; before it, as JavaFX does, it makes the process
//                   per-monitor DPI aware, logging the awareness its thread had and whether that
//                   succeeded: "dpi awareness <0|1|2> set <0|1>"
//   main=console    the Java main registers a console control handler, as HotSpot does, logs
//                   "console handler" and waits until released; the handler logs "console event
//                   <type>", takes CTRL_BREAK_EVENT (HotSpot prints its threads and goes on) and
//                   ends the process after CTRL_C_EVENT with status 130, as Java's shutdown does
//                   after SIGINT (Windows)
//   create=waits    JNI_CreateJavaVM logs "create waits pid=<its process id>" and goes on once a
//                   file "go" is in the current directory: a JVM that takes its time to start
//   create=timed    JNI_CreateJavaVM logs "create after <microseconds>" since the process was
//                   created (Windows), for measuring what comes before it; main=shows likewise
//                   "window after <microseconds>" once its window is shown
//   destroy=waits   DestroyJavaVM logs "destroy waits" and returns once a file "release" is in the
//                   current directory: a JVM that waits for the application's other threads
//   hooks=slow      the application's shutdown hooks, which System.exit runs, wait for a file
//                   "hooks" in the current directory: hooks that take longer than they should
//   hooks=send      the application's shutdown hooks send a message to the launcher's hidden
//                   window, as a hook that broadcasts or talks DDE does, and log "hook's message
//                   answered" (Windows)
// DefineClass takes one class file, the launcher's shutdown hook, whose native method
// RegisterNatives keeps; its static install() adds the hook. System.exit and DestroyJavaVM run it
// first among the shutdown hooks, as a JVM may, without a line of their own.
// A thread attached with AttachCurrentThreadAsDaemon may call System.exit(n): the double logs
// "attached daemon <name>", "System.exit <n>", "shutdown hooks ran" and ends the process with n
// through the exit hook, as a JVM does.
//   main=restarts   the Java main starts the launcher again, as an application restarts itself,
//                   that one running plainly and logging to restarted.log, and calls System.exit(0)
// What it writes and how it ends the process go through the C library of a Windows runtime,
// ucrtbase.dll (by way of ucrt_io.dll), and messages that HotSpot sends through the vfprintf
// hook go through that hook where one is given, with that library's FILE.
// Exceptions answer GetObjectClass, GetMethodID and CallObjectMethod for toString() ("class name:
// message") and getCause() like a JVM's, and their texts come as UTF-16. Local references that it
// hands out and that are not deleted by DestroyJavaVM are logged as "unreleased <count>", and so
// are string characters not released.
// Every other slot of the JavaVM and JNIEnv tables traps: it logs its index and ends the
// process with status 70, so a stray call cannot pass unnoticed.
#define _JNI_IMPLEMENTATION_
#include <jni.h>

#include <array>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#ifdef FAKEJVM_DEPENDENCY
extern "C" int fakedep_answer();
#endif

#ifdef _WIN32
#include <windows.h>
#include <io.h>
extern "C" {
__declspec(dllimport) void* jvm_stream(int fd);
__declspec(dllimport) void jvm_vfprintf(void* stream, const char* format, va_list args);
__declspec(dllimport) void jvm_write(int fd, const char* data, unsigned size);
__declspec(dllimport) int jvm_pid();
[[noreturn]] __declspec(dllimport) void jvm_exit(int status);
}
void start_again()
{
    wchar_t launcher[MAX_PATH];
    GetModuleFileNameW(nullptr, launcher, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(launcher) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
bool exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }
// Open for as long as the process runs, as a JVM keeps its jars: to be read by others, never
// deleted or renamed.
bool hold_file(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr) != INVALID_HANDLE_VALUE;
}
long long microseconds_since_start()
{
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    return static_cast<long long>(ticks(now) - ticks(created)) / 10;
}
bool released() { return exists("release"); }
long long milliseconds_now() { return static_cast<long long>(GetTickCount64()); }
void make_folder(const char* name) { CreateDirectoryA(name, nullptr); }
void change_folder(const char* name) { SetCurrentDirectoryA(name); }
DWORD WINAPI write_to_zero(void*)
{
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}
// Goes deeper until 16 KiB of the thread's stack are left, then writes to address 0. Not to the
// last byte: Wine needs about 12 KiB to deliver an exception at all, and ends a thread that
// overflows its stack without a word to any filter.
DWORD WINAPI use_up_stack(void* deeper)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(reinterpret_cast<UINT_PTR>(deeper));
    ULONG_PTR low, high;
    GetCurrentThreadStackLimits(&low, &high);
    if (reinterpret_cast<ULONG_PTR>(&frame[0]) - low < 16 * 1024)
        return write_to_zero(nullptr);
    DWORD (WINAPI* volatile again)(void*) = use_up_stack;
    return again(const_cast<char*>(frame)) + frame[1];
}
volatile LONG racing;
DWORD WINAPI write_to_zero_when_racing(void*)
{
    while (!racing) {
    }
    return write_to_zero(nullptr);
}
// A thread of the double's own meets an exception, which no JVM catches: it writes to address 0,
// with its stack all but used up, or once race_to_crash is called.
void crash_on_own_thread(bool exhausted, bool race)
{
    LPTHREAD_START_ROUTINE work = exhausted ? use_up_stack : race ? write_to_zero_when_racing : write_to_zero;
    CloseHandle(CreateThread(nullptr, 0, work, nullptr, 0, nullptr));
}
void race_to_crash() { racing = 1; }
void setenv_portable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }
bool send_to_launcher_window()
{
    HWND window = FindWindowW(L"TAVLAN POS session", nullptr);
    return window && SendMessageW(window, WM_NULL, 0, 0) == 0;
}
void short_pause() { Sleep(20); }
namespace {
void record(const char* format, ...);
bool asked(const char* setting);
}

// Where jvm.dll's own libraries are, beside ucrt_io.dll.
void load_library_whose_detach_stalls()
{
    wchar_t path[MAX_PATH];
    bool named = GetFullPathNameW(L"jre\\bin\\detachstalls.dll", MAX_PATH, path, nullptr) < MAX_PATH;
    record(named && LoadLibraryW(path) ? "detach stalls" : "detachstalls.dll not loaded");
}

static BOOL WINAPI console_event(DWORD type)
{
    record("console event %lu", type);
    if (type == CTRL_C_EVENT)
        jvm_exit(130);
    return TRUE;
}

static void take_console_events()
{
    SetConsoleCtrlHandler(console_event, TRUE);
    record("console handler");
}

const int SW_SHOWMINIMIZED_PORTABLE = SW_SHOWMINIMIZED, SW_SHOWNORMAL_PORTABLE = SW_SHOWNORMAL;

// Per-monitor DPI aware, as a toolkit makes its process when it starts, after V2 the context that
// Windows 10 1607 and Wine know; the awareness found and whether the change was taken.
static void make_dpi_aware()
{
    int found = GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
    bool set = SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
               SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    record("dpi awareness %d set %d", found, set ? 1 : 0);
}

// A window that a person would take for the till's, shown with `show`, alive until released.
static void show_window_until_released(int show)
{
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"FakeJvmTill";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"FakeJvmTill", L"TAVLAN POS till", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(window, show);
    record("window shown %llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    if (asked("create=timed"))
        record("window after %lld", microseconds_since_start());
    while (!released()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        short_pause();
    }
    DestroyWindow(window);
}
void make_read_only(const char* path) { SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY); }
// Whether a process the application starts would inherit the handle behind each of the
// process's C library's standard output and error (msvcrt's, the launcher's: one per process).
void list_inherited_handles()
{
    for (int fd = 1; fd <= 2; ++fd) {
        DWORD flags = 0;
        GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags);
        record("fd %d inheritable %d", fd, (flags & HANDLE_FLAG_INHERIT) ? 1 : 0);
    }
}
std::string temporary_folder()
{
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    return std::string(folder, length <= MAX_PATH ? length : 0);
}
#else
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
void start_again()
{
    char launcher[4096] = {};
    (void)!readlink("/proc/self/exe", launcher, sizeof launcher - 1);
    char* argv[] = {launcher, nullptr};
    pid_t child;
    posix_spawn(&child, launcher, nullptr, nullptr, argv, environ);
}
bool released() { return access("release", F_OK) == 0; }
long long milliseconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}
void make_folder(const char* name) { mkdir(name, 0777); }
bool hold_file(const char*) { return false; }
void change_folder(const char* name) { (void)!chdir(name); }
void crash_on_own_thread(bool, bool) {}
void race_to_crash() {}
void load_library_whose_detach_stalls() {}
bool exists(const char* name) { return access(name, F_OK) == 0; }
long long microseconds_since_start() { return -1; }
void setenv_portable(const char* name, const char* value) { setenv(name, value, 1); }
bool send_to_launcher_window() { return false; }
void short_pause() { usleep(20000); }
const int SW_SHOWMINIMIZED_PORTABLE = 0, SW_SHOWNORMAL_PORTABLE = 0;
void take_console_events() {}
void make_dpi_aware() {}
void list_inherited_handles() {}
void make_read_only(const char* path) { chmod(path, 0444); }
void show_window_until_released(int)
{
    while (!released())
        short_pause();
}
void* jvm_stream(int fd) { return fd == 1 ? stdout : stderr; }
void jvm_vfprintf(void* stream, const char* format, va_list args)
{
    std::vfprintf(static_cast<std::FILE*>(stream), format, args);
    std::fflush(static_cast<std::FILE*>(stream));
}
void jvm_write(int fd, const char* data, unsigned size) { (void)!write(fd, data, size); }
int jvm_pid() { return getpid(); }
[[noreturn]] void jvm_exit(int status) { std::exit(status); }
std::string temporary_folder() { return "/tmp/"; }
#endif

namespace {

std::FILE* log_file;
std::string mode;

JNINativeInterface_ env_table;
JNIInvokeInterface_ vm_table;
JNIEnv env_object;
JavaVM vm_object;

struct ClassObject { const char* name; };
ClassObject main_class{"TavlanPOS"};
ClassObject string_class{"java/lang/String"};
ClassObject throwable_class{"java/lang/Throwable"};
ClassObject system_class{"java/lang/System"};
ClassObject defined_class{"?"};  // the one class that DefineClass takes: the launcher's hook
char defined_name[128];
struct MethodObject { const char* name; };
MethodObject main_method{"main"};
MethodObject to_string_method{"toString"};
MethodObject get_cause_method{"getCause"};
MethodObject exit_method{"exit"};
MethodObject install_method{"install"};
// The launcher's native method that its shutdown hook calls, once DefineClass, RegisterNatives
// and the class's install() added it; null until then.
using NativeHook = void(JNICALL*)(JNIEnv*, jclass);
NativeHook launcher_hook;
bool launcher_hook_added;
// System.out, its class and its charset, and System's getProperty, which say what the streams
// are written in, as streams= asks.
ClassObject print_stream_class{"java/io/PrintStream"};
ClassObject charset_class{"java/nio/charset/Charset"};
struct PrintStreamObject { int fd; };
PrintStreamObject system_out{1};
struct CharsetObject { const char* name; };
CharsetObject streams_charset{""};
MethodObject charset_method{"charset"};
MethodObject name_method{"name"};
MethodObject get_property_method{"getProperty"};
int out_field;  // its address is System.out's field ID
struct ArrayObject { jsize length; jclass element; jobject initial; };
ArrayObject arrays[4];
int array_count;

// An exception: its toString() in UTF-8 for the error stream and in UTF-16 for JNI.
struct ThrowableObject {
    const char* text;
    std::u16string text16;
    ThrowableObject* cause;
};
struct StringObject { std::u16string chars; };

ThrowableObject class_not_found{"java.lang.ClassNotFoundException: TavlanPOS",
                                u"java.lang.ClassNotFoundException: TavlanPOS", nullptr};
ThrowableObject no_class{"java.lang.NoClassDefFoundError: TavlanPOS",
                         u"java.lang.NoClassDefFoundError: TavlanPOS", &class_not_found};
ThrowableObject no_method{"java.lang.NoSuchMethodError: main", u"java.lang.NoSuchMethodError: main", nullptr};
ThrowableObject till_device{"java.io.IOException: Kasa a\xC3\xA7\xC4\xB1lamad\xC4\xB1",
                            u"java.io.IOException: Kasa a\u00E7\u0131lamad\u0131", nullptr};
ThrowableObject till_closed{"java.lang.IllegalStateException: the till is closed",
                            u"java.lang.IllegalStateException: the till is closed", &till_device};
ThrowableObject rambling{"java.lang.RuntimeException: 5,000 times x",
                         u"java.lang.RuntimeException: " + std::u16string(5000, u'x'), nullptr};
ThrowableObject to_string_failed{"java.lang.OutOfMemoryError", u"java.lang.OutOfMemoryError", nullptr};

ThrowableObject* pending;
int live_references;  // handed out by the calls below and not deleted yet
int pinned_strings;   // GetStringChars not yet released

void record(const char* format, ...)
{
    if (!log_file)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log_file, format, args);
    va_end(args);
    std::fputc('\n', log_file);
    std::fflush(log_file);
}

bool asked(const char* setting)
{
    std::string list = "," + mode + ",";
    return list.find(std::string(",") + setting + ",") != std::string::npos;
}

// Under crash=<K>: whether this start is one of the folder's first K.
bool crashes_this_start()
{
    std::size_t at = ("," + mode).find(",crash=");
    if (at == std::string::npos)
        return false;
    int starts = 0;
    if (std::FILE* counted = std::fopen("starts.txt", "r")) {
        for (int c; (c = std::fgetc(counted)) != EOF;)
            starts += c == '\n';
        std::fclose(counted);
    }
    return starts <= std::atoi(mode.c_str() + at + 6);
}

int create_result()
{
    std::size_t at = ("," + mode).find(",create=");
    return at == std::string::npos ? JNI_OK : std::atoi(mode.c_str() + at + 7);
}

// Option bytes as they came, with anything unprintable as \xNN.
std::string escaped(const char* text)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char hex[8];
        if (*p < 0x20 || *p >= 0x7f || *p == '\\') {
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// The hooks among the options, as HotSpot takes them.
using VfprintfHook = jint(JNICALL*)(FILE*, const char*, va_list);
using ExitHook = void(JNICALL*)(jint);
using AbortHook = void(JNICALL*)();
VfprintfHook vfprintf_hook;
ExitHook exit_hook;
AbortHook abort_hook;
std::string error_file;  // -XX:ErrorFile=, as given
std::string archive_at_exit;  // -XX:ArchiveClassesAtExit=, as given
std::string configuration_at_exit;  // -XX:AOTConfiguration=, as given

void take_hooks(const JavaVMInitArgs* init)
{
    for (jint i = 0; i < init->nOptions; ++i) {
        const JavaVMOption& option = init->options[i];
        if (std::strcmp(option.optionString, "vfprintf") == 0)
            vfprintf_hook = reinterpret_cast<VfprintfHook>(option.extraInfo);
        else if (std::strcmp(option.optionString, "exit") == 0)
            exit_hook = reinterpret_cast<ExitHook>(option.extraInfo);
        else if (std::strcmp(option.optionString, "abort") == 0)
            abort_hook = reinterpret_cast<AbortHook>(option.extraInfo);
        else if (std::strncmp(option.optionString, "-XX:ErrorFile=", 14) == 0)
            error_file = option.optionString + 14;
        else if (std::strncmp(option.optionString, "-XX:ArchiveClassesAtExit=", 25) == 0)
            archive_at_exit = option.optionString + 25;
        else if (std::strncmp(option.optionString, "-XX:AOTConfiguration=", 21) == 0)
            configuration_at_exit = option.optionString + 21;
    }
}

// Each file of -Djava.class.path= held open, as a JVM on Windows holds its jars.
void hold_class_path(const JavaVMInitArgs* init)
{
    const char option[] = "-Djava.class.path=";
    for (jint i = 0; i < init->nOptions; ++i) {
        if (std::strncmp(init->options[i].optionString, option, sizeof option - 1) != 0)
            continue;
        std::string paths = init->options[i].optionString + sizeof option - 1;
        for (std::size_t at = 0; at <= paths.size();) {
            std::size_t end = std::min(paths.find(';', at), paths.size());
            std::string path = paths.substr(at, end - at);
            record("jar %s %s", hold_file(path.c_str()) ? "held" : "not held", path.c_str());
            at = end + 1;
        }
    }
}

// HotSpot's jio_fprintf: through the vfprintf hook where there is one.
void jio_fprintf(int fd, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (vfprintf_hook)
        vfprintf_hook(static_cast<FILE*>(jvm_stream(fd)), format, args);
    else
        jvm_vfprintf(jvm_stream(fd), format, args);
    va_end(args);
}

// What writes to the file descriptor directly: a crash report, and System.out.
void raw_print(int fd, const std::string& text)
{
    jvm_write(fd, text.data(), static_cast<unsigned>(text.size()));
}

// HotSpot's tty: through the vfprintf hook where there is one, else to the file descriptor.
void tty_print(const std::string& text)
{
    if (vfprintf_hook)
        jio_fprintf(1, "%s", text.c_str());
    else
        raw_print(1, text);
}

[[noreturn]] void abort_process()
{
    race_to_crash();
    if (abort_hook)
        abort_hook();
    while (asked("exit=stalls"))
        short_pause();
    jvm_exit(1);
}

[[noreturn]] void exit_during_initialization(const char* message)
{
    tty_print(std::string("Error occurred during initialization of VM\n") + message + "\n");
    abort_process();
}

// The error report's file where HotSpot would write it; its name in `report`.
std::FILE* open_report(std::string& report)
{
    std::string pid = std::to_string(jvm_pid());
    std::string named;
    for (std::size_t i = 0; i < error_file.size(); ++i) {
        std::string next = error_file.substr(i, 2);
        named += next == "%p" ? pid : next == "%%" ? "%" : error_file.substr(i, 1);
        i += next == "%p" || next == "%%";
    }
    std::string name = "hs_err_pid" + pid + ".log";
    for (const std::string& candidate : {named, asked("report=temp") ? "" : name, temporary_folder() + name}) {
        std::FILE* file = candidate.empty() ? nullptr : std::fopen(candidate.c_str(), "w");
        if (file) {
            report = candidate;
            return file;
        }
    }
    return nullptr;
}

[[noreturn]] void fatal_error()
{
    std::string report;
    raw_print(1, "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
                 "#  EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x0000000000000000, pid=" +
                 std::to_string(jvm_pid()) + "\n#\n");
    if (std::FILE* file = open_report(report)) {
        std::fputs("the fake JVM's error report\n", file);
        std::fclose(file);
    }
    raw_print(1, "# An error report file with more information is saved as:\n# " + report + "\n#\n");
    abort_process();
}

// The shutdown hooks as a JVM runs them when its shutdown begins, before the exit hook: the
// launcher's, then the application's, which meet a fatal error where hooks=crashes asks.
// A file of class data as HotSpot writes it once the shutdown hooks have run: removed and made
// again, its magic number first, read-only.
void write_class_data(const std::string& path, const unsigned char (&magic)[4])
{
    if (path.empty())
        return;
    std::remove(path.c_str());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        record("archive not written %s", path.c_str());
        return;
    }
    std::fwrite(magic, 1, sizeof magic, file);
    std::string body(8192, '\0');
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
    make_read_only(path.c_str());
    record("archive written %s", path.c_str());
}

// A dynamic archive where -XX:ArchiveClassesAtExit= asks for one; what the start loaded where
// -XX:AOTConfiguration= asks for it.
void write_archive()
{
    write_class_data(archive_at_exit, {0xa8, 0xab, 0x0b, 0xf0});        // 0xf00baba8
    write_class_data(configuration_at_exit, {0x7c, 0xa0, 0xfe, 0xca});  // 0xcafea07c
}

void run_shutdown_hooks()
{
    if (launcher_hook && launcher_hook_added)
        launcher_hook(&env_object, reinterpret_cast<jclass>(&defined_class));
    if (asked("hooks=crashes"))
        fatal_error();
    write_archive();
}

[[noreturn]] void system_exit(jint status)
{
    run_shutdown_hooks();
    if (exit_hook)
        exit_hook(status);
    if (asked("exit=crashes"))
        fatal_error();
    jvm_exit(status);
}

void flood()
{
    std::string megabyte;
    for (int i = 0; megabyte.size() < 1024 * 1024; ++i)
        megabyte += "line " + std::to_string(i) + " of what a till says\n";
    megabyte.resize(1024 * 1024);
    raw_print(1, megabyte);
    raw_print(2, megabyte);
}

void print_lines()
{
    raw_print(1, "first, on standard output\n");
    raw_print(2, "second, on standard error\n");
    raw_print(1, "third, in two writes: Kasa a\xC3");
    for (int i = 0; i < 10; ++i)
        short_pause();
    raw_print(1, "\xA7\xC4\xB1ld\xC4\xB1\n");
}

std::string streams_setting();

// "Kadıköy" on standard output in the encoding that streams= names: UTF-8, then a byte that
// UTF-8 lacks; else Windows-1254's bytes, as a Turkish Windows' JVM writes by default.
void print_in_own_encoding()
{
    std::string setting = streams_setting();
    bool utf8 = setting == "UTF-8" || setting == "old:UTF-8";
    raw_print(setting.rfind("err:", 0) == 0 ? 2 : 1, utf8 ? "Kad\xC4\xB1k\xC3\xB6y\nbad \xFF byte\n" : "Kad\xFDk\xF6y\n");
}

void flood_for_the_log(int mebibytes)
{
    std::string chunk;
    for (int i = 0; chunk.size() < 64 * 1024 - 64; ++i)
        chunk += "line " + std::to_string(i) + " of a flood that nobody reads\n";
    long long started = milliseconds_now();
    for (long long written = 0; written < (long long)mebibytes << 20; written += chunk.size())
        raw_print(1, chunk);
    raw_print(1, "the newest line of the flood\n");
    record("flooded in %lld", milliseconds_now() - started);
}

const char* class_name(jclass cls)
{
    return cls ? reinterpret_cast<ClassObject*>(cls)->name : "null";
}

void trap(const char* table, std::size_t slot)
{
    record("TRAP %s slot %zu", table, slot);
    std::fprintf(stderr, "fakejvm: unexpected call to %s slot %zu\n", table, slot);
    std::fflush(stderr);
    std::_Exit(70);
}

const char env_name[] = "JNIEnv";
const char vm_name[] = "JavaVM";

template <const char* Table, std::size_t Slot> void trap_slot() { trap(Table, Slot); }

// Every slot of `table` gets a trap that knows its table and index.
template <const char* Name, typename Table, std::size_t... I>
void fill_with_traps(Table& table, std::index_sequence<I...>)
{
    void* slots[] = {reinterpret_cast<void*>(&trap_slot<Name, I>)...};
    static_assert(sizeof slots == sizeof table, "one trap per slot");
    std::memcpy(&table, slots, sizeof table);
}

jclass JNICALL FindClass(JNIEnv*, const char* name)
{
    record("FindClass %s", name);
    if (std::strcmp(name, main_class.name) == 0 && !asked("class=missing"))
        return reinterpret_cast<jclass>(&main_class);
    if (std::strcmp(name, string_class.name) == 0)
        return reinterpret_cast<jclass>(&string_class);
    if (std::strcmp(name, system_class.name) == 0)
        return reinterpret_cast<jclass>(&system_class);
    pending = &no_class;
    return nullptr;
}

jboolean JNICALL ExceptionCheck(JNIEnv*)
{
    record("ExceptionCheck -> %d", pending ? 1 : 0);
    return pending ? JNI_TRUE : JNI_FALSE;
}

// Like the real one, describing also clears the exception.
void JNICALL ExceptionDescribe(JNIEnv*)
{
    record("ExceptionDescribe");
    if (pending)
        std::fprintf(stderr, "Exception in thread \"main\" %s\n", pending->text);
    std::fflush(stderr);
    pending = nullptr;
}

void JNICALL ExceptionClear(JNIEnv*)
{
    record("ExceptionClear");
    pending = nullptr;
}

// The launcher's shutdown hook: a class file of a class that is not the JVM's yet.
jclass JNICALL DefineClass(JNIEnv*, const char* name, jobject loader, const jbyte* bytes, jsize size)
{
    static const unsigned char magic[] = {0xCA, 0xFE, 0xBA, 0xBE};
    bool class_file = size > 4 && std::memcmp(bytes, magic, 4) == 0;
    record("DefineClass %s %s%s", name, loader ? "loader " : "", class_file ? "class file" : "not a class file");
    if (!class_file || defined_class.name != std::string("?")) {
        pending = &no_class;
        return nullptr;
    }
    std::snprintf(defined_name, sizeof defined_name, "%s", name);
    defined_class.name = defined_name;
    ++live_references;
    return reinterpret_cast<jclass>(&defined_class);
}

jint JNICALL RegisterNatives(JNIEnv*, jclass cls, const JNINativeMethod* methods, jint count)
{
    for (jint i = 0; i < count; ++i)
        record("RegisterNatives %s %s %s", class_name(cls), methods[i].name, methods[i].signature);
    if (count != 1 || std::strcmp(methods[0].signature, "()V") != 0) {
        pending = &no_method;
        return JNI_ERR;
    }
    launcher_hook = reinterpret_cast<NativeHook>(methods[0].fnPtr);
    return JNI_OK;
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    record("GetStaticMethodID %s %s %s", class_name(cls), name, sig);
    if (cls == reinterpret_cast<jclass>(&defined_class) && std::strcmp(name, "install") == 0 &&
        std::strcmp(sig, "()V") == 0)
        return reinterpret_cast<jmethodID>(&install_method);
    if (cls == reinterpret_cast<jclass>(&system_class) && std::strcmp(name, "exit") == 0 &&
        std::strcmp(sig, "(I)V") == 0)
        return reinterpret_cast<jmethodID>(&exit_method);
    if (cls == reinterpret_cast<jclass>(&system_class) && std::strcmp(name, "getProperty") == 0 &&
        std::strcmp(sig, "(Ljava/lang/String;)Ljava/lang/String;") == 0)
        return reinterpret_cast<jmethodID>(&get_property_method);
    if (asked("main=missing") || std::strcmp(name, "main") != 0) {
        pending = &no_method;
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(&main_method);
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass element, jobject initial)
{
    record("NewObjectArray %d %s %s", static_cast<int>(length), class_name(element),
           initial ? "initial" : "null");
    ArrayObject* array = &arrays[array_count++ % 4];
    *array = {length, element, initial};
    return reinterpret_cast<jobjectArray>(array);
}

// System.exit(status): the application's shutdown hooks, then the end.
[[noreturn]] void exit_with_hooks(jint status)
{
    record("System.exit %d", static_cast<int>(status));
    while (asked("hooks=slow") && !exists("hooks"))
        short_pause();
    if (asked("hooks=send") && send_to_launcher_window())
        record("hook's message answered");
    record("shutdown hooks ran");
    system_exit(status);
}

void JNICALL CallStaticVoidMethod(JNIEnv*, jclass cls, jmethodID method, ...)
{
    va_list args;
    va_start(args, method);
    if (method == reinterpret_cast<jmethodID>(&exit_method)) {
        jint status = va_arg(args, jint);
        va_end(args);
        exit_with_hooks(status);
    }
    if (method == reinterpret_cast<jmethodID>(&install_method)) {
        va_end(args);
        record("CallStaticVoidMethod %s install", class_name(cls));
        launcher_hook_added = true;
        return;
    }
    auto* array = reinterpret_cast<ArrayObject*>(va_arg(args, jobject));
    va_end(args);
    record("CallStaticVoidMethod %s %s String[%d]", class_name(cls),
           reinterpret_cast<MethodObject*>(method)->name, array ? static_cast<int>(array->length) : -1);
    bool crashes = asked("main=crashes") || crashes_this_start();
    if (asked("main=wanders")) {
        make_folder("elsewhere");
        change_folder("elsewhere");
    }
    if (asked("main=throws"))
        pending = &till_closed;
    if (asked("main=rambles"))
        pending = &rambling;
    if (crashes && (asked("thread=crashes") || asked("thread=exhausted"))) {
        crash_on_own_thread(asked("thread=exhausted"), false);
        while (!released())
            short_pause();
    }
    if (crashes && asked("thread=races"))
        crash_on_own_thread(false, true);
    if (crashes && asked("detach=stalls"))
        load_library_whose_detach_stalls();
    bool floods = ("," + mode).find(",flood=") != std::string::npos;
    if (crashes && floods)  // a chatty day that ends in a crash
        flood_for_the_log(std::atoi(mode.c_str() + ("," + mode).find(",flood=") + 6));
    if (crashes)
        fatal_error();
    if (asked("main=exits")) {
        raw_print(1, "exiting\n");
        system_exit(3);
    }
    if (asked("main=floods"))
        flood();
    if (asked("main=prints"))
        print_lines();
    if (asked("main=turkish"))
        print_in_own_encoding();
    if (asked("handles=listed"))
        list_inherited_handles();
    if (("," + mode).find(",flood=") != std::string::npos)
        flood_for_the_log(std::atoi(mode.c_str() + ("," + mode).find(",flood=") + 6));
    if (asked("main=waits") || asked("main=window") || asked("main=shows") || asked("main=console")) {
        record("main waits pid=%d", jvm_pid());
        if (asked("main=console"))
            take_console_events();
        if (asked("main=window"))
            show_window_until_released(SW_SHOWMINIMIZED_PORTABLE);
        if (asked("main=shows")) {
            make_dpi_aware();
            show_window_until_released(SW_SHOWNORMAL_PORTABLE);
        }
        while (!released())
            short_pause();
    }
    if (asked("main=restarts")) {
        // The restarted one runs plainly, with a log of its own.
        setenv_portable("FAKEJVM", "");
        setenv_portable("FAKEJVM_LOG", "restarted.log");
        start_again();
        record("started again");
        system_exit(0);
    }
}

jthrowable JNICALL ExceptionOccurred(JNIEnv*)
{
    record("ExceptionOccurred -> %s", pending ? "exception" : "null");
    if (pending)
        ++live_references;
    return reinterpret_cast<jthrowable>(pending);
}

jclass JNICALL GetObjectClass(JNIEnv*, jobject object)
{
    record("GetObjectClass");
    ++live_references;
    if (object == reinterpret_cast<jobject>(&system_out))
        return reinterpret_cast<jclass>(&print_stream_class);
    if (object == reinterpret_cast<jobject>(&streams_charset))
        return reinterpret_cast<jclass>(&charset_class);
    return object ? reinterpret_cast<jclass>(&throwable_class) : nullptr;
}

// What streams= says of the encoding of the double's streams: "<name>" that PrintStream.charset()
// gives (JDK 18 and later), "old:<name>" that file.encoding gives (JDK 17, no charset()), or
// "silent" (neither, as Avian); UTF-8 from charset() where it says nothing.
std::string streams_setting()
{
    std::string::size_type at = ("," + mode).find(",streams=");
    if (at == std::string::npos)
        return "UTF-8";
    return mode.substr(at + 8, mode.find(',', at + 8) == std::string::npos ? std::string::npos
                                                                          : mode.find(',', at + 8) - at - 8);
}

jfieldID JNICALL GetStaticFieldID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    record("GetStaticFieldID %s %s %s", class_name(cls), name, sig);
    if (cls == reinterpret_cast<jclass>(&system_class) && std::strcmp(name, "out") == 0 &&
        std::strcmp(sig, "Ljava/io/PrintStream;") == 0)
        return reinterpret_cast<jfieldID>(&out_field);
    pending = &no_method;
    return nullptr;
}

jobject JNICALL GetStaticObjectField(JNIEnv*, jclass, jfieldID)
{
    record("GetStaticObjectField");
    ++live_references;
    return reinterpret_cast<jobject>(&system_out);
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* text)
{
    record("NewStringUTF %s", text);
    ++live_references;
    std::u16string chars;
    for (const char* c = text; *c; ++c)
        chars += static_cast<char16_t>(static_cast<unsigned char>(*c));  // ASCII is all it is given
    return reinterpret_cast<jstring>(new StringObject{chars});
}

jstring new_ascii_string(const std::string& text)
{
    ++live_references;
    return reinterpret_cast<jstring>(new StringObject{std::u16string(text.begin(), text.end())});
}

jobject JNICALL CallStaticObjectMethod(JNIEnv*, jclass cls, jmethodID method, ...)
{
    va_list args;
    va_start(args, method);
    auto* key = reinterpret_cast<StringObject*>(va_arg(args, jobject));
    va_end(args);
    record("CallStaticObjectMethod %s %s", class_name(cls), reinterpret_cast<MethodObject*>(method)->name);
    std::string setting = streams_setting();
    if (method != reinterpret_cast<jmethodID>(&get_property_method) || key->chars != u"file.encoding" ||
        setting.rfind("old:", 0) != 0)
        return nullptr;
    return reinterpret_cast<jobject>(new_ascii_string(setting.substr(4)));
}

jmethodID JNICALL GetMethodID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    record("GetMethodID %s %s %s", class_name(cls), name, sig);
    if (std::strcmp(name, "toString") == 0 && std::strcmp(sig, "()Ljava/lang/String;") == 0)
        return reinterpret_cast<jmethodID>(&to_string_method);
    if (std::strcmp(name, "getCause") == 0 && std::strcmp(sig, "()Ljava/lang/Throwable;") == 0)
        return reinterpret_cast<jmethodID>(&get_cause_method);
    std::string setting = streams_setting();
    if (cls == reinterpret_cast<jclass>(&print_stream_class) && std::strcmp(name, "charset") == 0 &&
        std::strcmp(sig, "()Ljava/nio/charset/Charset;") == 0 && setting.rfind("old:", 0) != 0 && setting != "silent")
        return reinterpret_cast<jmethodID>(&charset_method);
    if (cls == reinterpret_cast<jclass>(&charset_class) && std::strcmp(name, "name") == 0 &&
        std::strcmp(sig, "()Ljava/lang/String;") == 0)
        return reinterpret_cast<jmethodID>(&name_method);
    pending = &no_method;
    return nullptr;
}

jobject JNICALL CallObjectMethod(JNIEnv*, jobject object, jmethodID method, ...)
{
    auto* throwable = reinterpret_cast<ThrowableObject*>(object);
    auto* called = reinterpret_cast<MethodObject*>(method);
    record("CallObjectMethod %s", called->name);
    if (called == &charset_method) {
        ++live_references;
        return reinterpret_cast<jobject>(&streams_charset);
    }
    if (called == &name_method)
        return reinterpret_cast<jobject>(new_ascii_string(streams_setting()));
    if (called == &get_cause_method) {
        if (throwable->cause)
            ++live_references;
        return reinterpret_cast<jobject>(throwable->cause);
    }
    if (asked("toString=throws")) {
        pending = &to_string_failed;
        return nullptr;
    }
    ++live_references;
    return reinterpret_cast<jobject>(new StringObject{throwable->text16});
}

jsize JNICALL GetStringLength(JNIEnv*, jstring string)
{
    record("GetStringLength");
    return static_cast<jsize>(reinterpret_cast<StringObject*>(string)->chars.size());
}

const jchar* JNICALL GetStringChars(JNIEnv*, jstring string, jboolean* is_copy)
{
    record("GetStringChars");
    if (is_copy)
        *is_copy = JNI_FALSE;
    ++pinned_strings;
    return reinterpret_cast<const jchar*>(reinterpret_cast<StringObject*>(string)->chars.c_str());
}

void JNICALL ReleaseStringChars(JNIEnv*, jstring, const jchar*)
{
    record("ReleaseStringChars");
    --pinned_strings;
}

void JNICALL DeleteLocalRef(JNIEnv*, jobject)
{
    record("DeleteLocalRef");
    --live_references;
}

jint JNICALL DestroyJavaVM(JavaVM*)
{
    record("DestroyJavaVM");
    if (asked("destroy=waits")) {
        record("destroy waits");
        while (!released())
            short_pause();
    }
    run_shutdown_hooks();
    if (live_references != 0 || pinned_strings != 0)
        record("unreleased %d", live_references + pinned_strings);
    return JNI_OK;
}

jint JNICALL AttachCurrentThreadAsDaemon(JavaVM*, void** penv, void* args)
{
    auto* attach = static_cast<JavaVMAttachArgs*>(args);
    record("attached daemon %s", attach && attach->name ? attach->name : "");
    *penv = &env_object;
    return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM*)
{
    record("DetachCurrentThread");
    return JNI_OK;
}

void set_up_tables()
{
    fill_with_traps<env_name>(env_table, std::make_index_sequence<sizeof env_table / sizeof(void*)>());
    fill_with_traps<vm_name>(vm_table, std::make_index_sequence<sizeof vm_table / sizeof(void*)>());
    env_table.FindClass = FindClass;
    env_table.ExceptionCheck = ExceptionCheck;
    env_table.ExceptionDescribe = ExceptionDescribe;
    env_table.ExceptionClear = ExceptionClear;
    env_table.GetStaticMethodID = GetStaticMethodID;
    env_table.NewObjectArray = NewObjectArray;
    env_table.CallStaticVoidMethod = CallStaticVoidMethod;
    env_table.GetStaticFieldID = GetStaticFieldID;
    env_table.GetStaticObjectField = GetStaticObjectField;
    env_table.NewStringUTF = NewStringUTF;
    env_table.CallStaticObjectMethod = CallStaticObjectMethod;
    env_table.ExceptionOccurred = ExceptionOccurred;
    env_table.GetObjectClass = GetObjectClass;
    env_table.GetMethodID = GetMethodID;
    env_table.CallObjectMethod = CallObjectMethod;
    env_table.GetStringLength = GetStringLength;
    env_table.GetStringChars = GetStringChars;
    env_table.ReleaseStringChars = ReleaseStringChars;
    env_table.DeleteLocalRef = DeleteLocalRef;
    env_table.DefineClass = DefineClass;
    env_table.RegisterNatives = RegisterNatives;
    vm_table.DestroyJavaVM = DestroyJavaVM;
    vm_table.AttachCurrentThreadAsDaemon = AttachCurrentThreadAsDaemon;
    vm_table.DetachCurrentThread = DetachCurrentThread;
    env_object.functions = &env_table;
    vm_object.functions = &vm_table;
}

}  // namespace

namespace {

[[maybe_unused]] jint create_java_vm(JavaVM** pvm, void** penv, void* args)
{
    long long entered = microseconds_since_start();
    const char* log_name = std::getenv("FAKEJVM_LOG");
    log_file = std::fopen(log_name ? log_name : "fakejvm.log", "w");
    if (!log_file)
        return JNI_ERR;
    const char* setting = std::getenv("FAKEJVM");
    mode = setting ? setting : "";
#ifdef FAKEJVM_DEPENDENCY
    record("dependency %d", fakedep_answer());
#endif
    auto* init = static_cast<JavaVMInitArgs*>(args);
    record("JNI_CreateJavaVM version=0x%08x nOptions=%d ignoreUnrecognized=%d",
           static_cast<unsigned>(init->version), static_cast<int>(init->nOptions),
           static_cast<int>(init->ignoreUnrecognized));
    for (jint i = 0; i < init->nOptions; ++i)
        record("option %s%s", escaped(init->options[i].optionString).c_str(),
               init->options[i].extraInfo ? " extraInfo" : "");
    take_hooks(init);
    // As HotSpot says what it takes from the environment, on its error stream.
    const char* picked = asked("tools=told") ? std::getenv("JAVA_TOOL_OPTIONS") : nullptr;
    if (picked)
        raw_print(2, std::string("Picked up JAVA_TOOL_OPTIONS: ") + picked + "\n");
    if (asked("jars=held"))
        hold_class_path(init);
    if (std::FILE* starts = mode.find("crash=") != std::string::npos ? std::fopen("starts.txt", "a") : nullptr) {
        std::fprintf(starts, "start %d\n", jvm_pid());
        std::fclose(starts);
    }
    if (asked("create=timed"))
        record("create after %lld", entered);
    if (asked("create=waits")) {
        record("create waits pid=%d", jvm_pid());
        while (!exists("go"))
            short_pause();
    }
    if (asked("create=ends"))
        exit_during_initialization("Initial heap size set to a larger value than the maximum heap size");
    if (asked("create=unrecognized")) {
        jio_fprintf(2, "Unrecognized VM option '%s'\n", "UseFooGC");
        return JNI_EINVAL;
    }
    int result = create_result();
    if (result != JNI_OK)
        return result;
    set_up_tables();
    *pvm = &vm_object;
    *penv = &env_object;
    return JNI_OK;
}

}  // namespace

// The variant without the export stands for a library that is not a Java runtime.
#ifndef FAKEJVM_NO_EXPORT
extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* args)
{
    return create_java_vm(pvm, penv, args);
}
#else
extern "C" JNIEXPORT int fakejvm_without_entry() { return 0; }
#endif
