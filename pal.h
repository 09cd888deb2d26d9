// What differs between the systems the launcher runs on. One pal_*.cpp per system implements it.
#pragma once

#include "messages.h"

#include <cstdio>
#include <string>

namespace pal {

// Loads the JVM library of the runtime in the current directory. `path` gets the full path tried;
// on failure the result is null and `reason` gets the system's words for it.
void* load_jvm(std::string& path, std::string& reason);

// The exported function `name` of `library`, or null with the system's reason.
void* find_symbol(void* library, const char* name, std::string& reason);

enum class Creation { created, exists, failed };

// Makes `name` appear with all of `text` (line ends in the system's text form) or not at all, and
// only where nothing exists by that name: the text goes to a file of its own in the same folder,
// is flushed to the disk and then takes the name. On failure `reason` gets the system's words.
Creation create_new_file(const char* name, const std::string& text, std::string& reason);

// True where report() tells a failure beyond the launcher's streams, so that what only the JVM's
// stream shows (an exception) is worth reading for it: on Windows, whose Application log keeps
// every failed start. Never on Linux, where standard error is the one place.
bool tells_beyond_streams();

// The kinds of failed start, each with its ID in the Windows Application log.
enum class Event { runtime_unusable = 1, vm_not_created = 2, application_failed = 3, fatal_error = 4 };

// A failure as a message box shows it, in the user's language, and as the log keeps it, in English.
struct Told {
    std::string shown, logged;
    Event event;
};

// Puts a failure where a person can see it: `text` on `stream`; on Windows, `told.shown` in a
// message box titled "TAVLAN POS" where nobody sees that stream, and `told.logged` in the
// Application log in any case.
void report(std::FILE* stream, const std::string& text, const Told& told);

// From here on, standard output and error that nobody sees go to a pipe of the launcher's, which
// a thread drains into a small buffer of the most recent output, so that a message box can show
// the JVM's own words. Called before the runtime loads: its C library takes its streams from the
// process's standard handles then. Changes nothing where the streams are seen, nor on Linux.
void capture_unseen_streams();

// Loads, before the JVM exists, what the Application log needs: the JVM's abort hook may write to
// it where nothing should be loaded. Nothing on Linux.
void prepare_event_log();

// A failure on the JVM's side as a person is told it: `sentence`, the JVM's most recent words and
// `rest` or, where the JVM said nothing that was kept, `sentence`, `rest` and `advice`.
struct JvmTold {
    std::string sentence, rest, advice;
};

// A failure on the JVM's side. `text` goes to standard error; on Windows, `shown` to a message box
// where that is unseen, and `logged` to the Application log. Allocates nothing and takes no lock
// of the C library's streams: the JVM's abort hook calls it inside a signal handler or its own
// error handling.
void report_jvm_failure(const std::string& text, const JvmTold& shown, const JvmTold& logged, Event event);

// True where something has the name `path` (UTF-8); safe inside a signal handler.
bool exists(const char* path);

// The full path of `name` in the temporary folder where the JVM puts what it cannot put in the
// current directory.
std::string in_temporary_folder(const std::string& name);

// The folder of the launcher's own executable where it holds a Java runtime and is not the
// current directory, else empty: the folder that a start from elsewhere was meant to have.
std::string runtime_folder_beside_executable();

// The character that `byte` (0x80 and above) stands for in the system's ANSI code page, or -1
// where the system has no such code page.
long ansi_code_point(unsigned char byte);

unsigned long process_id();

// The language of the user's interface where the launcher speaks it, else English.
Language user_language();

}  // namespace pal
