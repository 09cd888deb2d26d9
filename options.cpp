// The option file: the JVM's options, one per line, read verbatim.
#include "options.h"

#include "messages.h"
#include "pal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <sys/stat.h>

const char option_file_name[] = "TavlanPos.ini";

namespace {

const char class_path_option[] = "-Djava.class.path=./Brenmark.jar";
const char* const default_lines[] = {"--module-path=./jfx", "-Xms30m", "-Xmx60m"};

// C streams rather than iostreams: the JVM shares this process, and iostreams' locale set-up
// alone costs it half a megabyte of resident memory.
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Binary, because text mode would strip the CR before LF on Windows only (see read_line).
File open_for_reading(const char* name)
{
    return File(std::fopen(name, "rb"), std::fclose);
}

// A line ends at LF, and a CR right before the LF belongs to the line end, so a file written on
// Windows or on Linux means the same on both. Like getline, false once nothing is left to read.
bool read_line(std::FILE* file, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF)
        return !line.empty();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool is_directory(const char* name)
{
    struct stat status;
    return stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

std::string unreadable_reason(const char* name)
{
    if (is_directory(name))
        return std::strerror(EISDIR);
    if (!open_for_reading(name))
        return std::strerror(errno);
    return "it changed while it was being read";
}

void warn(const std::string& problem)
{
    std::fprintf(stderr, "TavlanPOS: %s %s; starting with the default JVM options\n",
                 option_file_name, problem.c_str());
    std::fflush(stderr);
}

// Writes the defaults only where nothing exists by that name: a file the user cannot read is
// still theirs, and one that appears in the meantime must not be truncated. True when the file
// can now be read.
bool write_defaults(const char* name)
{
    std::string text;
    for (const char* line : default_lines)
        text.append(line).push_back('\n');
    std::string reason;
    pal::Creation result = pal::create_new_file(name, text, reason);
    if (result == pal::Creation::created || (result == pal::Creation::exists && file_exist(name)))
        return true;
    if (result == pal::Creation::exists)
        warn("exists but cannot be read (" + unreadable_reason(name) + ")");
    else
        warn("cannot be created (" + reason + ")");
    return false;
}

// The JVM's copy of one line, NUL-terminated. Like the line table, it is kept until the process
// ends: the JVM may still refer to its option strings.
char* option_string(const std::string& line)
{
    char* copy = new char[line.size() + 1];
    my_strcpy(copy, line.c_str());
    return copy;
}

const char byte_order_mark[] = "\xEF\xBB\xBF";

// The finding for a blank or a tab at one end of a line, or null for any other character.
const Message* blank_at_end(char c, const Message& blank, const Message& tab)
{
    return c == ' ' ? &blank : c == '\t' ? &tab : nullptr;
}

// What is wrong with one line, or nothing.
std::string line_findings(const std::string& line, Language language)
{
    if (line.empty())
        return say(message::is_empty, language);
    if (line.find_first_not_of(" \t") == std::string::npos)
        return say(message::holds_only_blanks, language);
    std::string findings;
    auto add = [&findings, language](const Message& finding) {
        findings += (findings.empty() ? "" : say(message::and_finding, language)) + say(finding, language);
    };
    const Message* start = blank_at_end(line.front(), message::starts_with_blank, message::starts_with_tab);
    const Message* end = blank_at_end(line.back(), message::ends_with_blank, message::ends_with_tab);
    if (line.compare(0, 3, byte_order_mark) == 0)
        add(message::starts_with_bom);
    else if (start)
        add(*start);
    if (end)
        add(*end);
    return findings;
}

void read_lines(const char* name, std::string* lines, std::size_t count)
{
    File file = open_for_reading(name);
    for (std::size_t i = 0; file && i < count && read_line(file.get(), lines[i]); ++i) {
    }
}

}  // namespace

std::int32_t options_size = 0;
std::size_t file_size = 0;
std::string* files = nullptr;

bool defaults_from_memory = false;

std::string suspicious_lines(Language language)
{
    std::string text;
    for (std::size_t i = 0; !defaults_from_memory && i < file_size; ++i) {
        std::string findings = line_findings(files[i], language);
        if (!findings.empty())
            text += (text.empty() ? "" : say(message::next_finding, language)) +
                    say(message::line_finding, language, {std::to_string(i + 1), findings});
    }
    return text;
}

std::string last_option_value(const char* prefix)
{
    std::size_t length = std::strlen(prefix);
    for (std::size_t i = file_size; i > 0; --i)
        if (files[i - 1].compare(0, length, prefix) == 0)
            return files[i - 1].substr(length);
    return {};
}

bool file_exist(const char* name)
{
    // Linux opens a directory for reading, but it has no lines to read.
    return open_for_reading(name) && !is_directory(name);
}

std::size_t data_size(const char* name)
{
    File file = open_for_reading(name);
    std::size_t count = 0;
    for (std::string scratch; file && read_line(file.get(), scratch);)
        ++count;
    return count;
}

void my_strcpy(char* destination, const char* source)
{
    while ((*destination++ = *source++) != '\0') {
    }
}

JavaVMOption* getOptions()
{
    const char* name = option_file_name;
    defaults_from_memory = !file_exist(name) && !write_defaults(name);
    if (!defaults_from_memory) {
        file_size = data_size(name);
        files = new std::string[file_size];
        read_lines(name, files, file_size);
    } else {
        file_size = std::size(default_lines);
        files = new std::string[file_size];
        std::copy(std::begin(default_lines), std::end(default_lines), files);
    }

    JavaVMOption* options = new JavaVMOption[file_size + 1];
    options[0] = {const_cast<char*>(class_path_option), nullptr};
    for (std::size_t i = 0; i < file_size; ++i)
        options[i + 1] = {option_string(files[i]), nullptr};
    options_size = static_cast<std::int32_t>(file_size + 1);
    return options;
}
