#include "tell/captured_text_windows.h"

#include "launch/secrets.h"
#include "pal/ascii.h"

#include <windows.h>

#include <cstring>
#include <iterator>

namespace {

const char hidden_options[] = "****";
// The longest picked-up line that is held whole; the options of a longer one are hidden whole.
const std::size_t longest_held_line = 8192;
// The most bytes decoded at once; a longer run goes in pieces.
const std::size_t most_decoded = 8192;

// The line being taken, where it may be the JVM's line of the options it picked up.
struct Line {
    bool at_start = true;
    bool skipping = false;  // the rest of a line too long to hold, its options hidden already
    char held[longest_held_line];
    std::size_t size = 0;
};
Line line;

// From the streams' bytes to UTF-8. A character that one read splits waits for the next; bytes
// that do not decode become U+FFFD.
struct Decoding {
    UINT code_page = GetACP();  // of a line that is not UTF-8
    char held[4];
    std::size_t held_size = 0;
    char bytes[most_decoded + sizeof held];
    wchar_t wide[most_decoded + sizeof held];
    char utf8[3 * (most_decoded + sizeof held)];
};
Decoding decoding;

// How many of the last bytes begin a UTF-8 character that the next read completes.
std::size_t unfinished_utf8(const char* bytes, std::size_t size)
{
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        unsigned char c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// How many of the last bytes are a double-byte code page's lead byte, which waits for its trail.
std::size_t unfinished_in(UINT code_page, const char* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < size)
        at += IsDBCSLeadByteEx(code_page, static_cast<BYTE>(bytes[at])) ? 2 : 1;
    return at > size ? 1 : 0;
}

bool beyond_ascii(const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return true;
    return false;
}

bool valid_utf8(const char* bytes, std::size_t size)
{
    return size == 0 ||
           MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), nullptr, 0) > 0;
}

// A run of one line's bytes, after those held from the last, to `sink` as UTF-8; at the `last`,
// nothing is held.
void decode_piece(const char* run, std::size_t size, bool may_allocate, captured_text::Sink sink, bool last)
{
    std::memcpy(decoding.bytes, decoding.held, decoding.held_size);
    if (size > 0)
        std::memcpy(decoding.bytes + decoding.held_size, run, size);
    std::size_t total = decoding.held_size + size, held = 0;
    UINT code_page = decoding.code_page;
    if (beyond_ascii(decoding.bytes, total)) {
        std::size_t tail = last ? 0 : unfinished_utf8(decoding.bytes, total);
        if (valid_utf8(decoding.bytes, total - tail)) {
            code_page = CP_UTF8;
            held = tail;
        } else {
            held = last || code_page == CP_UTF8 ? 0 : unfinished_in(code_page, decoding.bytes, total);
        }
    }
    std::memcpy(decoding.held, decoding.bytes + total - held, held);
    decoding.held_size = held;
    int wide = total > held ? MultiByteToWideChar(code_page, 0, decoding.bytes, static_cast<int>(total - held),
                                                  decoding.wide, static_cast<int>(std::size(decoding.wide)))
                            : 0;
    int length = wide > 0 ? WideCharToMultiByte(CP_UTF8, 0, decoding.wide, wide, decoding.utf8,
                                                sizeof decoding.utf8, nullptr, nullptr)
                          : 0;
    if (length > 0)
        sink(decoding.utf8, static_cast<std::size_t>(length), may_allocate);
}

void decode(const char* run, std::size_t size, bool may_allocate, captured_text::Sink sink)
{
    for (std::size_t at = 0; at < size; at += most_decoded)
        decode_piece(run + at, size - at < most_decoded ? size - at : most_decoded, may_allocate, sink, false);
}

// The held line, whole or not, with the options of a picked-up one hidden.
void pass_held_line(bool may_allocate, captured_text::Sink sink)
{
    std::size_t lead = picked_up_lead(line.held, line.size);
    if (lead == 0) {
        decode(line.held, line.size, may_allocate, sink);
    } else if (may_allocate && line.held[line.size - 1] == '\n') {
        std::string shown = picked_up_without_secrets(std::string(line.held, line.size));
        decode(shown.data(), shown.size(), may_allocate, sink);
    } else {
        decode(line.held, lead, may_allocate, sink);
        decode(hidden_options, std::strlen(hidden_options), may_allocate, sink);
        line.skipping = line.held[line.size - 1] != '\n';
        if (!line.skipping)
            decode("\n", 1, may_allocate, sink);
    }
    line.size = 0;
}

// At a line's start: holds its bytes while they may be a picked-up line's; how many it took.
std::size_t hold_line_start(const char* bytes, std::size_t size, bool may_allocate, captured_text::Sink sink)
{
    std::size_t taken = 0;
    while (taken < size) {
        char c = bytes[taken++];
        line.held[line.size++] = c;
        bool ended = c == '\n', full = line.size == longest_held_line;
        if (ended || full || !may_be_picked_up(line.held, line.size)) {
            line.at_start = ended;
            pass_held_line(may_allocate, sink);
            break;
        }
    }
    return taken;
}

}  // namespace

namespace captured_text {

namespace {

// A Java charset's name as a Windows code page: UTF-8, windows-N and the names Java gives it
// (Cp1254, x-windows-950, MS932, IBM437), ISO-8859-N, US-ASCII; 0 for another, or one that
// Windows lacks.
UINT code_page_of(const std::string& charset)
{
    std::string name = ascii_lowercase(charset);
    if (name == "utf-8" || name == "utf8")
        return CP_UTF8;
    if (name == "us-ascii")
        return 20127;
    for (const char* prefix : {"windows-", "x-windows-", "cp", "ms", "ibm", "iso-8859-"}) {
        std::string number = name.rfind(prefix, 0) == 0 ? name.substr(std::strlen(prefix)) : "";
        if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        UINT code_page = static_cast<UINT>(std::stoul(number)) + (std::strcmp(prefix, "iso-8859-") == 0 ? 28590 : 0);
        return IsValidCodePage(code_page) ? code_page : 0;
    }
    return 0;
}

UINT stream_code_page(const std::string& charset)
{
    UINT code_page = charset.empty() ? 0 : code_page_of(charset);
    return code_page ? code_page : GetACP();
}

}  // namespace

void streams_write_in(const std::string& out_charset, const std::string& err_charset)
{
    UINT out = stream_code_page(out_charset), err = stream_code_page(err_charset);
    decoding.code_page = out != CP_UTF8 ? out : err;
}

void take(const char* bytes, std::size_t size, bool may_allocate, Sink sink)
{
    for (std::size_t at = 0; at < size;) {
        if (line.at_start || line.size > 0) {
            at += hold_line_start(bytes + at, size - at, may_allocate, sink);
            continue;
        }
        const void* found = std::memchr(bytes + at, '\n', size - at);
        std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) + 1 : size;
        if (!line.skipping)
            decode(bytes + at, end - at, may_allocate, sink);
        else if (found)
            decode("\n", 1, may_allocate, sink);
        line.skipping = line.skipping && !found;
        line.at_start = found != nullptr;
        at = end;
    }
}

void finish(bool may_allocate, Sink sink)
{
    if (line.size > 0)
        pass_held_line(may_allocate, sink);
    decode_piece(nullptr, 0, may_allocate, sink, true);
}

}  // namespace captured_text
