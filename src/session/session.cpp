// The session's end, told to the application as the JVM tells it SIGTERM: System.exit(143) on a
// thread of the launcher's, so that the application's shutdown hooks run. Windows ends a program
// once its windows have answered, and JavaFX's windows answer without doing anything. The console
// twin's window closed is told the same way.
#include "session/session.h"

#include "cache/class_data_cache.h"
#include "instance/instance.h"
#include "pal/pal.h"
#include "pal/product.h"
#include "restart/restart.h"
#include "tell/failures.h"
#include "tell/tell.h"
#include "update/handover.h"
#include "words/messages.h"

#include "closing_class.h"

#include <atomic>
#include <string>

namespace {

const char system_class[] = "java/lang/System";
const char exit_method[] = "exit";
const char exit_signature[] = "(I)V";
// The launcher's shutdown hook: its class, its native method and what adds it.
const char closing_class_name[] = "tavlan/launcher/Closing";
const char closing_method[] = "closing";
const char closing_install[] = "install";
const char no_arguments[] = "()V";
// What java.exe ends with on the same end: 128 and SIGTERM's 15.
const jint terminated_status = 143;
// How often a close request that came while the JVM was being created looks whether it runs.
const unsigned long starting_step_milliseconds = 100;
// Windows ends a console process five seconds after its console window was closed.
const unsigned long console_close_milliseconds = 4500;
// What the log's last line says of an end that the launcher asked for.
const char session_ended[] = "the user's session ended", console_closed[] = "the console window was closed",
           closed_for_update[] = "closed for an update";

enum class Stage { not_created, running, finished };

struct Application {
    std::atomic<Stage> stage{Stage::not_created};
    JavaVM* jvm = nullptr;  // set before stage becomes running
    // Why the launcher asked the application to exit, where it did: an end, not a failure.
    std::atomic<const char*> asked{nullptr};
};
Application application;

// System.exit(143) on a daemon thread, which DestroyJavaVM does not wait for. It returns only
// where the JVM refused it; where the JVM is ending already, it waits there for it.
void exit_application()
{
    JNIEnv* env = nullptr;
    JavaVMAttachArgs attach = {JNI_VERSION_10, const_cast<char*>(TAVLAN_PRODUCT " session end"), nullptr};
    if (application.jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &attach) != JNI_OK)
        return;
    jclass system = env->FindClass(system_class);
    jmethodID exit = system ? env->GetStaticMethodID(system, exit_method, exit_signature) : nullptr;
    if (exit)
        env->functions->CallStaticVoidMethod(env, system, exit, terminated_status);
    if (env->ExceptionCheck())
        env->ExceptionClear();
    application.jvm->DetachCurrentThread();
}

// The launcher's shutdown hook runs: the application's shutdown has begun, and no fatal error
// from now on brings back the till that is closing.
void JNICALL application_closing(JNIEnv*, jclass)
{
    restart_disarm();
}

// Where the JVM does not take the hook, the exit hook alone tells of the end, as before it.
void add_closing_hook(JNIEnv* env)
{
    jclass hook = env->DefineClass(closing_class_name, nullptr, reinterpret_cast<const jbyte*>(closing_class),
                                   static_cast<jsize>(closing_class_size));
    JNINativeMethod native = {const_cast<char*>(closing_method), const_cast<char*>(no_arguments),
                              reinterpret_cast<void*>(&application_closing)};
    jmethodID install = hook && env->RegisterNatives(hook, &native, 1) == JNI_OK
                            ? env->GetStaticMethodID(hook, closing_install, no_arguments)
                            : nullptr;
    if (install)
        env->functions->CallStaticVoidMethod(env, hook, install);
    if (env->ExceptionCheck())
        env->ExceptionClear();
    if (hook)
        env->DeleteLocalRef(hook);
}

// On the thread that hears of the end; the system may end the process once this returns.
void session_ending()
{
    stop_making_class_data_cache();
    tell::close_splash();
    restart_disarm();
    if (application.stage == Stage::not_created)
        return;  // nothing of the application has run
    pal::hold_session_end(say(message::closing).in[pal::user_language()]);
    application.asked = session_ended;
    if (application.stage == Stage::running)
        pal::start_thread(exit_application);
    pal::wait_out_session_end(till_shutdown_milliseconds);
    pal::end_process(shutdown_overdue());
}

// The till's package is about to replace its files: as the session's end, but that the till says
// why, and that nothing holds up a session's end meanwhile.
void closing_for_update()
{
    stop_making_class_data_cache();
    restart_disarm();
    // A till still creating its JVM closes once it runs, within the package's wait.
    for (unsigned long waited = 0; application.stage == Stage::not_created && waited < till_shutdown_milliseconds;
         waited += starting_step_milliseconds)
        pal::wait_out_session_end(starting_step_milliseconds);
    tell::close_splash();
    if (application.stage != Stage::running)
        return;  // ending already, or its JVM never came
    tell_closed_for_update();
    application.asked = closed_for_update;
    pal::start_thread(exit_application);
    pal::wait_out_session_end(till_shutdown_milliseconds);
    pal::end_process(shutdown_overdue());
}

// The console window is closed: as the session's end, within the time the system gives, after
// which it ends the process itself.
void console_closing()
{
    stop_making_class_data_cache();
    restart_disarm();
    if (application.stage != Stage::running)
        return;
    application.asked = console_closed;
    pal::start_thread(exit_application);
    pal::sleep_milliseconds(console_close_milliseconds);
}

}  // namespace

void watch_session_end()
{
    pal::on_session_end(restart_pause, restart_resume, session_ending, closing_for_update);
}

void application_started(JavaVM* jvm, JNIEnv* env)
{
    // The hook serves the restart alone: without its line, the JVM gets nothing of the launcher's
    // before the application's class.
    if (restarts_allowed())
        add_closing_hook(env);
    application.jvm = jvm;
    application.stage = Stage::running;
    // After the JVM's own handler, so that this one is asked first.
    pal::on_console_close(console_closing);
}

void JNICALL application_exits(jint status)
{
    restart_disarm();
    const char* asked = application.asked;
    instance_exiting();  // a start meanwhile waits for the folder, not for this till's window
    keep_class_data_cache(asked == nullptr);  // the JVM has recorded or made it before this hook
    std::string how = "System.exit(" + std::to_string(status) + ")";
    tell::end_of_log(status, asked ? std::string(asked) + ": " + how : how, asked != nullptr);
}

void application_finished()
{
    restart_disarm();
    application.stage = Stage::finished;  // before the making, which a session's end then stops
    instance_exiting();
    keep_class_data_cache(application.asked == nullptr);
}
