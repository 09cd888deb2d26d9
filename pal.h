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

// Puts a failure where a person can see it: on `stream`, and wherever else the system needs.
void report(std::FILE* stream, const std::string& text);

}  // namespace pal
