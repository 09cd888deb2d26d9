// The option file: the JVM's options, one per line, read verbatim.
#pragma once

#include "words/messages.h"

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "TavlanPos.ini", in the current directory: the shop's options.
extern const char option_file_name[];
// "TavlanPos.vendor.ini" beside it, where the package has one: the vendor's options, read first.
extern const char vendor_file_name[];

// Entries in the array that getOptions returned.
extern std::int32_t options_size;

// The files' lines, the vendor's first; allocated once and kept until the process ends, like the
// option strings. The first vendor_lines of them are TavlanPos.vendor.ini's.
extern std::size_t file_size;
extern std::string* files;
extern std::size_t vendor_lines;

// Set when getOptions gave the JVM the defaults from memory, the option file being of no use.
extern bool defaults_from_memory;

// What getOptions found wrong with TavlanPos.ini that did not stop the start (a file it could not
// create or read), on standard error: once the streams are captured.
void tell_option_file_warnings();

// The lines of the option files whose mistakes no editor shows, as "line 2 is empty; line 3 ends
// with a blank", each named with its file where both are read ("TavlanPos.vendor.ini line 2 is
// empty"); empty when there are none: for telling why the JVM refused its options.
Said suspicious_lines();

// What the JVM's options were, for telling why it refused them: the lines of the option file and
// their suspicious ones, or the defaults from memory.
Said options_advice();

// What follows `prefix` in the last line of the option files that starts with it, or empty: the
// JVM takes the last of an option given twice.
std::string last_option_value(const char* prefix);

// A launcher's own option, "-Dtavlan.NAME=value", as the last line of the option files that starts
// with `prefix` gives it: its value without blanks at its ends and in lower case, the line as it
// stands, and where it is; an empty line where there is none.
struct LauncherOption {
    std::string value, line;
    const char* file = nullptr;
    std::size_t number = 0;
};
LauncherOption launcher_option(const char* prefix);

// True where `text` is well-formed UTF-8.
bool is_utf8(const std::string& text);

// A character of an option file that the JVM cannot get in the code page it reads its options in,
// where the file is UTF-8: it gets ? instead.
struct LostCharacter {
    const char* file;
    std::size_t number;  // of the line
    long code;
};
extern std::vector<LostCharacter> lost_characters;

// Whether the JVM's boolean option `name` is on: the last of the lines "-XX:+name" and "-XX:-name"
// in the option files decides; `otherwise` where neither is there.
bool jvm_flag(const char* name, bool otherwise);

// The option files whose lines the JVM gets, in order: none where it gets the defaults from memory.
std::vector<std::string> option_files_read();

bool file_exist(const char* name);
std::size_t data_size(const char* name);
void my_strcpy(char* destination, const char* source);

// An option file that exists but cannot be read, where a start must not go on without it.
struct UnreadableOptions {
    std::string file, reason;
};

// The class-path option followed by one option per line of TavlanPos.vendor.ini, where it
// exists, and of TavlanPos.ini. Where there is no vendor's file, TavlanPos.ini is written with the
// defaults where nothing exists by that name. Sets options_size. Throws UnreadableOptions for a
// vendor's file that cannot be read.
JavaVMOption* getOptions();
