// TAVLAN POS launcher: starts the application's JVM inside this process and waits for it.
#include "cache/class_data_cache.h"
#include "instance/instance.h"
#include "kiosk/write_filter.h"
#include "launch/options.h"
#include "launch/runtime_release.h"
#include "launch/secrets.h"
#include "launch/stream_charsets.h"
#include "launch/throwable_text.h"
#include "pal/pal.h"
#include "restart/restart.h"
#include "session/session.h"
#include "tell/failures.h"
#include "tell/tell.h"

#include <jni.h>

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
// And this one's before it ends the process after System.exit or a signal, with the status.
const char exit_hook_option[] = "exit";
// "-Dtavlan.log=false" turns a windowed start's log off; the JVM gets the line as it stands.
const char log_option[] = "-Dtavlan.log=";
const char log_off[] = "false", log_on[] = "true";

// The status texts on standard output, the same in every language.
const char text_no_class[] = "Unable to find the requested class\n";
const char text_no_main[] = "main method not found";
const char text_done[] = "calisti";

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

// What a windowed start's log begins with: the option files, every option as the JVM gets it but
// the hooks, none with a secret in it, and the charsets the JVM's streams write in.
tell::LogStart log_start(const std::vector<JavaVMOption>& options, const LauncherOption& log_setting)
{
    StreamCharsets charsets = stream_charsets(runtime_version(runtime_release()));
    tell::LogStart log{log_setting.value != log_off, option_files_read(), {}, charsets.out, charsets.err};
    for (const JavaVMOption& option : options)
        log.options.push_back(without_secrets(pal::text_of_jvm(option.optionString)));
    return log;
}

// `lines` among the JVM's options after the option files'; the strings are the caller's, kept
// until the JVM is created.
void add_after_the_files(std::vector<JavaVMOption>& all, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        all.push_back({const_cast<char*>(line.c_str()), nullptr});
}

void print(const char* text)
{
    std::printf("%s", text);
    std::fflush(stdout);
}

}  // namespace

// As jni.h declares the export: the environment comes back through a void**.
typedef jint JNICALL JNI_createJavaVM(JavaVM** pvm, void** penv, void* args);

// Outside the anonymous namespace, as options_size is: with external linkage their symbols are
// the plain names hJVM and pCreateJavaVM, which a debugger or nm finds in the unstripped build.
JNI_createJavaVM* pCreateJavaVM = nullptr;
void* hJVM = nullptr;

namespace {

// Loads the runtime and creates the JVM; on failure nothing of the JVM is touched again.
int create_jvm(JavaVM** jvm, JNIEnv** env, JavaVMInitArgs* vm_args)
{
    std::string path, reason;
    tell::prepare_event_log();
    hJVM = pal::load_jvm(path, reason);
    if (!hJVM)
        return runtime_unusable(Unusable::not_loaded, {path, reason});
    pCreateJavaVM = reinterpret_cast<JNI_createJavaVM*>(pal::find_symbol(hJVM, create_entry, reason));
    if (!pCreateJavaVM)
        return runtime_unusable(Unusable::lacks_entry, {path, create_entry, reason});
    // Not before: the runtime's libraries and the splash's would wait for each other in the loader.
    tell::show_splash();
    watch_session_end();
    jint result = pCreateJavaVM(jvm, reinterpret_cast<void**>(env), vm_args);
    if (result != JNI_OK)
        return vm_not_created(result);
    jvm_is_created();
    application_started(*jvm, *env);
    instance_running();
    return 0;
}

// Runs TavlanPOS.main with no arguments; 0 when it returned normally.
int run_main(JNIEnv* env)
{
    jclass cls = env->FindClass(main_class);
    jthrowable missing = nullptr;
    describe_exception(env, !cls && tell::beyond_streams() ? &missing : nullptr);
    jmethodID mid = nullptr;
    if (cls)
        mid = env->GetStaticMethodID(cls, main_method, main_signature);
    if (!mid) {
        print((std::string(cls ? "" : text_no_class) + text_no_main).c_str());  // before the JVM is asked for more
        return application_failed(cls ? ApplicationFailure::main_missing : ApplicationFailure::class_missing,
                                  exception_text(env, missing));
    }
    jclass classString = env->FindClass(string_class);
    jobjectArray argsToJava = env->NewObjectArray(0, classString, nullptr);
    main_is_called();
    // The variadic entry itself: the C++ wrapper would go through CallStaticVoidMethodV.
    env->functions->CallStaticVoidMethod(env, cls, mid, argsToJava);
    jthrowable thrown = nullptr;
    bool threw = describe_exception(env, tell::beyond_streams() ? &thrown : nullptr);
    print(text_done);
    if (!threw)
        return 0;
    return application_failed(ApplicationFailure::main_threw, exception_text(env, thrown));
}

// The folders of this user's that a start writes in and that are worth keeping across a restart
// of Windows: asked for only where a write filter may throw them away.
std::vector<std::string> kept_folders()
{
    return {pal::cache_folder(), tell::log_folder()};
}

}  // namespace

int main()
{
    if (class_data_cache_maker_asked()) {  // started by a till that has ended, to make its AOT cache
        watch_session_end();  // which stops the making, and leaves nothing
        return make_class_data_cache_as_asked();
    }
    JavaVMOption* options;
    try {
        options = getOptions();
    } catch (const std::bad_alloc&) {
        return runtime_unusable(Unusable::no_memory_for_options);
    } catch (const UnreadableOptions& unreadable) {
        return runtime_unusable(Unusable::options_unreadable, {unreadable.file, unreadable.reason});
    }
    if (int status = claim_this_folder()) {
        delete[] options;
        return status;
    }
    // The file's options, the class-data cache's, then the hooks.
    std::vector<JavaVMOption> all_options(options, options + options_size);
    std::vector<std::string> cache = class_data_cache_options(all_options);
    add_after_the_files(all_options, cache);
    // Before the runtime loads, whose C library takes the process's standard handles then.
    LauncherOption log_setting = launcher_option(log_option);
    tell::capture_unseen_streams(log_start(all_options, log_setting));
    all_options.push_back({const_cast<char*>(exit_hook_option), reinterpret_cast<void*>(&application_exits)});
    all_options.push_back({const_cast<char*>(abort_hook_option), reinterpret_cast<void*>(&jvm_ended)});
    tell_option_file_warnings();
    if (!log_setting.line.empty() && log_setting.value != log_off && log_setting.value != log_on)
        option_not_understood(log_setting, message::log_stays_on);  // in the log it did not turn off
    tell_unclear_instance_option();
    characters_lost();
    tell_class_data_cache_findings();
    write_filter::find_out(kept_folders, tell_write_filter_exclusions);
    prepare_endings();
    JavaVMInitArgs vm_args;
    vm_args.version = JNI_VERSION_10;
    vm_args.nOptions = static_cast<jint>(all_options.size());
    vm_args.options = all_options.data();
    vm_args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* jvm = nullptr;
    JNIEnv* env = nullptr;
    // After the capture: the registry's library may load a C library, which takes the standard
    // handles as it loads.
    bool half_updated = pal::update_waits_for_restart(pal::resolved_folder());
    int status = half_updated ? update_waits_for_restart() : create_jvm(&jvm, &env, &vm_args);
    delete[] options;
    if (status == 0) {
        status = run_main(env);
        jvm->DestroyJavaVM();
        application_finished();
    }
    tell::close_splash();
    instance_exiting();
    tell::end_of_log(status);
    return status;
}
