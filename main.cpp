// TAVLAN POS launcher: starts the application's JVM inside this process and waits for it.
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

const char text_no_class[] = "Unable to find the requested class\n";
const char text_no_main[] = "main method not found";
const char text_done[] = "calisti";
const char text_cannot_start[] = "TavlanPOS cannot start: ";
const char text_main_threw[] = "TAVLAN POS stopped because of an error.";
const char text_ended_in_creation[] = "the Java VM ended the process while it was being created";
const char text_ended_after_creation[] = "TAVLAN POS stopped: the Java VM ended the process after a fatal error";
const char text_its_report[] = "; its error report is ";
const char text_runtime_report[] =
    "For the Java runtime's own report, run TavlanPOS.exe 2> report.txt "
    "from a command prompt in the installation folder.";

// One line on standard error, or in a message box where nobody sees it.
int fail(const std::string& problem)
{
    pal::report(stderr, text_cannot_start + problem + "\n");
    return 1;
}

// The line on standard error of a failure on the JVM's side; a message box shows the JVM's own
// words between `sentence` and `rest`.
std::string jvm_failure_line(const std::string& sentence, const std::string& rest)
{
    return sentence + (rest.empty() ? "" : " " + rest) + "\n";
}

const char* jni_error_name(jint code)
{
    switch (code) {
    case JNI_ERR: return "JNI_ERR: unknown error";
    case JNI_EDETACHED: return "JNI_EDETACHED: thread detached from the VM";
    case JNI_EVERSION: return "JNI_EVERSION: the runtime lacks JNI 10 and needs Java 10 or later";
    case JNI_ENOMEM: return "JNI_ENOMEM: not enough memory";
    case JNI_EEXIST: return "JNI_EEXIST: a VM already exists";
    case JNI_EINVAL: return "JNI_EINVAL: invalid arguments";
    default: return "unknown JNI error";
    }
}

// Describes and clears a pending exception; true if there was one. Where `kept` is given, it
// gets a reference to the exception, for telling a person who cannot see the JVM's stream.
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

// `text`, then the description of an exception that describe_exception kept, which is released.
std::string with_exception(const std::string& text, JNIEnv* env, jthrowable kept)
{
    if (!kept)
        return text;
    std::string description = describe_throwable(env, kept);
    env->DeleteLocalRef(kept);
    return description.empty() ? text : text + "\n\n" + description;
}

// Where the JVM refused its options, the likely culprits, which the JVM names only on its stream.
std::string options_advice()
{
    if (defaults_from_memory)
        return std::string("It was given the default options from memory, as ") + option_file_name +
               " could not be used.";
    std::string lines = suspicious_lines();
    return std::string("Its options are the lines of ") + option_file_name +
           (lines.empty() ? "." : ": " + lines + ".");
}

// What the abort hook says at one stage, made beforehand: the hook runs inside a signal handler
// or the JVM's error handling, where nothing may be allocated.
struct Ending {
    std::string text, sentence, text_with_report, sentence_with_report, rest;
};
Ending in_creation, after_creation;
std::string error_report;  // where a fatal error of the JVM leaves its report
volatile std::sig_atomic_t jvm_created = 0;

Ending ending(const std::string& sentence, const std::string& rest)
{
    std::string with_report = sentence + text_its_report + error_report + ".";
    return {jvm_failure_line(sentence + ".", rest), sentence + ".", jvm_failure_line(with_report, rest),
            with_report, rest};
}

void prepare_endings()
{
    error_report = error_report_prefix + std::to_string(pal::process_id()) + error_report_suffix;
    in_creation = ending(text_cannot_start + std::string(text_ended_in_creation), options_advice());
    after_creation = ending(text_ended_after_creation, "");
}

void JNICALL jvm_aborts()
{
    const Ending& stage = jvm_created ? after_creation : in_creation;
    bool reported = pal::exists(error_report.c_str());
    pal::report_jvm_failure(reported ? stage.text_with_report : stage.text,
                            reported ? stage.sentence_with_report : stage.sentence, stage.rest, text_runtime_report);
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
    hJVM = pal::load_jvm(path, reason);
    if (!hJVM)
        return fail("the Java runtime " + path + " could not be loaded: " + reason);
    pCreateJavaVM = reinterpret_cast<JNI_createJavaVM*>(pal::find_symbol(hJVM, create_entry, reason));
    if (!pCreateJavaVM)
        return fail(path + " is not a Java runtime, it lacks " + create_entry + ": " + reason);
    jint result = pCreateJavaVM(jvm, reinterpret_cast<void**>(env), vm_args);
    if (result != JNI_OK) {
        std::string sentence = text_cannot_start + std::string("the Java VM could not be created (") +
                               std::to_string(result) + ", " + jni_error_name(result) + ").";
        std::string rest = options_advice();
        pal::report_jvm_failure(jvm_failure_line(sentence, rest), sentence, rest, text_runtime_report);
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
    describe_exception(env, !cls && pal::unseen(stdout) ? &missing : nullptr);
    jmethodID mid = nullptr;
    if (cls)
        mid = env->GetStaticMethodID(cls, main_method, main_signature);
    if (!mid) {
        std::string text = std::string(cls ? "" : text_no_class) + text_no_main;
        pal::report(stdout, text, with_exception(text, env, missing));
        return 1;
    }
    jclass classString = env->FindClass(string_class);
    jobjectArray argsToJava = env->NewObjectArray(0, classString, nullptr);
    // The variadic entry itself: the C++ wrapper would go through CallStaticVoidMethodV.
    env->functions->CallStaticVoidMethod(env, cls, mid, argsToJava);
    jthrowable thrown = nullptr;
    bool threw = describe_exception(env, pal::unseen(stderr) ? &thrown : nullptr);
    print(text_done);
    if (!threw)
        return 0;
    // The JVM has described it on its stream, which is all that a person there needs.
    pal::report(stderr, "", with_exception(text_main_threw, env, thrown));
    return 1;
}

}  // namespace

int main()
{
    JavaVMOption* options;
    try {
        options = getOptions();
    } catch (const std::bad_alloc&) {
        return fail(std::string("there is not enough memory to read ") + option_file_name);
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
