// The wording of every kind of failed start. Each text is made once for every language; the box
// shows the user's language, standard error and the Application log the English.
#include "tell/failures.h"

#include "kiosk/shell_launcher.h"
#include "launch/options.h"
#include "pal/pal.h"
#include "restart/restart.h"
#include "tell/tell.h"
#include "words/messages.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int failed = 1;
const int running_already = 2;
// Windows' own code for "a restart is required" (ERROR_SUCCESS_REBOOT_REQUIRED), which fleet tools
// know; none of HotSpot's endings gives it (3 is -XX:+ExitOnOutOfMemoryError's).
const int update_waits = 3010;
// As GNU timeout ends for a command that did not finish in time.
const int shutdown_took_too_long = 124;
const char error_report_prefix[] = "hs_err_pid";
const char error_report_suffix[] = ".log";
// The option that names the file of the JVM's error report, where %p is the process id.
const char error_file_option[] = "-XX:ErrorFile=";
// How long the abort hook's own work may take before the process is ended, well within the 15 s
// that the till it starts again waits for the folder; and how long the JVM's own end may take
// after it, where a deadline reaches that end.
const unsigned hook_seconds = 5, end_seconds = 60;
// The JVM's option of a memory dump after a fatal error, on Windows taken only where it is given.
const char dump_option[] = "CreateCoredumpOnCrash";
// The launcher's console twin, which shows a technician the JVM's words as they come.
const char console_launcher[] = "TavlanPOSc.exe";

using tell::Event;

Language box_language()
{
    static const Language language = pal::user_language();
    return language;
}

std::string with_details(const std::string& sentence, const std::string& details)
{
    return details.empty() ? sentence : sentence + "\n\n" + details;
}

// What a message box shows and the log keeps of a failure: the sentence, then `details` that need
// no translation.
tell::Told told(const Said& sentence, Event event, const std::string& details = {})
{
    return {with_details(sentence.in[box_language()], details), with_details(sentence.in[english], details), event};
}

// A failure on the JVM's side as standard error says it, a message box shows it and the log
// keeps it; the box and the log put the JVM's own words between `sentence` and `rest`.
struct JvmFailure {
    std::string line;
    tell::JvmTold shown, logged;
    Event event;
    bool boxed = true;
};

tell::JvmTold jvm_told(const Said& sentence, const Said& rest, const Said& report, Language language)
{
    return {sentence.in[language], rest.in[language], report.in[language]};
}

// How to get the JVM's own words where it said none that were kept: the console twin where it is
// beside the launcher, else a redirection of the launcher's standard error. Made by prepare_endings.
Said report_said;

JvmFailure jvm_failure(const Said& sentence, const Said& rest, Event event, bool boxed = true)
{
    const std::string& english_rest = rest.in[english];
    return {sentence.in[english] + (english_rest.empty() ? "" : " " + english_rest) + "\n",
            jvm_told(sentence, rest, report_said, box_language()), jvm_told(sentence, rest, report_said, english),
            event, boxed};
}

// True where a box is made ready, for tell::show_jvm_failure.
bool tell_jvm_failure(const JvmFailure& failure)
{
    return tell::jvm_failure(failure.line, failure.shown, failure.logged, failure.event, failure.boxed);
}

const Message& jni_error_name(jint code)
{
    switch (code) {
    case JNI_ERR: return message::jni_err;
    case JNI_EDETACHED: return message::jni_edetached;
    case JNI_EVERSION: return message::jni_eversion;
    case JNI_ENOMEM: return message::jni_enomem;
    case JNI_EEXIST: return message::jni_eexist;
    case JNI_EINVAL: return message::jni_einval;
    default: return message::jni_unknown;
    }
}

Said unusable_problem(Unusable why, std::initializer_list<Said> values)
{
    switch (why) {
    case Unusable::not_loaded: {
        pal::Foreign foreign = pal::foreign_runtime();
        if (foreign != pal::Foreign::none)
            return say(foreign == pal::Foreign::x86_32 ? message::runtime_32_bit : message::runtime_arm64,
                       {pal::runtime_library});
        if (pal::runtime_blocked_by_policy())
            return say(message::runtime_blocked, values);
        Said problem = say(message::runtime_not_loaded, values);
        std::string folder = pal::runtime_folder_beside_executable();
        return folder.empty() ? problem : problem + ". " + say(message::runtime_beside_launcher, {folder});
    }
    case Unusable::lacks_entry: return say(message::not_a_runtime, values);
    case Unusable::options_unreadable: return say(message::options_unreadable, values);
    case Unusable::no_memory_for_options: break;
    }
    return say(message::no_memory_for_options, {option_file_name});
}

// What the abort hook says at one stage, without the JVM's error report and with each file where
// it may be, made beforehand: the hook runs inside a signal handler or the JVM's error handling,
// where nothing may be allocated.
struct ReportAt {
    std::string file;
    JvmFailure failure;
};
struct Ending {
    JvmFailure plain;
    std::vector<ReportAt> with_report;  // in the order in which the JVM tries the files
};
Ending in_creation, after_creation;
std::vector<Ending> restarted;  // for the restarts 1 to N, without a box
volatile std::sig_atomic_t jvm_created = 0;
// On the finding's thread, once.
void tell_restart_left_to_shell()
{
    Said said = say(message::restart_left_to_shell);
    tell::notice(said.in[english] + "\n", told(said, Event::restart_left_to_shell));
}

bool dump_wanted = false;
// The first of the abort hook and the crash filter to begin is the one ending of the process.
std::atomic_flag ending_begun = ATOMIC_FLAG_INIT;
// Why the JVM may have refused its options, made once for both a refusal and an end in creation.
Said options_said;

// `pattern` with %p as the process id and %% as a percent sign, as the JVM reads -XX:ErrorFile=.
std::string with_process_id(const std::string& pattern, const std::string& pid)
{
    std::string result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::string pair = pattern.substr(i, 2);
        if (pair == "%p" || pair == "%%") {
            result += pair == "%p" ? pid : "%";
            ++i;
        } else {
            result += pattern[i];
        }
    }
    return result;
}

// Where a fatal error's report may be, in the JVM's order: the file -XX:ErrorFile= names, else
// hs_err_pid<pid>.log in the current directory, else that name in the temporary folder.
std::vector<std::string> error_report_files()
{
    std::string pid = std::to_string(pal::process_id());
    std::string name = error_report_prefix + pid + error_report_suffix;
    std::string pattern = last_option_value(error_file_option);
    std::vector<std::string> files;
    if (!pattern.empty())
        files.push_back(with_process_id(pattern, pid));
    files.push_back(name);
    files.push_back(pal::in_temporary_folder(name));
    return files;
}

// `sentence` says how the JVM ended; `restarted`, where it is not empty, that the till started
// again by itself, right after it (the record's first line says so), and then no box is shown.
Ending ending(const Said& sentence, const Said& rest, Event event, const Said& restarted = Said())
{
    Said after = "." + (empty(restarted) ? Said() : " " + restarted);
    bool boxed = empty(restarted);
    Ending made{jvm_failure(sentence + after, rest, event, boxed), {}};
    for (const std::string& file : error_report_files())
        made.with_report.push_back(
            {file, jvm_failure(sentence + say(message::error_report, {file}) + after, rest, event, boxed)});
    return made;
}

// What is said of a crash outside the JVM's reach, for each restart (0: none), with %1 and %2
// still in it; and the failure they are filled into, with room for them made beforehand.
std::vector<Said> crash_sentences;
JvmFailure crash_failure;
const std::size_t filled_room = 2048;

// `length` bytes of `text` after `out`, as far as its room goes: nothing is allocated.
void put(std::string& out, const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length && out.size() + 2 < out.capacity(); ++i)
        out.push_back(text[i]);
}

// `pattern` with %1 as `code` and %2 as `module`, in `out`'s room.
void fill_in(std::string& out, const std::string& pattern, const char* code, const char* module)
{
    out.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == '1' || pattern[i + 1] == '2')) {
            const char* value = pattern[++i] == '1' ? code : module;
            put(out, value, std::strlen(value));
        } else {
            put(out, &pattern[i], 1);
        }
    }
}

void prepare_crash_endings(unsigned allowed)
{
    Said crashed = say(message::crashed_outside_jvm);
    crash_sentences.push_back(crashed + ".");
    for (unsigned count = 1; count <= allowed; ++count)
        crash_sentences.push_back(crashed + ". " +
                                  say(message::started_again, {std::to_string(count), std::to_string(allowed)}));
    crash_failure = jvm_failure(Said(), Said(), Event::fatal_error, false);
    for (std::string* text : {&crash_failure.line, &crash_failure.shown.sentence, &crash_failure.logged.sentence})
        text->reserve(filled_room);
}

// Two crashes at once (a driver's thread and a JVM thread) start one till and write one record:
// whichever comes second waits here for the first to end the process.
void begin_the_ending()
{
    while (ending_begun.test_and_set())
        pal::sleep_milliseconds(60 * 1000);
}

void crash_began()
{
    begin_the_ending();
    end_within(hook_seconds);
}

void crashed_outside_jvm(const char* code, const char* module)
{
    unsigned count = start_again_after_fatal_error();
    const Said& sentence = crash_sentences[count];
    fill_in(crash_failure.line, sentence.in[english], code, module);
    crash_failure.line.push_back('\n');
    fill_in(crash_failure.shown.sentence, sentence.in[box_language()], code, module);
    fill_in(crash_failure.logged.sentence, sentence.in[english], code, module);
    tell_jvm_failure(crash_failure);
    if (count > 0)
        pal::end_process(failed);
    end_within(end_seconds);
}

// The code point `code` in UTF-8.
std::string utf8_of(long code)
{
    std::string text;
    if (code < 0x80)
        return text.assign(1, static_cast<char>(code));
    const unsigned char lead[] = {0, 0xC0, 0xE0, 0xF0};
    int extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    text.push_back(static_cast<char>(lead[extra] | (code >> (6 * extra))));
    for (int i = extra - 1; i >= 0; --i)
        text.push_back(static_cast<char>(0x80 | ((code >> (6 * i)) & 0x3F)));
    return text;
}

bool tell_ending(const Ending& stage)
{
    for (const ReportAt& report_at : stage.with_report)
        if (pal::exists(report_at.file.c_str()))
            return tell_jvm_failure(report_at.failure);
    return tell_jvm_failure(stage.plain);
}

// After the hook: where the JVM's own end may stall out of a deadline's reach, the process ends
// here, unless the JVM is to write a memory dump, which takes what it takes.
void end_after_hook()
{
    if (!pal::jvm_end_outlasts_deadline)
        return end_within(end_seconds);
    if (!dump_wanted)
        pal::end_process(failed);
}

}  // namespace

int runtime_unusable(Unusable why, std::initializer_list<Said> values)
{
    Said sentence = say(message::cannot_start, {unusable_problem(why, values)});
    tell::failure(stderr, sentence.in[english] + "\n", told(sentence, Event::runtime_unusable));
    return failed;
}

int vm_not_created(jint code)
{
    Said what = say(message::vm_not_created, {std::to_string(code), say(jni_error_name(code))});
    if (tell_jvm_failure(jvm_failure(say(message::cannot_start, {what}), options_said, Event::vm_not_created)))
        tell::show_jvm_failure();
    return failed;
}

int application_failed(ApplicationFailure what, const std::string& exception)
{
    // The status texts are on standard output already; an exception the JVM has described on its
    // stream, which is all that a person there needs. A box for a damaged Brenmark.jar has the
    // launcher's sentence before the status texts, and how to get the JVM's own report last.
    Said sentence = say(message::main_threw);
    Said not_run = say(message::application_not_run) + "\n\n";
    if (what == ApplicationFailure::main_missing)
        sentence = not_run + say(message::no_main);
    else if (what == ApplicationFailure::class_missing)
        sentence = not_run + say(message::no_class) + "\n" + say(message::no_main);
    tell::Told said = told(sentence, Event::application_failed, exception);
    if (what != ApplicationFailure::main_threw) {
        said.shown += "\n\n" + report_said.in[box_language()];
        said.logged += "\n\n" + report_said.in[english];
    }
    std::FILE* stream = what == ApplicationFailure::main_threw ? stderr : stdout;
    tell::failure(stream, "", said);
    return failed;
}

int update_waits_for_restart()
{
    Said sentence = say(message::cannot_start, {say(message::update_waits)}) + ".";
    tell::failure(stderr, sentence.in[english] + "\n", told(sentence, Event::update_waits));
    return update_waits;
}

int already_running(unsigned long pid, bool lost)
{
    std::string line = say(message::already_running, {std::to_string(pid)}).in[english] + "\n";
    if (!lost) {
        std::fprintf(stderr, "%s", line.c_str());
        std::fflush(stderr);
        return running_already;
    }
    tell::failure(stderr, line, told(say(message::running_without_window, {std::to_string(pid)}),
                                     Event::running_without_window));
    return running_already;
}

void option_not_understood(const LauncherOption& option, const Message& instead)
{
    Said said = say(message::not_understood, {option.file, std::to_string(option.number), option.line, say(instead)});
    tell::warning(said.in[english] + "\n", told(said, Event::option_not_understood));
}

void characters_lost()
{
    for (const LostCharacter& lost : lost_characters) {
        char number[16];
        std::snprintf(number, sizeof number, "U+%04lX", static_cast<unsigned long>(lost.code));
        Said said = say(message::character_lost, {lost.file, std::to_string(lost.number), utf8_of(lost.code), number,
                                                  std::to_string(pal::jvm_code_page())});
        tell::warning(said.in[english] + "\n", told(said, Event::character_lost));
    }
}

int shutdown_overdue()
{
    Said said = say(message::shutdown_overdue);
    tell::warning(said.in[english] + "\n", told(said, Event::shutdown_overdue));
    tell::end_of_log(shutdown_took_too_long, said.in[english], true);
    return shutdown_took_too_long;
}

void tell_closed_for_update()
{
    Said said = say(message::closed_for_update);
    tell::notice(said.in[english] + "\n", told(said, Event::closed_for_update));
}

void tell_write_filter_exclusions(const std::vector<std::string>& commands)
{
    std::string lines;
    for (const auto& command : commands)
        lines += (lines.empty() ? "" : "\n") + command;
    Said said = say(message::write_filter_exclusions, {lines});
    tell::notice(said.in[english] + "\n", told(said, Event::write_filter_exclusions));
}

void prepare_endings()
{
    options_said = options_advice();
    report_said = say(pal::beside_executable(console_launcher) ? message::console_report : message::runtime_report);
    in_creation = ending(say(message::cannot_start, {say(message::ended_in_creation)}), options_said,
                         Event::vm_not_created);
    after_creation = ending(say(message::ended_after_creation), Said(), Event::fatal_error);
    prepare_restart();
    LauncherOption unclear = restart_line_not_understood();
    if (!unclear.line.empty())
        option_not_understood(unclear, message::no_restart);
    unsigned allowed = restarts_allowed();
    if (allowed)
        shell_launcher::find_out(tell_restart_left_to_shell);
    for (unsigned count = 1; count <= allowed; ++count)
        restarted.push_back(ending(say(message::ended_after_creation), Said(), Event::fatal_error,
                                   say(message::started_again, {std::to_string(count), std::to_string(allowed)})));
    prepare_crash_endings(allowed);
    dump_wanted = jvm_flag(dump_option, false);
    pal::on_crash_outside_jvm(crash_began, crashed_outside_jvm);
}

void jvm_is_created()
{
    jvm_created = 1;
}

void JNICALL jvm_ended()
{
    begin_the_ending();
    end_within(hook_seconds);
    // The new till first, then the record, which says whether it started. Where it did, the
    // process ends here: the JVM's own end runs every library's detach code, the crashed one's
    // among them, and may never finish while the new till waits for the folder.
    unsigned count = jvm_created ? start_again_after_fatal_error() : 0;
    bool boxed = tell_ending(!jvm_created ? in_creation : count > 0 ? restarted[count - 1] : after_creation);
    if (count > 0)
        pal::end_process(failed);
    // The hook's own work is done: a person reads the box for as long as it takes.
    pal::lift_deadline();
    if (boxed)
        tell::show_jvm_failure();
    end_after_hook();
}
