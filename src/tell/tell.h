// Where a person learns of a failure: the launcher's streams, and on Windows the message box that
// a start without a console shows and the Application log. One tell_*.cpp per system implements it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tell {

// The kinds of failed start, each with its ID in the Windows Application log.
enum class Event {
    runtime_unusable = 1,
    vm_not_created = 2,
    application_failed = 3,
    fatal_error = 4,
    running_without_window = 5,
    shutdown_overdue = 6,  // a warning
    log_unwritable = 7,    // a warning
    option_not_understood = 8,  // a warning
    character_lost = 9,         // a warning
    update_waits = 10,
    closed_for_update = 11,  // information
    restart_left_to_shell = 12,    // information
    write_filter_exclusions = 13,  // information
};

// A failure as a message box shows it, in the user's language, and as the log keeps it, in English.
struct Told {
    std::string shown, logged;
    Event event;
};

// `text` on `stream`; on Windows, `told.shown` in a message box titled "TAVLAN POS" where nobody
// sees that stream, and `told.logged` in the Application log in any case.
void failure(std::FILE* stream, const std::string& text, const Told& told);

// Not a failure, and so no box: `text` on standard error and, on Windows, `told.logged` in the
// Application log as a warning.
void warning(const std::string& text, const Told& told);

// Neither a failure nor a warning: `text` on standard error and, on Windows, `told.logged` in the
// Application log as information.
void notice(const std::string& text, const Told& told);

// A failure on the JVM's side as a person is told it: `sentence`, the JVM's most recent words and
// `rest` or, where the JVM said nothing that was kept, `sentence`, `rest` and `advice`.
struct JvmTold {
    std::string sentence, rest, advice;
};

// A failure on the JVM's side. `text` goes to standard error; on Windows `logged` to the
// Application log and, where standard error is unseen and `boxed` (a till that started again by
// itself shows none), `shown` is made ready for a message box: true where there is one, which
// show_jvm_failure then shows. Apart, so that the JVM's abort hook finishes its own work within
// its deadline and the box stays for as long as a person takes to read it. Allocates nothing and
// takes no lock of the C library's streams: the hook calls it inside a signal handler or the
// JVM's error handling.
bool jvm_failure(const std::string& text, const JvmTold& shown, const JvmTold& logged, Event event, bool boxed);
void show_jvm_failure();

// True where failure() tells beyond the launcher's streams, so that what only the JVM's stream
// shows (an exception) is worth reading for it: on Windows, whose Application log keeps every
// failed start. Never on Linux, where standard error is the one place.
bool beyond_streams();

// What a start's log begins with, and whether it is to have one.
struct LogStart {
    bool wanted = true;
    std::vector<std::string> files;    // the option files read
    std::vector<std::string> options;  // every option the JVM gets but the hooks, secrets hidden
    // The charsets System.out and System.err write in, as Java names them; empty for the
    // system's ANSI code page.
    std::string out_charset, err_charset;
};

// From here on, standard output and error that nobody sees go to a pipe of the launcher's, which
// a thread drains into a small buffer of the most recent output, so that a message box can show
// the JVM's own words, and, where `log` wants it, into this start's log file in the user's own
// folder, which every failure told from then on names. Called before the runtime loads: its C
// library takes its streams from the process's standard handles then. Where it captures, it
// loads what the message box needs, for the same reason as prepare_event_log. Changes nothing
// where the streams are seen, nor on Linux.
void capture_unseen_streams(const LogStart& log);

// The last line of this start's log, where it has one: how it ended (`how`, where there is more
// to say than the status) and its exit status; a start that failed, where the status is not 0,
// but where the end was `asked` for (the session's end), which is an end whatever its status. Not
// in the JVM's abort hook, which ends the log itself through jvm_failure.
void end_of_log(int status, const std::string& how = {}, bool asked = false);

// Shows splash.png of the application folder, where there is one, from a thread of its own, until
// the application shows a window, the launcher tells a failure or ends, or a minute has passed;
// returns at once. A picture that cannot be shown is one line on standard error. Nothing on Linux.
void show_splash();

// Takes the splash away, where one shows, before a box or the end: loads nothing, and waits for
// nothing but its window to go, a second at most, so that the JVM's abort hook may call it.
void close_splash();

// The folder of the start's logs, where there are any: on Windows %LOCALAPPDATA%\TAVLAN POS\logs;
// empty on Linux, where standard error is the one place.
std::string log_folder();

// Loads, before the JVM exists, what the Application log needs: the JVM's abort hook may write to
// it where nothing should be loaded. Nothing on Linux.
void prepare_event_log();

}  // namespace tell
