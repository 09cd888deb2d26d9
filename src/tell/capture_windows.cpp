// The capture of the streams that nobody sees: the JVM's own words for a message box, and the log.
#include "tell/capture_windows.h"

#include "pal/pal.h"
#include "pal/pal_windows.h"
#include "pal/product.h"
#include "resources/version.h"
#include "tell/captured_text_windows.h"
#include "tell/log_windows.h"
#include "words/messages.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace {

// Of what goes to the streams that nobody sees, the most recent bytes kept.
const std::size_t kept_output_size = 4096;
// Where a package that make-msi made names its version.
const wchar_t package_version_file[] = L"TavlanPOS.version";

// What the streams that nobody sees received, most recent last.
struct Capture {
    HANDLE read = nullptr;
    CRITICAL_SECTION lock;  // around taking bytes out of the pipe, so that a reader takes them all
    char kept[kept_output_size];
    unsigned long long total = 0;
    bool logging = false;  // what is taken also goes to this start's log
    capture::LogNamed named;
    unsigned part = 0;
    void (*unwritable)(const std::string& reason) = nullptr;
};
Capture state;

// No log from now on: told once, with the reason.
void log_failed(const std::string& reason)
{
    state.logging = false;
    state.unwritable(reason);
}

// Under the lock where the capture runs: the texts that name the part being written.
void name_the_log()
{
    Said named = say(message::log_is, {log_file::path()});
    state.named.shown = "\n\n" + named.in[pal::user_language()];
    state.named.logged = "\n\n" + named.in[english];
    state.named.line = "TavlanPOS: " + named.in[english] + "\n";
    state.part = log_file::part();
}

// Under the lock: the captured text, UTF-8, into the kept bytes and the log. Where `may_allocate`
// is false (the abort hook), a failed write of the log is not recorded.
void keep(const char* text, std::size_t size, bool may_allocate)
{
    for (std::size_t i = 0; i < size; ++i)
        state.kept[(state.total + i) % kept_output_size] = text[i];
    state.total += size;
    std::string reason;
    if (state.logging && !log_file::write(text, size, may_allocate ? &reason : nullptr)) {
        if (may_allocate)
            log_failed(reason);
        state.logging = false;
    }
    if (state.logging && may_allocate && log_file::part() != state.part)
        name_the_log();
}

// Under the lock: whatever the pipe holds, through keep. Takes nothing that is not there yet, so
// it never waits.
void take_waiting_output(bool may_allocate)
{
    char chunk[kept_output_size];
    DWORD waiting = 0, got = 0;
    while (PeekNamedPipe(state.read, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
           ReadFile(state.read, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &got, nullptr) &&
           got > 0)
        captured_text::take(chunk, got, may_allocate, keep);
}

// A read of no bytes returns once there are some, and takes none: they move from the pipe to the
// kept bytes only under the lock, where a report can take the rest itself.
DWORD WINAPI drain(void*)
{
    char none;
    DWORD got;
    while (ReadFile(state.read, &none, 0, &got, nullptr)) {
        EnterCriticalSection(&state.lock);
        take_waiting_output(true);
        LeaveCriticalSection(&state.lock);
    }
    return 0;
}

// The package's version, as the package wrote it in the application folder; empty where there is
// none, or it is no version.
std::string package_version()
{
    HANDLE file = CreateFileW(package_version_file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    char text[32];
    DWORD got = 0;
    bool read = ReadFile(file, text, sizeof text, &got, nullptr);
    CloseHandle(file);
    std::string version(text, read ? got : 0);
    version.erase(version.find_last_not_of("\r\n") + 1);
    bool valid = version.size() < sizeof text && version.find_first_not_of("0123456789.") == std::string::npos;
    return valid ? version : std::string();
}

// The log's header: the launcher, the package, the folder, the option files, the JVM's options.
std::vector<std::string> log_header(const tell::LogStart& start)
{
    std::vector<std::string> header = {std::string(TAVLAN_PRODUCT " launcher ") + TAVLAN_FILE_VERSION};
    std::string package = package_version();
    if (!package.empty())
        header.push_back("Package: " TAVLAN_PRODUCT " " + package);
    header.push_back("Application folder: " + pal::utf8(pal::full_path(L".")));
    std::string files;
    for (const std::string& file : start.files)
        files += (files.empty() ? "" : ", ") + file;
    header.push_back("Option files: " + (files.empty() ? std::string("none, the defaults from memory") : files));
    for (const std::string& option : start.options)
        header.push_back("JVM option: " + option);
    return header;
}

void start_log(const tell::LogStart& start)
{
    std::string reason;
    if (!log_file::open(log_header(start), reason))
        return log_failed(reason);
    state.logging = true;
    name_the_log();
}

}  // namespace

namespace capture {

bool can_be_seen(std::FILE* stream)
{
    HANDLE handle = pal::start_handle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD type = GetFileType(handle);
    DWORD mode;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ||
           (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

bool begin(const tell::LogStart& start, void (*unwritable)(const std::string& reason))
{
    bool output = !can_be_seen(stdout), error = !can_be_seen(stderr);
    HANDLE write = nullptr;
    if (!(output || error) || !CreatePipe(&state.read, &write, nullptr, 0))
        return false;
    InitializeCriticalSection(&state.lock);
    state.unwritable = unwritable;
    captured_text::streams_write_in(start.out_charset, start.err_charset);
    if (start.wanted)
        start_log(start);
    // A stack of the image's size: the thread may make room in the log's folder and write an event.
    HANDLE thread = CreateThread(nullptr, 0, drain, nullptr, 0, nullptr);
    if (!thread) {
        CloseHandle(write);
        CloseHandle(state.read);
        state.read = nullptr;
        state.logging = false;
        return false;
    }
    CloseHandle(thread);
    if (output)
        SetStdHandle(STD_OUTPUT_HANDLE, write);
    if (error)
        SetStdHandle(STD_ERROR_HANDLE, write);
    // The launcher's own status texts and lines go to the pipe too, in their order among the JVM's.
    pal::point_c_streams_at(write, output, error);
    return true;
}

bool active()
{
    return state.read != nullptr;
}

void hold()
{
    EnterCriticalSection(&state.lock);
}

void release()
{
    LeaveCriticalSection(&state.lock);
}

bool logging()
{
    return state.logging;
}

const LogNamed& named()
{
    return state.named;
}

void log_lines(const std::string& text)
{
    if (!state.read)
        return;
    EnterCriticalSection(&state.lock);
    take_waiting_output(true);
    for (std::size_t at = 0; state.logging && at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            log_file::line(text.substr(at, end - at).c_str());
        at = end + 1;
    }
    LeaveCriticalSection(&state.lock);
}

std::size_t last_words(char (&words)[shown_output_size])
{
    EnterCriticalSection(&state.lock);
    take_waiting_output(false);
    unsigned long long size = state.total < shown_output_size ? state.total : shown_output_size;
    std::size_t length = 0;
    bool whole_line = size == state.total;
    for (unsigned long long i = state.total - size; i < state.total; ++i) {
        char c = state.kept[i % kept_output_size];
        if (whole_line && c != '\r' && !(c == '\n' && (length == 0 || words[length - 1] == '\n')))
            words[length++] = c;
        whole_line = whole_line || c == '\n';
    }
    LeaveCriticalSection(&state.lock);
    while (length > 0 && (words[length - 1] == '\n' || words[length - 1] == ' '))
        --length;
    return length;
}

void end_log(bool failed, const char* how, bool may_allocate)
{
    if (!state.read)
        return;
    EnterCriticalSection(&state.lock);
    take_waiting_output(may_allocate);
    captured_text::finish(may_allocate, keep);  // a character or a line the JVM never finished
    if (state.logging)
        log_file::end(failed, how);
    LeaveCriticalSection(&state.lock);
}

}  // namespace capture
