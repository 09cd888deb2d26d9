// TAVLAN POS launcher: starts the application's JVM inside this process and waits for it.
#include "messages.h"
#include "options.h"
#include "pal.h"
#include "throwable_text.h"

#include <jni.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

const char main_class[] = "TavlanPOS";
const char main_method[] = "main";
const char main_signature[] = "([Ljava/lang/String;)V";
const char string_class[] = "java/lang/String";
const char create_entry[] = "JNI_CreateJavaVM";
// The JVM calls the function of this option before it ends the process on its own: on a fatal
// error, or when it gives up during its creation.
const char abort_hook_option[] = "abort";
const char error_report_prefix[] = "hs_err_pid";
const char error_report_suffix[] = ".log";
// The option that names the file of the JVM's error report, where %p is the process id.
const char error_file_option[] = "-XX:ErrorFile=";

// The status texts on standard output, the same in every language.
const char text_no_class[] = "Unable to find the requested class\n";
const char text_no_main[] = "main method not found";
const char text_done[] = "calisti";

// The language of the message boxes, the user's where the launcher speaks it. Standard error
// always gets English.
Language box_language = english;

// What a message box shows and the log keeps of a failure: `sentence` says in a given language
// what went wrong, followed by `details` that need no translation.
template <typename Sentence> pal::Told told(Sentence sentence, pal::Event event, const std::string& details = {})
{
    auto with_details = [&](Language language) {
        return details.empty() ? sentence(language) : sentence(language) + "\n\n" + details;
    };
    return {with_details(box_language), with_details(english), event};
}

// A failure that the launcher sees before the JVM exists: one line on standard error, a message
// box where nobody sees it, an event. `problem` says what went wrong in a given language.
template <typename Problem> int fail(Problem problem)
{
    auto sentence = [&](Language language) { return say(message::cannot_start, language, {problem(language)}); };
    pal::report(stderr, sentence(english) + "\n", told(sentence, pal::Event::runtime_unusable));
    return 1;
}

// The line on standard error of a failure on the JVM's side; a message box shows the JVM's own
// words between `sentence` and `rest`.
std::string jvm_failure_line(const std::string& sentence, const std::string& rest)
{
    return sentence + (rest.empty() ? "" : " " + rest) + "\n";
}

std::string jni_error_name(jint code, Language language)
{
    switch (code) {
    case JNI_ERR: return say(message::jni_err, language);
    case JNI_EDETACHED: return say(message::jni_edetached, language);
    case JNI_EVERSION: return say(message::jni_eversion, language);
    case JNI_ENOMEM: return say(message::jni_enomem, language);
    case JNI_EEXIST: return say(message::jni_eexist, language);
    case JNI_EINVAL: return say(message::jni_einval, language);
    default: return say(message::jni_unknown, language);
    }
}

// Describes and clears a pending exception; true if there was one. Where `kept` is given, it
// gets a reference to the exception, for telling it beyond the JVM's stream.
bool describe_exception(JNIEnv* env, jthrowable* kept = nullptr)
{
    if (!env->ExceptionCheck())
        return false;
    if (kept)
        *kept = env->ExceptionOccurred();
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

// The description of an exception that describe_exception kept, which is released; or nothing.
std::string exception_text(JNIEnv* env, jthrowable kept)
{
    if (!kept)
        return {};
    std::string description = describe_throwable(env, kept);
    env->DeleteLocalRef(kept);
    return description;
}

// Where the JVM refused its options, the likely culprits, which the JVM names only on its stream.
std::string options_advice(Language language)
{
    if (defaults_from_memory)
        return say(message::options_from_memory, language, {option_file_name});
    std::string lines = suspicious_lines(language);
    if (lines.empty())
        return say(message::options_are_lines, language, {option_file_name});
    return say(message::options_are_these_lines, language, {option_file_name, lines});
}

// A failure on the JVM's side as standard error says it, a message box shows it and the log
// keeps it.
struct JvmFailure {
    std::string text;
    pal::JvmTold shown, logged;
    pal::Event event;
};

// `sentence` and `rest` say in a given language what went wrong and what may have caused it.
template <typename Sentence, typename Rest> JvmFailure jvm_failure(Sentence sentence, Rest rest, pal::Event event)
{
    auto in = [&](Language language) {
        return pal::JvmTold{sentence(language), rest(language), say(message::runtime_report, language)};
    };
    return {jvm_failure_line(sentence(english), rest(english)), in(box_language), in(english), event};
}

void report(const JvmFailure& failure)
{
    pal::report_jvm_failure(failure.text, failure.shown, failure.logged, failure.event);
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
volatile std::sig_atomic_t jvm_created = 0;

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

// `sentence` says in a given language how the JVM ended.
template <typename Sentence, typename Rest> Ending ending(Sentence sentence, Rest rest, pal::Event event)
{
    Ending made{jvm_failure([&](Language language) { return sentence(language) + "."; }, rest, event), {}};
    for (const std::string& file : error_report_files()) {
        auto with_report = [&](Language language) {
            return sentence(language) + say(message::error_report, language, {file}) + ".";
        };
        made.with_report.push_back({file, jvm_failure(with_report, rest, event)});
    }
    return made;
}

void prepare_endings()
{
    // Once for each language: the option file may be long, and every text in creation ends with it.
    std::string advice[language_count];
    for (int language = 0; language < language_count; ++language)
        advice[language] = options_advice(static_cast<Language>(language));
    in_creation = ending(
        [](Language language) {
            return say(message::cannot_start, language, {say(message::ended_in_creation, language)});
        },
        [&advice](Language language) { return advice[language]; }, pal::Event::vm_not_created);
    after_creation = ending([](Language language) { return say(message::ended_after_creation, language); },
                            [](Language) { return std::string(); }, pal::Event::fatal_error);
}

void JNICALL jvm_aborts()
{
    const Ending& stage = jvm_created ? after_creation : in_creation;
    for (const ReportAt& report_at : stage.with_report)
        if (pal::exists(report_at.file.c_str()))
            return report(report_at.failure);
    report(stage.plain);
}

void print(const char* text)
{
    std::printf("%s", text);
    std::fflush(stdout);
}

}  // namespace

// As jni.h declares the export: the environment comes back through a void**.
typedef jint JNICALL JNI_createJavaVM(JavaVM** pvm, void** penv, void* args);

JNI_createJavaVM* pCreateJavaVM = nullptr;
void* hJVM = nullptr;

namespace {

// Loads the runtime and creates the JVM; on failure nothing of the JVM is touched again.
int create_jvm(JavaVM** jvm, JNIEnv** env, JavaVMInitArgs* vm_args)
{
    std::string path, reason;
    pal::capture_unseen_streams();
    pal::prepare_event_log();
    hJVM = pal::load_jvm(path, reason);
    if (!hJVM) {
        std::string folder = pal::runtime_folder_beside_executable();
        return fail([&](Language language) {
            std::string problem = say(message::runtime_not_loaded, language, {path, reason});
            return folder.empty() ? problem
                                  : problem + ". " + say(message::runtime_beside_launcher, language, {folder});
        });
    }
    pCreateJavaVM = reinterpret_cast<JNI_createJavaVM*>(pal::find_symbol(hJVM, create_entry, reason));
    if (!pCreateJavaVM)
        return fail([&](Language language) {
            return say(message::not_a_runtime, language, {path, create_entry, reason});
        });
    jint result = pCreateJavaVM(jvm, reinterpret_cast<void**>(env), vm_args);
    if (result != JNI_OK) {
        report(jvm_failure(
            [result](Language language) {
                return say(message::cannot_start, language,
                           {say(message::vm_not_created, language,
                                {std::to_string(result), jni_error_name(result, language)})});
            },
            options_advice, pal::Event::vm_not_created));
        return 1;
    }
    jvm_created = 1;
    return 0;
}

// Runs TavlanPOS.main with no arguments; 0 when it returned normally.
int run_main(JNIEnv* env)
{
    jclass cls = env->FindClass(main_class);
    jthrowable missing = nullptr;
    describe_exception(env, !cls && pal::tells_beyond_streams() ? &missing : nullptr);
    jmethodID mid = nullptr;
    if (cls)
        mid = env->GetStaticMethodID(cls, main_method, main_signature);
    if (!mid) {
        std::string text = std::string(cls ? "" : text_no_class) + text_no_main;
        auto sentence = [cls](Language language) {
            return (cls ? "" : say(message::no_class, language) + "\n") + say(message::no_main, language);
        };
        print(text.c_str());  // before the JVM is asked for more, which may fail
        pal::report(stdout, "", told(sentence, pal::Event::application_failed, exception_text(env, missing)));
        return 1;
    }
    jclass classString = env->FindClass(string_class);
    jobjectArray argsToJava = env->NewObjectArray(0, classString, nullptr);
    // The variadic entry itself: the C++ wrapper would go through CallStaticVoidMethodV.
    env->functions->CallStaticVoidMethod(env, cls, mid, argsToJava);
    jthrowable thrown = nullptr;
    bool threw = describe_exception(env, pal::tells_beyond_streams() ? &thrown : nullptr);
    print(text_done);
    if (!threw)
        return 0;
    // The JVM has described it on its stream, which is all that a person there needs.
    auto sentence = [](Language language) { return say(message::main_threw, language); };
    pal::report(stderr, "", told(sentence, pal::Event::application_failed, exception_text(env, thrown)));
    return 1;
}

}  // namespace

int main()
{
    box_language = pal::user_language();
    JavaVMOption* options;
    try {
        options = getOptions();
    } catch (const std::bad_alloc&) {
        return fail([](Language language) {
            return say(message::no_memory_for_options, language, {option_file_name});
        });
    }
    // The file's options, then the hook.
    std::vector<JavaVMOption> all_options(options, options + options_size);
    all_options.push_back({const_cast<char*>(abort_hook_option), reinterpret_cast<void*>(&jvm_aborts)});
    prepare_endings();
    JavaVMInitArgs vm_args;
    vm_args.version = JNI_VERSION_10;
    vm_args.nOptions = static_cast<jint>(all_options.size());
    vm_args.options = all_options.data();
    vm_args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* jvm = nullptr;
    JNIEnv* env = nullptr;
    int status = create_jvm(&jvm, &env, &vm_args);
    delete[] options;
    if (status != 0)
        return status;
    status = run_main(env);
    jvm->DestroyJavaVM();
    return status;
}
