// TAVLAN POS launcher: starts the application's JVM inside this process and waits for it.
#include "options.h"
#include "pal.h"
#include "throwable_text.h"

#include <jni.h>

#include <cstdio>
#include <new>
#include <string>

namespace {

const char main_class[] = "TavlanPOS";
const char main_method[] = "main";
const char main_signature[] = "([Ljava/lang/String;)V";
const char string_class[] = "java/lang/String";
const char create_entry[] = "JNI_CreateJavaVM";

const char text_no_class[] = "Unable to find the requested class\n";
const char text_no_main[] = "main method not found";
const char text_done[] = "calisti";
const char text_cannot_start[] = "TavlanPOS cannot start: ";
const char text_main_threw[] = "TAVLAN POS stopped because of an error.";
const char text_runtime_report[] =
    "For the Java runtime's own report, run TavlanPOS.exe 2> report.txt "
    "from a command prompt in the installation folder.";

// One line on standard error; a message box, where one is shown, ends with `box_advice` too.
int fail(const std::string& problem, const std::string& box_advice = {})
{
    std::string text = text_cannot_start + problem;
    pal::report(stderr, text + "\n", box_advice.empty() ? "" : text + "\n\n" + box_advice);
    return 1;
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
        return std::string(" It was given the default options from memory, as ") + option_file_name +
               " could not be used.";
    std::string lines = suspicious_lines();
    return std::string(" Its options are the lines of ") + option_file_name +
           (lines.empty() ? "." : ": " + lines + ".");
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
    hJVM = pal::load_jvm(path, reason);
    if (!hJVM)
        return fail("the Java runtime " + path + " could not be loaded: " + reason);
    pCreateJavaVM = reinterpret_cast<JNI_createJavaVM*>(pal::find_symbol(hJVM, create_entry, reason));
    if (!pCreateJavaVM)
        return fail(path + " is not a Java runtime, it lacks " + create_entry + ": " + reason);
    jint result = pCreateJavaVM(jvm, reinterpret_cast<void**>(env), vm_args);
    if (result != JNI_OK)
        return fail("the Java VM could not be created (" + std::to_string(result) + ", " +
                        jni_error_name(result) + ")." + options_advice(),
                    text_runtime_report);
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
    JavaVMInitArgs vm_args;
    vm_args.version = JNI_VERSION_10;
    vm_args.nOptions = options_size;
    vm_args.options = options;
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
