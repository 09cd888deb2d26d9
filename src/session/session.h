// The till ends cleanly when the user's session ends (a logoff, a shutdown, an installer that
// closes it): the application's shutdown hooks run, as when the JVM gets SIGTERM.
#pragma once

#include <jni.h>

// From just before the JVM is created to the process's end: hears of the session's end where the
// system tells a program of it through its windows (Windows); nothing where the JVM hears of it
// itself (Linux: SIGTERM, SIGHUP).
void watch_session_end();

// The JVM runs the application from now: a session's end, or the console window closed, asks it
// to exit. Where the restart is on, adds the launcher's shutdown hook before anything of the
// application runs: a fatal error from the moment the application's shutdown begins starts nothing.
void application_started(JavaVM* jvm, JNIEnv* env);

// The JVM is about to end the process after System.exit or a signal, with `status`: the function
// of the JNI hook "exit". A fatal error from now on starts nothing; the log says how it ended.
void JNICALL application_exits(jint status);

// DestroyJavaVM has returned: a session's end waits for the launcher's own end, and a fatal error
// starts nothing.
void application_finished();
