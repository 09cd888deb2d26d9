// The option files, the vendor's and the shop's: the JVM's options, one per line, read verbatim.
#include "launch/options.h"

#include "pal/ascii.h"
#include "pal/pal.h"
#include "words/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>
#include <sys/stat.h>

const char option_file_name[] = "TavlanPos.ini";
const char vendor_file_name[] = "TavlanPos.vendor.ini";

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

bool vendor_present = false;  // TavlanPos.vendor.ini exists, and has been read
bool shop_read = false;       // TavlanPos.ini has been read

// Kept until the streams are captured, so that a windowed start's log has them too.
std::string warnings;

void warn(const std::string& problem)
{
    warnings += std::string("TavlanPOS: ") + option_file_name + " " + problem + "; starting with " +
                (vendor_present ? "the options of TavlanPos.vendor.ini alone" : "the default JVM options") + "\n";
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
    // Whatever stopped the write (a folder the user cannot write, say), the file that has the
    // name is what keeps the options from being read.
    if (result == pal::Creation::exists || pal::exists(name))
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

void read_lines(const char* name, std::string* lines, std::size_t count)
{
    File file = open_for_reading(name);
    for (std::size_t i = 0; file && i < count && read_line(file.get(), lines[i]); ++i) {
    }
}

const char byte_order_mark[] = "\xEF\xBB\xBF";

// The lines of `file` as the JVM gets them: where the file is UTF-8 and holds more than ASCII (as
// Notepad saves it), in the encoding the JVM reads its options in (Windows: the ANSI code page),
// a byte-order mark at its start left as it stands; any other file's lines as they stand.
std::vector<std::string> jvm_lines(const char* file, const std::string* lines, std::size_t count)
{
    std::vector<std::string> result(lines, lines + count);
    bool beyond_ascii = std::any_of(lines, lines + count, [](const std::string& line) {
        return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    });
    if (!beyond_ascii || !std::all_of(lines, lines + count, is_utf8))
        return result;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t mark = i == 0 && lines[0].compare(0, 3, byte_order_mark) == 0 ? 3 : 0;
        std::vector<long> lost;
        result[i] = lines[i].substr(0, mark) + pal::jvm_text(lines[i].substr(mark), lost);
        for (long code : lost)
            lost_characters.push_back({file, i + 1, code});
    }
    return result;
}

}  // namespace

std::int32_t options_size = 0;
std::vector<LostCharacter> lost_characters;
std::size_t file_size = 0;
std::string* files = nullptr;
std::size_t vendor_lines = 0;

bool defaults_from_memory = false;

std::string last_option_value(const char* prefix)
{
    std::size_t length = std::strlen(prefix);
    for (std::size_t i = file_size; i > 0; --i)
        if (files[i - 1].compare(0, length, prefix) == 0)
            return files[i - 1].substr(length);
    return {};
}

LauncherOption launcher_option(const char* prefix)
{
    std::size_t length = std::strlen(prefix);
    for (std::size_t i = file_size; i > 0; --i) {
        const std::string& line = files[i - 1];
        if (line.compare(0, length, prefix) != 0)
            continue;
        std::size_t first = line.find_first_not_of(" \t", length), last = line.find_last_not_of(" \t");
        std::string value = first == std::string::npos ? "" : line.substr(first, last + 1 - first);
        value = ascii_lowercase(value);
        bool vendors = i - 1 < vendor_lines;
        return {value, line, vendors ? vendor_file_name : option_file_name, vendors ? i : i - vendor_lines};
    }
    return {};
}

bool jvm_flag(const char* name, bool otherwise)
{
    const std::string on = std::string("-XX:+") + name, off = std::string("-XX:-") + name;
    for (std::size_t i = file_size; i > 0; --i)
        if (files[i - 1] == on || files[i - 1] == off)
            return files[i - 1] == on;
    return otherwise;
}

std::vector<std::string> option_files_read()
{
    std::vector<std::string> read;
    if (vendor_present)
        read.push_back(vendor_file_name);
    if (shop_read)
        read.push_back(option_file_name);
    return read;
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
    warnings.clear();
    // The vendor's file, where the package has one, holds what its version needs: a till must not
    // run without it. Then TavlanPos.ini is the shop's optional addition, never written.
    vendor_present = pal::exists(vendor_file_name);
    if (vendor_present && !file_exist(vendor_file_name))
        throw UnreadableOptions{vendor_file_name, unreadable_reason(vendor_file_name)};
    shop_read = file_exist(name);
    if (vendor_present && !shop_read && pal::exists(name))
        warn("exists but cannot be read (" + unreadable_reason(name) + ")");
    // A start in another folder (a Run key's, a scheduled task's System32) finds no runtime there
    // and fails a moment later; it leaves no option file behind.
    bool in_application_folder = pal::exists(pal::runtime_library);
    if (!vendor_present && !shop_read)
        shop_read = in_application_folder && write_defaults(name);
    defaults_from_memory = !vendor_present && !shop_read;
    if (!defaults_from_memory) {
        vendor_lines = vendor_present ? data_size(vendor_file_name) : 0;
        std::size_t shop_lines = shop_read ? data_size(name) : 0;
        file_size = vendor_lines + shop_lines;
        files = new std::string[file_size];
        read_lines(vendor_file_name, files, vendor_lines);
        read_lines(name, files + vendor_lines, shop_lines);
    } else {
        file_size = std::size(default_lines);
        files = new std::string[file_size];
        std::copy(std::begin(default_lines), std::end(default_lines), files);
    }

    JavaVMOption* options = new JavaVMOption[file_size + 1];
    options[0] = {const_cast<char*>(class_path_option), nullptr};
    std::vector<std::string> lines = jvm_lines(vendor_file_name, files, vendor_lines);
    std::vector<std::string> shop = jvm_lines(option_file_name, files + vendor_lines, file_size - vendor_lines);
    lines.insert(lines.end(), shop.begin(), shop.end());
    for (std::size_t i = 0; i < file_size; ++i)
        options[i + 1] = {option_string(lines[i]), nullptr};
    options_size = static_cast<std::int32_t>(file_size + 1);
    return options;
}

void tell_option_file_warnings()
{
    std::fprintf(stderr, "%s", warnings.c_str());
    std::fflush(stderr);
    warnings.clear();
}
