// The option file: the JVM's options, one per line, read verbatim.
#pragma once

#include "messages.h"

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>

// "TavlanPos.ini", in the current directory.
extern const char option_file_name[];

// Entries in the array that getOptions returned.
extern std::int32_t options_size;

// The file's lines; allocated once and kept until the process ends, like the option strings.
extern std::size_t file_size;
extern std::string* files;

// Set when getOptions gave the JVM the defaults from memory, the option file being of no use.
extern bool defaults_from_memory;

// The lines of the option file whose mistakes no editor shows, as "line 2 is empty; line 3 ends
// with a blank" (empty when there are none): for telling why the JVM refused its options.
Said suspicious_lines();

// What the JVM's options were, for telling why it refused them: the lines of the option file and
// their suspicious ones, or the defaults from memory.
Said options_advice();

// What follows `prefix` in the last line of the option file that starts with it, or empty: the
// JVM takes the last of an option given twice.
std::string last_option_value(const char* prefix);

bool file_exist(const char* name);
std::size_t data_size(const char* name);
void my_strcpy(char* destination, const char* source);

// The class-path option followed by one option per line of TavlanPos.ini, which is written
// with the defaults where nothing exists by that name. Sets options_size.
JavaVMOption* getOptions();
