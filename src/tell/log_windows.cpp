// The log of a windowed start: %LOCALAPPDATA%\TAVLAN POS\logs, one file per start, named by its
// local date and time and its process id, in parts of at most 10 MiB, the folder kept within
// 100 MiB and 500 files. A cashier cannot write in Program Files; every user has a folder there.
#include "tell/log_windows.h"

#include "pal/pal_windows.h"
#include "pal/product.h"

#include <windows.h>

#include <algorithm>
#include <vector>
#include <cstring>
#include <iterator>

namespace {

const wchar_t local_variable[] = L"LOCALAPPDATA";
const wchar_t product_folder[] = L"\\" TAVLAN_PRODUCT;
const wchar_t logs_folder[] = L"\\logs";
const wchar_t log_suffix[] = L".log";
const ULONGLONG part_bytes = 10ull << 20, folder_bytes = 100ull << 20;
const std::size_t most_files = 500;
// The last line of a start that failed begins so; rotation keeps the newest such file.
const char ended_mark[] = "TavlanPOS: ended: ", failed_mark[] = "TavlanPOS: failed: ";
const DWORD tail_bytes = 1024;
const char utf8_mark[] = "\xEF\xBB\xBF";

struct Log {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring folder, name;  // name: the start's, without " part N" and the suffix
    std::string path, launcher;  // the current part's; the header's first line
    unsigned part = 1;
    ULONGLONG size = 0;
    bool at_line_start = true;
    bool out_begins_line = true;  // the buffer begins with a line's stamp
    char out[64 * 1024];
    std::size_t used = 0;
    bool ended = false;  // the last line is written
};
Log log;

std::wstring part_name(unsigned part)
{
    return log.name + (part > 1 ? L" part " + std::to_wstring(part) : L"") + log_suffix;
}

// "2026-12-16 05:38:13.123" of local time, or "2026-12-16 05-38-13" for a file's name, where
// nothing may be allocated.
void put_time(char (&text)[24], bool for_name)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    const unsigned values[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    const int widths[] = {4, 2, 2, 2, 2, 2, 3};
    const char after[] = {'-', '-', ' ', for_name ? '-' : ':', for_name ? '-' : ':', for_name ? '\0' : '.', '\0'};
    std::size_t at = 0;
    for (int i = 0; i < 7 && (i < 6 || !for_name); ++i) {
        unsigned value = values[i];
        for (int digit = widths[i] - 1; digit >= 0; --digit, value /= 10)
            text[at + digit] = static_cast<char>('0' + value % 10);
        at += widths[i];
        text[at++] = after[i];
    }
}

bool is_folder(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool make_folder(const std::wstring& path, std::string& reason)
{
    if (CreateDirectoryW(path.c_str(), nullptr) || is_folder(path))
        return true;
    reason = pal::utf8(path) + ": " + pal::system_message_in_english(GetLastError());
    return false;
}

struct Found {
    std::wstring name;
    ULONGLONG size, written;
};

std::vector<Found> log_files()
{
    std::vector<Found> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((log.folder + L"\\*" + log_suffix).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back({entry.cFileName, (ULONGLONG(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow,
                             (ULONGLONG(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime});
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.written < b.written; });
    return found;
}

// Whether the file's last line says that its start failed.
bool ends_failed(const std::wstring& name)
{
    HANDLE file = CreateFileW((log.folder + L"\\" + name).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size, back;
    char tail[tail_bytes + 1] = {};
    DWORD got = 0;
    if (GetFileSizeEx(file, &size)) {
        back.QuadPart = size.QuadPart > tail_bytes ? size.QuadPart - tail_bytes : 0;
        if (SetFilePointerEx(file, back, nullptr, FILE_BEGIN))
            ReadFile(file, tail, tail_bytes, &got, nullptr);
    }
    CloseHandle(file);
    std::string text(tail, got);
    std::size_t last = text.rfind("\n", text.size() >= 2 ? text.size() - 2 : 0);
    return text.find(failed_mark, last == std::string::npos ? 0 : last) != std::string::npos;
}

bool of_this_start(const std::wstring& name)
{
    return name.compare(0, log.name.size(), log.name) == 0;
}

// The oldest files go until the others leave room for a whole part, but never the current part
// nor the newest file of a start that failed, and this start's earlier parts only where the other
// starts' files are gone: the part that a failure names is the current one. A file that cannot be
// deleted (a technician's editor holds it) stays, for the next start.
void make_room(const std::wstring& current)
{
    std::vector<Found> found = log_files();
    std::wstring kept_failed;
    for (auto newest = found.rbegin(); newest != found.rend() && kept_failed.empty(); ++newest)
        if (newest->name != current && ends_failed(newest->name))
            kept_failed = newest->name;
    ULONGLONG total = 0;
    for (const Found& file : found)
        total += file.size;
    std::size_t count = found.size();
    for (bool own : {false, true}) {
        for (const Found& file : found) {
            if (total <= folder_bytes - part_bytes && count < most_files)
                return;
            if (file.name == current || file.name == kept_failed || of_this_start(file.name) != own)
                continue;
            if (DeleteFileW((log.folder + L"\\" + file.name).c_str())) {
                total -= file.size;
                --count;
            }
        }
    }
}

bool open_part(std::string& reason)
{
    std::wstring name = part_name(log.part);
    make_room(name);
    // Others may read it while it is written (a technician's Notepad), but not delete it.
    log.file = CreateFileW((log.folder + L"\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log.file == INVALID_HANDLE_VALUE) {
        reason = pal::utf8(log.folder + L"\\" + name) + ": " + pal::system_message_in_english(GetLastError());
        return false;
    }
    // UTF-8 throughout, and marked so: Notepad and every editor then read it alike.
    DWORD written = 0;
    if (!WriteFile(log.file, utf8_mark, sizeof utf8_mark - 1, &written, nullptr)) {
        reason = pal::utf8(log.folder + L"\\" + name) + ": " + pal::system_message_in_english(GetLastError());
        CloseHandle(log.file);
        log.file = INVALID_HANDLE_VALUE;
        return false;
    }
    log.size = written;
    log.path = pal::utf8(log.folder + L"\\" + name);
    return true;
}

void close_log()
{
    if (log.file != INVALID_HANDLE_VALUE)
        CloseHandle(log.file);
    log.file = INVALID_HANDLE_VALUE;
    log.used = 0;
}

bool put_line(const char* text, std::string* reason);
bool flush(std::string* reason);

// The time a line began, before it in the buffer, which has room for it.
void put_stamp()
{
    char stamp[24];
    put_time(stamp, false);
    std::memcpy(log.out + log.used, stamp, 23);
    log.out[log.used + 23] = ' ';
    log.used += 24;
}

// The next part, which begins by naming the start it is of and its number.
bool next_part(std::string& reason)
{
    CloseHandle(log.file);
    ++log.part;
    if (!open_part(reason)) {
        log.file = INVALID_HANDLE_VALUE;
        close_log();
        return false;
    }
    std::string named = log.launcher + ": part " + std::to_string(log.part) + " of " + pal::utf8(part_name(1));
    // The line comes first; what waited follows it, with a stamp where it goes on with a line.
    std::vector<char> waiting(log.out, log.out + log.used);
    bool at_line_start = log.at_line_start, stamped = log.out_begins_line;
    log.used = 0;
    log.at_line_start = true;
    if (!put_line(named.c_str(), &reason))
        return false;
    if (!stamped) {
        put_stamp();
        if (!flush(&reason))
            return false;
    }
    std::memcpy(log.out, waiting.data(), waiting.size());
    log.used = waiting.size();
    log.at_line_start = at_line_start;
    return true;
}

// What is buffered, into the file; a part that would pass its size goes on in the next one where
// `may_roll` (not in the abort hook, where making room would allocate).
bool flush(std::string* reason)
{
    if (log.file == INVALID_HANDLE_VALUE || log.used == 0)
        return log.file != INVALID_HANDLE_VALUE;
    if (reason && log.size > 0 && log.size + log.used > part_bytes && !next_part(*reason))
        return false;
    DWORD written = 0;
    bool done = WriteFile(log.file, log.out, static_cast<DWORD>(log.used), &written, nullptr) && written == log.used;
    if (!done) {
        DWORD error = GetLastError();
        if (reason)
            *reason = pal::system_message_in_english(error ? error : ERROR_DISK_FULL);
        close_log();
        return false;
    }
    log.size += written;
    log.used = 0;
    return true;
}

void put(const char* bytes, std::size_t size, std::string* reason)
{
    for (std::size_t i = 0; i < size && log.file != INVALID_HANDLE_VALUE; ++i) {
        if (log.used + 32 > sizeof log.out && !flush(reason))
            return;
        if (log.used == 0)
            log.out_begins_line = log.at_line_start;
        if (log.at_line_start)
            put_stamp();
        log.out[log.used++] = bytes[i];
        log.at_line_start = bytes[i] == '\n';
    }
}

// One line of the launcher's own, on a line of its own.
bool put_line(const char* text, std::string* reason)
{
    if (log.file == INVALID_HANDLE_VALUE)
        return false;
    if (!log.at_line_start)
        put("\r\n", 2, reason);
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    put(text, length, reason);
    put("\r\n", 2, reason);
    return flush(reason);
}

std::wstring local_folder()
{
    std::wstring local(32767, L'\0');
    local.resize(GetEnvironmentVariableW(local_variable, local.data(), static_cast<DWORD>(local.size())));
    return local;
}

}  // namespace

namespace log_file {

std::string folder()
{
    std::wstring local = local_folder();
    return local.empty() ? std::string() : pal::utf8(local + product_folder + logs_folder);
}

bool open(const std::vector<std::string>& header, std::string& reason)
{
    std::wstring local = local_folder();
    if (local.empty()) {
        reason = "LOCALAPPDATA is not set";
        return false;
    }
    log.folder = local + product_folder;
    if (!make_folder(log.folder, reason) || !make_folder(log.folder += logs_folder, reason))
        return false;
    char started[24];
    put_time(started, true);
    log.name = L"TavlanPOS " + pal::wide(started) + L" " + std::to_wstring(GetCurrentProcessId());
    if (!open_part(reason))
        return false;
    log.launcher = header.empty() ? std::string() : header[0];
    for (const std::string& text : header)
        if (!put_line(text.c_str(), &reason))
            return false;
    put_time(started, false);
    return put_line(("Started: " + std::string(started, 19)).c_str(), &reason);
}

const std::string& path()
{
    return log.path;
}

unsigned part()
{
    return log.part;
}

bool write(const char* bytes, std::size_t size, std::string* reason)
{
    if (log.file == INVALID_HANDLE_VALUE)
        return false;
    put(bytes, size, reason);
    return flush(reason);
}

void line(const char* text)
{
    put_line(text, nullptr);
}

void end(bool failed, const char* how)
{
    if (log.ended)
        return;
    log.ended = true;
    static char text[4096];
    const char* mark = failed ? failed_mark : ended_mark;
    std::size_t mark_length = std::strlen(mark), how_length = std::strlen(how);
    how_length = std::min(how_length, sizeof text - mark_length - 1);
    std::memcpy(text, mark, mark_length);
    std::memcpy(text + mark_length, how, how_length);
    text[mark_length + how_length] = '\0';
    line(text);
}

}  // namespace log_file
