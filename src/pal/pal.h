// What differs between the systems the launcher runs on. The primitives every part shares are
// pal_<system>.cpp's; each capability's mechanism is a file of its own named after it, as
// instance_windows.cpp, and its part of this header says which. Telling a person is tell.h's.
#pragma once

#include "pal/language.h"

#include <atomic>
#include <string>
#include <vector>

namespace pal {

// The Java runtime beside the application: launch/runtime_windows.cpp, launch/runtime_linux.cpp.

// The runtime's JVM library, relative to the application folder.
extern const char runtime_library[];

// Loads the JVM library of the runtime in the current directory. `path` gets the full path tried;
// on failure the result is null and `reason` gets the system's words for it.
void* load_jvm(std::string& path, std::string& reason);

// Where the runtime's library is a Windows library for another machine: the commonest mistake
// of a shop that "installed Java" is a 32-bit one. Read only after the library failed to load.
enum class Foreign { none, x86_32, arm64 };
Foreign foreign_runtime();

// Whether the system's application control refused the runtime's library, or a library it
// loads, the last time load_jvm tried (Windows: App Control for Business, AppLocker, a signature
// that does not verify; never on Linux).
bool runtime_blocked_by_policy();

// The exported function `name` of `library`, or null with the system's reason.
void* find_symbol(void* library, const char* name, std::string& reason);

enum class Creation { created, exists, failed };

// Makes `name` appear with all of `text` (line ends in the system's text form) or not at all, and
// only where nothing exists by that name: the text goes to a file of its own in the same folder,
// is flushed to the disk and then takes the name. On failure `reason` gets the system's words.
Creation create_new_file(const char* name, const std::string& text, std::string& reason);

// All of `text` to standard error with the system's own write, which neither allocates nor waits
// for the C library's stream lock: safe inside the JVM's signal handler or error handling.
void write_error(const std::string& text);

// True where something has the name `path` (UTF-8); safe inside a signal handler.
bool exists(const char* path);

// The full path of `name` in the temporary folder where the JVM puts what it cannot put in the
// current directory.
std::string in_temporary_folder(const std::string& name);

// The folder of the launcher's own executable where it holds a Java runtime and is not the
// current directory, else empty: the folder that a start from elsewhere was meant to have.
std::string runtime_folder_beside_executable();

// True where the launcher's own folder holds `name`.
bool beside_executable(const char* name);

// The character that `byte` (0x80 and above) stands for in the system's ANSI code page, or -1
// where the system has no such code page.
long ansi_code_point(unsigned char byte);

// An option's text, from UTF-8, as the JVM of this system reads it: on Windows in the ANSI code
// page, in which HotSpot makes each system property's String, with ? for each character that the
// code page cannot hold, whose code point goes to `lost`; on Linux as it stands. And back, for
// showing an option as the JVM got it; and that code page, to name it (0 on Linux).
std::string jvm_text(const std::string& utf8, std::vector<long>& lost);
std::string text_of_jvm(const std::string& text);
unsigned jvm_code_page();

unsigned long process_id();

// The value of the environment variable `name`, or empty; and setting it, for this process and
// the processes it starts.
std::string environment(const char* name);
void set_environment(const char* name, const std::string& value);

// The current directory as the system resolves it: its other spellings (case on Windows, a link,
// "..", another drive letter, a trailing separator) give the same text. Empty where it cannot.
std::string resolved_folder();

// The language of the user's interface where the launcher speaks it, else English.
Language user_language();

// Runs `work` on a thread of its own; false where none could be started.
bool start_thread(void (*work)());

void sleep_milliseconds(unsigned long milliseconds);

// The wall clock, in seconds since 1970; safe inside a signal handler.
long long seconds_since_epoch();

// Ends the process at once with `status`, running nothing more of it: not the C runtime's exit,
// nor a library's, nor the JVM's, any of which may wait for what has not ended.
[[noreturn]] void end_process(int status);


// A deadline for a dying process: made ready while the process may still allocate (Windows: a
// thread that waits for it), then set from the JVM's abort hook or a signal handler, where nothing
// may be allocated: the process ends with `status` `seconds` from then, unless it ended before or
// a later call set another deadline.
bool prepare_deadline();
void end_process_within(unsigned seconds, int status);

// No deadline from now on, until one is set again: the process lives as long as a person takes to
// read a box, or as the JVM takes to write a memory dump.
void lift_deadline();

// Whether the JVM's own end after its abort hook may stall out of any deadline's reach: on
// Windows, where the C library's exit ends every other thread of the process (the deadline's)
// before it runs each library's detach code, which may wait for a lock the crashed thread holds.
// Not on Linux, where HotSpot ends the process with _exit or abort right after the hook.
extern const bool jvm_end_outlasts_deadline;

// An update that waits for a restart: update_windows.cpp, update_linux.cpp.

// True where the system holds the replacement or removal of a file in `folder` (as
// resolved_folder gives it) for its next restart: the folder is half updated until then.
bool update_waits_for_restart(const std::string& folder);

// The class-data cache's files: class_data_cache_windows.cpp, class_data_cache_linux.cpp. Paths
// are UTF-8.

extern const char path_separator[];
extern const char path_list_separator[];  // between the entries of a class path: ; and :

// The user's own folder for this machine's caches of the launcher: on Windows
// %LOCALAPPDATA%\TAVLAN POS\cache, never the roaming profile; on Linux $XDG_CACHE_HOME, else
// ~/.cache, then tavlanpos. Empty where the environment names none.
std::string cache_folder();

// A file's or a folder's, through links.
struct FileFacts {
    bool found = false;
    unsigned long long size = 0;
    long long written = 0;  // seconds since 1970
    bool folder = false;
};
FileFacts file_facts(const std::string& path);

// The files in `folder` whose names end in `suffix` in any case, in the folders under it too
// where `deep` (a link to a file counts, a link to a folder is not followed), each as `folder`,
// the separator and its path within it; in no order.
std::vector<std::string> files_in(const std::string& folder, const char* suffix, bool deep);

// Up to `most` bytes from the start of the file, or fewer; none where it cannot be read.
std::string file_start(const std::string& path, std::size_t most);

// Makes the folder and those above it where they are missing; true where it is there.
bool make_folders(const std::string& path);
// A file of that name holding `text`, made or emptied first; false where it cannot be written.
bool write_file(const std::string& path, const std::string& text = {});
// `from` takes the name `to` at once, in place of any file of that name; false where it did not.
bool replace_file(const std::string& from, const std::string& to);
void remove_file(const std::string& path);

// The runtime's java program, which makes an AOT cache from what its JVM recorded.
extern const char java_program[];

// Starts this executable again with `variable` set to `value`, its streams on nothing and no
// window, and does not wait for it; false where it did not start.
bool start_cache_maker(const char* variable, const std::string& value);

enum class Ran { done, failed, stopped };
// Runs java_program in the current folder with `tool_options` (UTF-8) as JAVA_TOOL_OPTIONS and
// none of the java program's own, no window and its streams to nowhere, as the options hold
// the application's secrets and the program says them all. `failed` where it could not start,
// ended with another status than 0 or was still running after `seconds`; `stopped` where `stop`
// was set meanwhile. One past its time or stopped is ended.
Ran run_java_quietly(const std::string& tool_options, unsigned seconds, const std::atomic<bool>& stop);

// The folder's claim: instance_windows.cpp, instance_linux.cpp.

// What the holder of a folder publishes of itself, for a second start to read.
enum class InstanceState : unsigned { starting = 1, running = 2, exiting = 3 };
struct Holder {
    unsigned long pid = 0;
    InstanceState state = InstanceState::starting;
    unsigned long long seconds = 0;  // since it took the folder
};

enum class Claim { ours, theirs, unknown };

// Takes the folder that `key` names for this user session, where no other process holds it, and
// keeps it until the process ends, closed to the processes this one starts; a killed holder frees
// it at once. Where another holds it, `holder` gets what it published. `unknown` where the
// system gives no way to tell.
Claim claim_folder(const std::string& key, Holder& holder);

// Waits up to `seconds` for the folder that `key` names, then takes it as claim_folder does.
bool wait_for_folder(const std::string& key, unsigned seconds);

// What the holder of the folder publishes; nothing where this process holds none.
void publish_state(InstanceState state);

// Lets process `pid` take the foreground and brings its main window there, restored where it is
// minimized; false where it shows no window. Nothing on Linux, where the desktop decides.
bool bring_forward(unsigned long pid);

// The session's end: session_windows.cpp, session_linux.cpp.

// Calls `asked` when the system asks whether the user's session may end (the till says yes),
// `refused` when another program refused it, and `ending` when it ends (a logoff, a shutdown or
// restart, an installer that closes the program): on a thread of the launcher's own, from now
// until the process ends; the system may end the process once `ending` returns. On the same
// thread `closing_for_update` once the package of the till's folder asks it to close, from any
// session, before it replaces the files (handover_windows.h). Nothing on Linux, where the JVM
// takes SIGTERM and SIGHUP itself and no package closes a till.
void on_session_end(void (*asked)(), void (*refused)(), void (*ending)(), void (*closing_for_update)());

// While `ending` runs, on its thread: `reason` where the system shows what holds the end up.
void hold_session_end(const std::string& reason);

// Waits `milliseconds` on the thread that `ending` runs on, answering meanwhile what other
// threads send to its windows: a shutdown hook that talks to a window of the process goes on.
void wait_out_session_end(unsigned long milliseconds);

// Calls `closing` where a person closes the console window of the process, before the JVM's own
// handler hears of it, and lets the system end the process only once it returns. Ctrl+C and
// Ctrl+Break stay the JVM's. Nothing on Linux, where the terminal's end is SIGHUP, the JVM's.
void on_console_close(void (*closing)());

// Starting again after a fatal error: restart_windows.cpp, restart_linux.cpp.

// Makes ready, while the process may still allocate, a start of this executable in the current
// directory, as it is now, as a child of this process: with this process's environment but for
// the variable `name`, whose value of `size` characters start_again gives, copies of the standard
// handles the process was started with, where they are real files, pipes or consoles, and
// nothing else of this process's. False where it cannot be made ready.
bool prepare_start_again(const char* name, std::size_t size);

// That start, with `value` for the variable: allocates nothing and takes no lock that a crashed
// thread may hold, for the JVM's abort hook. False where the system refused it.
bool start_again(const char* value);

// Where a thread meets an exception that nothing catches (on Windows, where HotSpot on x64 catches
// only what happens in its own frames: a crash on a thread that a driver made), calls `began` and
// then, once the module it happened in is named (which may wait for the loader), `crashed` with
// the exception's code and that module. Both run on a thread made now, with a stack of its own,
// while the crashed one waits (its stack may be used up); nothing may be allocated there. Unless
// they end the process, the system then ends it as it would have. Nothing on Linux, where
// HotSpot's signal handlers catch every thread's crash.
void on_crash_outside_jvm(void (*began)(), void (*crashed)(const char* code, const char* module));

}  // namespace pal
