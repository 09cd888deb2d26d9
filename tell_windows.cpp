// Telling a person on Windows: the launcher's streams, a message box where nobody sees them, the
// Application log, and the capture of the streams that nobody sees, for the JVM's own words.
#include "tell.h"

#include "log_windows.h"
#include "messages.h"
#include "pal.h"
#include "pal_windows.h"
#include "resources/version.h"

#include <windows.h>

#include "events.h"

#include <algorithm>
#include <iterator>

namespace {

const wchar_t message_box_title[] = L"TAVLAN POS";
const wchar_t event_source[] = L"TAVLAN POS";

// Of what goes to the streams that nobody sees, the most recent bytes kept, and of those the
// tail that a message box shows (whole lines of it).
const std::size_t kept_output_size = 4096;
const std::size_t shown_output_size = 1024;
const std::size_t box_text_size = 4096;
// A box holds no longer run without a break: a long word (a SQL statement, a URL, base64 data)
// would make it wider than a till's screen, its sentence off both sides.
const std::size_t longest_unbroken_run = 100;

// A windowed program's streams go nowhere unless they were redirected to a file or a pipe, or
// it was given a console (a device like NUL is no console).
bool can_be_seen(std::FILE* stream)
{
    HANDLE handle = pal::start_handle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD type = GetFileType(handle);
    DWORD mode;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ||
           (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Loaded only when needed, so that the image imports nothing beyond KERNEL32 and msvcrt.
MessageBoxWFunction message_box_function()
{
    static MessageBoxWFunction function = pal::system_function<MessageBoxWFunction>(L"user32.dll", "MessageBoxW");
    return function;
}

// A text in the form a box or the log is given, made where nothing may be allocated: each of the
// two has a buffer of its own, and a longer text is cut.
struct FinalText {
    wchar_t text[2 * box_text_size];
    std::size_t length = 0;

    void put(wchar_t c)
    {
        if (length + 1 < std::size(text))
            text[length++] = c;
        text[length] = L'\0';
    }
};

// `text` with every run of more than longest_unbroken_run characters without a blank or a line
// end broken where it stands.
const wchar_t* with_runs_broken(const wchar_t* text)
{
    static FinalText shown;
    shown.length = 0;
    std::size_t run = 0;
    for (; *text; ++text) {
        run = *text == L' ' || *text == L'\n' || *text == L'\t' ? 0 : run + 1;
        if (run > longest_unbroken_run) {
            shown.put(L'\n');
            run = 1;
        }
        shown.put(*text);
    }
    return shown.text;
}

// `text` with CR LF between its lines, Windows' convention, which Event Viewer and wevtutil show.
const wchar_t* with_crlf(const wchar_t* text)
{
    static FinalText logged;
    logged.length = 0;
    for (; *text; ++text) {
        if (*text == L'\n')
            logged.put(L'\r');
        logged.put(*text);
    }
    return logged.text;
}

void show_message_box(const wchar_t* text)
{
    if (MessageBoxWFunction message_box = message_box_function())
        message_box(nullptr, with_runs_broken(text), message_box_title, MB_OK | MB_ICONERROR);
}

std::string without_line_end(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The Application log's functions, from the system folder's advapi32.dll: loaded only when
// needed, so that the image imports nothing beyond KERNEL32 and msvcrt.
struct EventLog {
    using RegisterEventSourceWFunction = HANDLE(WINAPI*)(LPCWSTR, LPCWSTR);
    using ReportEventWFunction = BOOL(WINAPI*)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID);
    using DeregisterEventSourceFunction = BOOL(WINAPI*)(HANDLE);
    RegisterEventSourceWFunction register_source = nullptr;
    ReportEventWFunction report = nullptr;
    DeregisterEventSourceFunction deregister = nullptr;
};

const EventLog& event_log()
{
    static const EventLog log{
        pal::system_function<EventLog::RegisterEventSourceWFunction>(L"advapi32.dll", "RegisterEventSourceW"),
        pal::system_function<EventLog::ReportEventWFunction>(L"advapi32.dll", "ReportEventW"),
        pal::system_function<EventLog::DeregisterEventSourceFunction>(L"advapi32.dll", "DeregisterEventSource")};
    return log;
}

// Each kind of failure as its entry in the executable's message table, severity bits included.
DWORD event_id(tell::Event event)
{
    switch (event) {
    case tell::Event::runtime_unusable: return EVENT_RUNTIME_UNUSABLE;
    case tell::Event::vm_not_created: return EVENT_VM_NOT_CREATED;
    case tell::Event::application_failed: return EVENT_APPLICATION_FAILED;
    case tell::Event::fatal_error: return EVENT_FATAL_ERROR;
    case tell::Event::running_without_window: return EVENT_RUNNING_WITHOUT_WINDOW;
    case tell::Event::shutdown_overdue: return EVENT_SHUTDOWN_OVERDUE;
    case tell::Event::log_unwritable: return EVENT_LOG_UNWRITABLE;
    case tell::Event::option_not_understood: return EVENT_OPTION_NOT_UNDERSTOOD;
    case tell::Event::character_lost: return EVENT_CHARACTER_LOST;
    case tell::Event::update_waits: return EVENT_UPDATE_WAITS;
    }
    return 0;
}

// One event in the Application log with `text` as its one string. A log that cannot be written
// (no event log service, access denied) changes nothing.
void record_event(tell::Event event, const wchar_t* text, WORD type = EVENTLOG_ERROR_TYPE)
{
    const EventLog& log = event_log();
    if (!log.register_source || !log.report || !log.deregister)
        return;
    HANDLE source = log.register_source(nullptr, event_source);
    if (!source)
        return;
    LPCWSTR strings[] = {with_crlf(text)};
    log.report(source, type, 0, event_id(event), nullptr, 1, 0, strings, nullptr);
    log.deregister(source);
}

// What the streams that nobody sees received, most recent last.
struct Capture {
    HANDLE read = nullptr;
    CRITICAL_SECTION lock;  // around taking bytes out of the pipe, so that a reader takes them all
    char kept[kept_output_size];
    unsigned long long total = 0;
    bool logging = false;  // what is taken also goes to this start's log
    // Where the log is, as the box and the record end with it, and as standard error's line: the
    // part being written, made again under the lock when a new one begins.
    std::string log_shown, log_logged, log_line;
    unsigned part = 0;
};
Capture capture;

// No log from now on: one warning, with the reason.
void log_failed(const std::string& reason)
{
    capture.logging = false;
    std::string text = say(message::log_unwritable, {reason}).in[english];
    record_event(tell::Event::log_unwritable, pal::wide(text).c_str(), EVENTLOG_WARNING_TYPE);
}

// Under the lock where the capture runs: the texts that name the part being written.
void name_the_log()
{
    Said named = say(message::log_is, {log_file::path()});
    capture.log_shown = "\n\n" + named.in[pal::user_language()];
    capture.log_logged = "\n\n" + named.in[english];
    capture.log_line = "TavlanPOS: " + named.in[english] + "\n";
    capture.part = log_file::part();
}

void take_waiting_output(bool may_allocate);

// `text`'s lines, but empty ones, in the log as the launcher's own, after what the pipe holds.
void log_lines(const std::string& text)
{
    if (!capture.read)
        return;
    EnterCriticalSection(&capture.lock);
    take_waiting_output(true);
    for (std::size_t at = 0; capture.logging && at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            log_file::line(text.substr(at, end - at).c_str());
        at = end + 1;
    }
    LeaveCriticalSection(&capture.lock);
}

// Under the lock: whatever the pipe holds, into the kept bytes and the log. Takes nothing that is
// not there yet, so it never waits. Where `may_allocate` is false (the abort hook), a failed
// write of the log is not recorded.
void take_waiting_output(bool may_allocate)
{
    char chunk[kept_output_size];
    DWORD waiting = 0, got = 0;
    while (PeekNamedPipe(capture.read, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
           ReadFile(capture.read, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &got, nullptr) &&
           got > 0) {
        for (DWORD i = 0; i < got; ++i)
            capture.kept[(capture.total + i) % kept_output_size] = chunk[i];
        capture.total += got;
        std::string reason;
        if (capture.logging && !log_file::write(chunk, got, may_allocate ? &reason : nullptr)) {
            if (may_allocate)
                log_failed(reason);
            capture.logging = false;
        }
        if (capture.logging && may_allocate && log_file::part() != capture.part)
            name_the_log();
    }
}

// A read of no bytes returns once there are some, and takes none: they move from the pipe to the
// kept bytes only under the lock, where a report can take the rest itself.
DWORD WINAPI drain(void*)
{
    char none;
    DWORD got;
    while (ReadFile(capture.read, &none, 0, &got, nullptr)) {
        EnterCriticalSection(&capture.lock);
        take_waiting_output(true);
        LeaveCriticalSection(&capture.lock);
    }
    return 0;
}

// The last whole lines of the captured output, without CRs and with no blank lines around them,
// in `words`; its length.
std::size_t last_words(char (&words)[shown_output_size])
{
    EnterCriticalSection(&capture.lock);
    take_waiting_output(false);
    unsigned long long size = capture.total < shown_output_size ? capture.total : shown_output_size;
    std::size_t length = 0;
    bool whole_line = size == capture.total;
    for (unsigned long long i = capture.total - size; i < capture.total; ++i) {
        char c = capture.kept[i % kept_output_size];
        if (whole_line && c != '\r' && !(c == '\n' && (length == 0 || words[length - 1] == '\n')))
            words[length++] = c;
        whole_line = whole_line || c == '\n';
    }
    LeaveCriticalSection(&capture.lock);
    while (length > 0 && (words[length - 1] == '\n' || words[length - 1] == ' '))
        --length;
    return length;
}

// A message box's text, built where nothing may be allocated.
struct BoxText {
    wchar_t text[box_text_size];
    std::size_t length = 0;

    // UTF-8 where it is, else the system's code page, as a Windows runtime writes.
    void add(const char* bytes, std::size_t size)
    {
        int room = static_cast<int>(box_text_size - 1 - length);
        int count = static_cast<int>(size) < room ? static_cast<int>(size) : room;
        while (count > 0 && static_cast<std::size_t>(count) < size && (bytes[count] & 0xC0) == 0x80)
            --count;  // not into the middle of a character
        int added = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, count, text + length, room);
        if (added == 0)
            added = MultiByteToWideChar(CP_ACP, 0, bytes, count, text + length, room);
        length += static_cast<std::size_t>(added);
        text[length] = L'\0';
    }
    void add(const std::string& bytes) { add(bytes.data(), bytes.size()); }
};
BoxText box_text, event_text;

// What a person is told of a failure on the JVM's side: the sentence, the JVM's words where some
// were kept, and the rest.
void compose(BoxText& out, const tell::JvmTold& told, const char* words, std::size_t words_length)
{
    out.length = 0;
    out.add(told.sentence);
    if (words_length > 0) {
        out.add("\n\n", 2);
        out.add(words, words_length);
        if (!told.rest.empty())
            out.add("\n\n", 2);
    } else if (!told.rest.empty()) {
        out.add(" ", 1);
    }
    out.add(told.rest);
    if (words_length == 0 && !told.advice.empty()) {
        out.add("\n\n", 2);
        out.add(told.advice);
    }
}

std::string with_log(const std::string& text, const std::string& log)
{
    return capture.logging ? text + log : text;
}

// The log's last line, after what the pipe still holds.
void end_log(bool failed, const char* how, bool may_allocate)
{
    if (!capture.read)
        return;
    EnterCriticalSection(&capture.lock);
    take_waiting_output(may_allocate);
    if (capture.logging)
        log_file::end(failed, how);
    LeaveCriticalSection(&capture.lock);
}

}  // namespace

namespace tell {

bool beyond_streams()
{
    return true;
}

void failure(std::FILE* stream, const std::string& text, const Told& told)
{
    close_splash();
    // Copies, taken under the lock: the capture's thread names a new part, and waits for the lock
    // while the stream below may wait for it.
    std::string line, logged, shown;
    if (capture.read) {
        EnterCriticalSection(&capture.lock);
        // Where the stream is the log's own, the log does not name itself.
        line = capture.logging && can_be_seen(stream) ? capture.log_line : "";
        logged = with_log(without_line_end(told.logged), capture.log_logged);
        shown = with_log(without_line_end(told.shown), capture.log_shown);
        LeaveCriticalSection(&capture.lock);
    } else {
        logged = without_line_end(told.logged);
        shown = without_line_end(told.shown);
    }
    std::fprintf(stream, "%s", (text + line).c_str());
    std::fflush(stream);
    log_lines(without_line_end(told.logged));  // the words as the record keeps them
    record_event(told.event, pal::wide(logged).c_str());
    if (!can_be_seen(stream))
        show_message_box(pal::wide(shown).c_str());
}

void warning(const std::string& text, const Told& told)
{
    pal::write_error(text);
    record_event(told.event, pal::wide(without_line_end(told.logged)).c_str(), EVENTLOG_WARNING_TYPE);
}

void end_of_log(int status, const std::string& how, bool asked)
{
    std::string said = (how.empty() ? "" : how + ", ") + "exit status " + std::to_string(status);
    end_log(status != 0 && !asked, said.c_str(), true);
}

// The log's header: the launcher, the folder, the option files, the JVM's options.
std::vector<std::string> log_header(const LogStart& start)
{
    std::vector<std::string> header = {std::string("TAVLAN POS launcher ") + TAVLAN_FILE_VERSION,
                                       "Application folder: " + pal::utf8(pal::full_path(L"."))};
    std::string files;
    for (const std::string& file : start.files)
        files += (files.empty() ? "" : ", ") + file;
    header.push_back("Option files: " + (files.empty() ? std::string("none, the defaults from memory") : files));
    for (const std::string& option : start.options)
        header.push_back("JVM option: " + option);
    return header;
}

void start_log(const LogStart& start)
{
    std::string reason;
    if (!log_file::open(log_header(start), reason))
        return log_failed(reason);
    capture.logging = true;
    name_the_log();
}

void capture_unseen_streams(const LogStart& start)
{
    bool output = !can_be_seen(stdout), error = !can_be_seen(stderr);
    HANDLE write = nullptr;
    if (!(output || error) || !CreatePipe(&capture.read, &write, nullptr, 0))
        return;
    InitializeCriticalSection(&capture.lock);
    if (start.wanted)
        start_log(start);
    // A stack of the image's size: the thread may make room in the log's folder and write an event.
    HANDLE thread = CreateThread(nullptr, 0, drain, nullptr, 0, nullptr);
    if (!thread) {
        CloseHandle(write);
        CloseHandle(capture.read);
        capture.read = nullptr;
        capture.logging = false;
        return;
    }
    CloseHandle(thread);
    if (output)
        SetStdHandle(STD_OUTPUT_HANDLE, write);
    if (error)
        SetStdHandle(STD_ERROR_HANDLE, write);
    // The launcher's own status texts and lines go to the pipe too, in their order among the JVM's.
    pal::point_c_streams_at(write, output, error);
    // The abort hook's box should not have to load a library inside the JVM's error handling.
    message_box_function();
}

void prepare_event_log()
{
    event_log();
}

bool jvm_failure(const std::string& text, const JvmTold& shown, const JvmTold& logged, Event event, bool boxed)
{
    close_splash();
    // The JVM's words first: where the streams are captured, the launcher's line would join them.
    static char words[shown_output_size];
    std::size_t words_length = capture.read ? last_words(words) : 0;
    // The texts that name the log, which the capture's thread makes again for a new part.
    if (capture.read)
        EnterCriticalSection(&capture.lock);
    bool logging = capture.logging;
    if (!capture.read || can_be_seen(stderr)) {
        pal::write_error(text);
        if (logging)
            pal::write_error(capture.log_line);
    }
    end_log(true, text.c_str(), false);  // where standard error is unseen, the log has the line
    compose(event_text, logged, words, words_length);
    if (logging)
        event_text.add(capture.log_logged);
    record_event(event, event_text.text);
    bool box = boxed && !can_be_seen(stderr);
    if (box) {
        compose(box_text, shown, words, words_length);
        if (logging)
            box_text.add(capture.log_shown);
    }
    if (capture.read)
        LeaveCriticalSection(&capture.lock);
    return box;
}

void show_jvm_failure()
{
    show_message_box(box_text.text);
}

}  // namespace tell
