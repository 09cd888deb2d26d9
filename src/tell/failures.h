// The wording of every kind of failed start: what standard error, the message box and the
// Application log say of it, in every language, made once. Each kind's function tells it through
// tell.h and gives the exit status.
#pragma once

#include "launch/options.h"
#include "words/messages.h"

#include <jni.h>

#include <initializer_list>
#include <string>
#include <vector>

// Why the Java runtime cannot be used, with the values its sentence names.
enum class Unusable {
    not_loaded,              // the library's path, the system's reason
    lacks_entry,             // the library's path, the entry's name, the system's reason
    no_memory_for_options,   // none
    options_unreadable,      // the option file's name, the system's reason
};
int runtime_unusable(Unusable why, std::initializer_list<Said> values = {});

// JNI_CreateJavaVM gave `code`. Needs prepare_endings first: it names the options.
int vm_not_created(jint code);

// What kept the application from running, or ended it; `exception` is its description, or empty.
enum class ApplicationFailure { class_missing, main_missing, main_threw };
int application_failed(ApplicationFailure what, const std::string& exception);

// Windows replaces a file of the application folder only at its next restart: the till must not
// run the half-updated folder.
int update_waits_for_restart();

// Another start holds the folder: process `pid`. One line on standard error; where that start
// has shown no window for longer than a start takes (`lost`), also a box and an event.
int already_running(unsigned long pid, bool lost);

// A launcher's own option line whose value it cannot read: a warning that names it and says what
// the launcher does instead.
void option_not_understood(const LauncherOption& option, const Message& instead);

// Each character of a UTF-8 option file that the JVM cannot get in its code page: a warning.
void characters_lost();

// The application's shutdown hooks did not finish in the time the session's end allows: a warning
// (no box: the session is ending); gives the status the launcher then ends the process with.
int shutdown_overdue();

// The till's package asks it to close before it replaces the files: said on standard error (the
// log) and in the Application log as information.
void tell_closed_for_update();

// The write filter would throw the launcher's folders away: information, with the `commands` that
// keep them.
void tell_write_filter_exclusions(const std::vector<std::string>& commands);

// Makes, before the JVM exists, everything that jvm_ended says: it runs where nothing may be
// allocated. Reads the option file's lines, so it follows getOptions.
void prepare_endings();

// From now on, an end of the JVM's own is a fatal error, no longer a failed creation.
void jvm_is_created();

// The JVM ended the process: the function of the JNI hook "abort". The JVM decides the status.
void JNICALL jvm_ended();
