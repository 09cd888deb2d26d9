// The option files' lines whose mistakes no editor shows, found as data and worded in one pass,
// for telling why the JVM refused its options.
#include "launch/options.h"

#include "pal/pal.h"
#include "words/messages.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char byte_order_mark[] = "\xEF\xBB\xBF";
const std::size_t most_lines_named = 10;

// What is wrong with one line, found before it is worded: each mistake as the sentence that names
// it, and the characters outside ASCII in the option's name (see next_character).
struct LineFindings {
    const char* file;  // where both files are read; else null
    std::size_t number;
    std::vector<const Message*> mistakes;
    std::vector<long> characters;
};

struct Findings {
    std::vector<const char*> utf16;  // the files saved as UTF-16 (null: the one file)
    std::vector<LineFindings> lines;  // the first most_lines_named of them
    std::size_t more = 0;
};

// The finding for a blank or a tab at one end of a line, or null for any other character.
const Message* blank_at_end(char c, const Message& blank, const Message& tab)
{
    return c == ' ' ? &blank : c == '\t' ? &tab : nullptr;
}

bool starts_as_utf16(const std::string& line)
{
    return line.compare(0, 2, "\xFF\xFE") == 0 || line.compare(0, 2, "\xFE\xFF") == 0;
}

// The pattern of UTF-16 text: NULs at every other byte, the high bytes of ASCII characters, and
// none between them.
bool looks_like_utf16(const std::string& line)
{
    for (std::size_t parity = 0; parity < 2; ++parity) {
        std::size_t here = 0, between = 0, others = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\0')
                ++(i % 2 == parity ? here : between);
            else
                ++others;
        }
        std::size_t places = (line.size() + 1 - parity) / 2;
        if (here > 0 && between == 0 && others > 0 && 2 * here >= places)
            return true;
    }
    return false;
}

// The lines of one file in the line table: the vendor's first, then the shop's.
struct Part {
    const char* file;  // null where only TavlanPos.ini is read
    const std::string* lines;
    std::size_t count;
};

std::vector<Part> parts()
{
    std::vector<std::string> read = option_files_read();
    if (read.empty() || read[0] != vendor_file_name)
        return {{nullptr, files, file_size}};
    return {{vendor_file_name, files, vendor_lines}, {option_file_name, files + vendor_lines, file_size - vendor_lines}};
}

// A file saved as UTF-16 says so: by its byte-order mark, or by the pattern of a line.
bool saved_as_utf16(const Part& part)
{
    bool utf16 = part.count > 0 && starts_as_utf16(part.lines[0]);
    for (std::size_t i = 0; i < part.count && !utf16; ++i)
        utf16 = looks_like_utf16(part.lines[i]);
    return utf16;
}

// A line of a file saved as UTF-16: NULs between its characters, or the mark of UTF-16.
bool in_utf16(const std::string& line, std::size_t index, bool utf16)
{
    return utf16 && (line.find('\0') != std::string::npos || (index == 0 && starts_as_utf16(line)));
}

// The code point of the UTF-8 sequence at `at`, which is moved past it; -1 where the bytes there
// are not UTF-8.
long next_code_point(const std::string& text, std::size_t& at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return -1;
    long code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return -1;
        code = (code << 6) | (next & 0x3F);
    }
    const long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    at += length;
    return code;
}


// The character at `at` in a line's bytes, which `at` is moved past: its code point, read as UTF-8
// where the line is UTF-8, else through the system's code page; where the system has none, -1
// less the byte's value.
long next_character(const std::string& text, std::size_t& at, bool utf8)
{
    if (utf8)
        return next_code_point(text, at);
    unsigned char byte = static_cast<unsigned char>(text[at++]);
    long code = byte < 0x80 ? byte : pal::ansi_code_point(byte);
    return code >= 0 ? code : -1 - static_cast<long>(byte);
}

// The characters outside ASCII in an option's name (before the first '=', where the JVM's
// options keep their values), each once.
std::vector<long> strange_characters(const std::string& line, std::size_t index)
{
    std::size_t start = index == 0 && line.compare(0, 3, byte_order_mark) == 0 ? 3 : 0;
    std::string name = line.substr(start);
    name = name.substr(0, name.find('='));
    bool utf8 = is_utf8(line);
    std::vector<long> seen;
    for (std::size_t at = 0; at < name.size();) {
        long code = next_character(name, at, utf8);
        if ((code < 0 || code >= 0x80) && std::find(seen.begin(), seen.end(), code) == seen.end())
            seen.push_back(code);
    }
    return seen;
}

// The mistakes of one line that an editor does not show.
std::vector<const Message*> line_mistakes(const std::string& line, bool utf16_line)
{
    if (utf16_line)
        return {&message::is_utf16};
    if (!line.empty() && line.find_first_not_of('\0') == std::string::npos)
        return {&message::holds_only_nul};
    if (line.find('\0') != std::string::npos)
        return {&message::holds_nul};
    if (line.empty())
        return {&message::is_empty};
    if (line.find_first_not_of(" \t") == std::string::npos)
        return {&message::holds_only_blanks};
    std::vector<const Message*> mistakes;
    const Message* start = blank_at_end(line.front(), message::starts_with_blank, message::starts_with_tab);
    const Message* end = blank_at_end(line.back(), message::ends_with_blank, message::ends_with_tab);
    if (line.compare(0, 3, byte_order_mark) == 0)
        mistakes.push_back(&message::starts_with_bom);
    else if (start)
        mistakes.push_back(start);
    if (line.find('\r') < line.size() - 1)
        mistakes.push_back(&message::holds_carriage_return);
    if (line.back() == '\r')
        mistakes.push_back(&message::ends_with_carriage_return);
    else if (end)
        mistakes.push_back(end);
    return mistakes;
}

void find_mistakes(const Part& part, Findings& found)
{
    bool utf16 = saved_as_utf16(part);
    if (utf16)
        found.utf16.push_back(part.file);
    for (std::size_t i = 0; i < part.count; ++i) {
        const std::string& text = part.lines[i];
        bool utf16_line = in_utf16(text, i, utf16);
        LineFindings line{part.file, i + 1, line_mistakes(text, utf16_line), {}};
        // What follows a NUL never reaches the JVM.
        if (!utf16_line && text.find('\0') == std::string::npos)
            line.characters = strange_characters(text, i);
        if (line.mistakes.empty() && line.characters.empty())
            continue;
        if (found.lines.size() == most_lines_named)
            ++found.more;
        else
            found.lines.push_back(line);
    }
}

Findings find_mistakes()
{
    Findings found;
    for (const Part& part : parts())
        find_mistakes(part, found);
    return found;
}

Said character_name(long code)
{
    char number[24];
    if (code < 0) {
        std::snprintf(number, sizeof number, "0x%02lX", -1 - code);
        return say(message::byte_value, {number});
    }
    std::snprintf(number, sizeof number, "U+%04lX", static_cast<unsigned long>(code));
    const Message* name = message::look_alike(code);
    return name ? say(message::named_character, {number, say(*name)}) : Said(number);
}

// Everything said of one line.
Said line_report(const LineFindings& line)
{
    std::string number = std::to_string(line.number);
    Said mistakes, characters, report;
    for (const Message* mistake : line.mistakes)
        append(mistakes, message::and_finding, say(*mistake));
    for (long code : line.characters)
        append(characters, message::and_finding, character_name(code));
    // "TavlanPos.vendor.ini line 3 ...", where both files are read.
    Said where = line.file ? Said(line.file) + " " : Said();
    if (!empty(mistakes))
        report = where + say(message::line_finding, {number, mistakes});
    if (!empty(characters))
        append(report, message::next_finding, where + say(message::name_holds, {number, characters}));
    return report;
}

Said worded(const Findings& found)
{
    Said text;
    for (const char* file : found.utf16)
        append(text, message::next_finding,
               file ? say(message::file_saved_as_utf16, {file}) : say(message::saved_as_utf16));
    for (const LineFindings& line : found.lines)
        append(text, message::next_finding, line_report(line));
    if (found.more > 0)
        append(text, message::next_finding,
               say(found.more == 1 ? message::one_more_line : message::more_lines, {std::to_string(found.more)}));
    return text;
}

}  // namespace

bool is_utf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
        if (next_code_point(text, at) < 0)
            return false;
    return true;
}

Said suspicious_lines()
{
    return defaults_from_memory ? Said() : worded(find_mistakes());
}

Said options_advice()
{
    if (defaults_from_memory)
        return say(message::options_from_memory, {option_file_name});
    Said read;
    std::vector<std::string> files_read = option_files_read();
    for (const std::string& file : files_read)
        append(read, message::and_finding, file);
    Said lines = suspicious_lines();
    bool both = files_read.size() > 1;
    if (empty(lines))
        return say(both ? message::options_are_lines_of_files : message::options_are_lines, {read});
    return say(both ? message::options_are_these_lines_of_files : message::options_are_these_lines, {read, lines});
}
