// What differs between the systems the launcher runs on. One pal_*.cpp per system implements it.
#pragma once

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

// True where nobody sees what goes to `stream`, so that report() shows a failure elsewhere too:
// in a message box on Windows. Never on Linux, which has no such place.
bool unseen(std::FILE* stream);

// Puts a failure where a person can see it: `text` on `stream` and, where that stream is unseen,
// `shown` (or `text`, when `shown` is empty) in a message box titled "TAVLAN POS".
void report(std::FILE* stream, const std::string& text, const std::string& shown = {});

}  // namespace pal
