// Telling a person on Windows: the launcher's streams, a message box where nobody sees them, and
// the Application log. capture_windows.cpp keeps what those streams received.
#include "tell/tell.h"

#include "pal/pal.h"
#include "pal/pal_windows.h"
#include "pal/product.h"
#include "tell/capture_windows.h"
#include "tell/log_windows.h"
#include "words/messages.h"

#include <windows.h>

#include "events.h"

#include <algorithm>
#include <iterator>

namespace {

const wchar_t message_box_title[] = L"" TAVLAN_PRODUCT;
const wchar_t event_source[] = L"" TAVLAN_PRODUCT;

const std::size_t box_text_size = 4096;
// A box holds no longer run without a break: a long word (a SQL statement, a URL, base64 data)
// would make it wider than a till's screen, its sentence off both sides.
const std::size_t longest_unbroken_run = 100;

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
    case tell::Event::closed_for_update: return EVENT_CLOSED_FOR_UPDATE;
    case tell::Event::restart_left_to_shell: return EVENT_RESTART_LEFT_TO_SHELL;
    case tell::Event::write_filter_exclusions: return EVENT_WRITE_FILTER_EXCLUSIONS;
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

// A log that cannot be written: a warning in the Application log, with the reason.
void log_unwritable(const std::string& reason)
{
    std::string text = say(message::log_unwritable, {reason}).in[english];
    record_event(tell::Event::log_unwritable, pal::wide(text).c_str(), EVENTLOG_WARNING_TYPE);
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
    return capture::logging() ? text + log : text;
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
    if (capture::active()) {
        capture::hold();
        // Where the stream is the log's own, the log does not name itself.
        line = capture::logging() && capture::can_be_seen(stream) ? capture::named().line : "";
        logged = with_log(without_line_end(told.logged), capture::named().logged);
        shown = with_log(without_line_end(told.shown), capture::named().shown);
        capture::release();
    } else {
        logged = without_line_end(told.logged);
        shown = without_line_end(told.shown);
    }
    // Once in the log: where the stream is the log's own, the words as the record keeps them alone.
    if (!capture::active() || capture::can_be_seen(stream)) {
        std::fprintf(stream, "%s", (text + line).c_str());
        std::fflush(stream);
    }
    capture::log_lines(without_line_end(told.logged));
    record_event(told.event, pal::wide(logged).c_str());
    if (!capture::can_be_seen(stream))
        show_message_box(pal::wide(shown).c_str());
}

void warning(const std::string& text, const Told& told)
{
    pal::write_error(text);
    record_event(told.event, pal::wide(without_line_end(told.logged)).c_str(), EVENTLOG_WARNING_TYPE);
}

std::string log_folder()
{
    return log_file::folder();
}

void notice(const std::string& text, const Told& told)
{
    pal::write_error(text);
    record_event(told.event, pal::wide(without_line_end(told.logged)).c_str(), EVENTLOG_INFORMATION_TYPE);
}

void end_of_log(int status, const std::string& how, bool asked)
{
    std::string said = (how.empty() ? "" : how + ", ") + "exit status " + std::to_string(status);
    capture::end_log(status != 0 && !asked, said.c_str(), true);
}

void capture_unseen_streams(const LogStart& start)
{
    // The abort hook's box should not have to load a library inside the JVM's error handling.
    if (capture::begin(start, log_unwritable))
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
    static char words[capture::shown_output_size];
    bool captured = capture::active();
    std::size_t words_length = captured ? capture::last_words(words) : 0;
    // The texts that name the log, which the capture's thread makes again for a new part.
    if (captured)
        capture::hold();
    bool logging = captured && capture::logging();
    if (!captured || capture::can_be_seen(stderr)) {
        pal::write_error(text);
        if (logging)
            pal::write_error(capture::named().line);
    }
    capture::end_log(true, text.c_str(), false);  // where standard error is unseen, the log has the line
    compose(event_text, logged, words, words_length);
    if (logging)
        event_text.add(capture::named().logged);
    record_event(event, event_text.text);
    bool box = boxed && !capture::can_be_seen(stderr);
    if (box) {
        compose(box_text, shown, words, words_length);
        if (logging)
            box_text.add(capture::named().shown);
    }
    if (captured)
        capture::release();
    return box;
}

void show_jvm_failure()
{
    show_message_box(box_text.text);
}

}  // namespace tell
