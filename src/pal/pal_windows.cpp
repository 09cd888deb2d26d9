// The launcher's system layer on Windows.
#include "pal/pal.h"
#include "pal/pal_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <iterator>
#include <vector>

namespace pal {

namespace {

// Read before main: the capture of the streams that nobody sees replaces them later.
const HANDLE started_with[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)};

}  // namespace

HANDLE start_handle(DWORD which)
{
    return started_with[which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2];
}

std::string utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// The system's words for `error`. Their inserts are left alone by FormatMessage, which would
// otherwise read arguments that are not there, and filled here: %1 with `insert`, the others
// with nothing ("%1 is not a valid Win32 application.").
namespace {

// The system's words for `error` in the language `language` (0: the user's), their inserts filled
// with `insert`; empty where it has none in that language.
std::wstring system_words(DWORD error, DWORD language, const std::wstring& insert)
{
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? std::wstring(buffer, length) : L"";
    LocalFree(buffer);
    std::wstring filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9')
            filled += text[++i] == L'1' ? insert : L"";
        else
            filled += text[i];
    }
    while (!filled.empty() && (filled.back() == L'\n' || filled.back() == L'\r' || filled.back() == L' '))
        filled.pop_back();
    return filled;
}

}  // namespace

std::string system_message(DWORD error, const std::wstring& insert)
{
    std::wstring words = system_words(error, 0, insert);
    return utf8(words.empty() ? L"unknown error" : words) + " (error " + std::to_string(error) + ")";
}

std::string system_message_in_english(DWORD error)
{
    // A Windows without English's resources has no such words: the number alone then.
    std::wstring words = system_words(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), {});
    return (words.empty() ? "" : utf8(words) + " ") + "(error " + std::to_string(error) + ")";
}

// Against the current directory; the wide form keeps folder names outside the ANSI code page.
std::wstring full_path(const wchar_t* relative)
{
    DWORD size = GetFullPathNameW(relative, 0, nullptr, nullptr);
    std::wstring path(size, L'\0');
    size = GetFullPathNameW(relative, size, path.data(), nullptr);
    path.resize(size);
    return path;
}

std::wstring executable_path()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring executable_folder()
{
    std::wstring path = executable_path();
    return path.substr(0, path.rfind(L'\\'));
}

namespace {

std::string sid_text(PSID sid)
{
    using ConvertFunction = BOOL(WINAPI*)(PSID, LPWSTR*);
    static auto convert = system_function<ConvertFunction>(L"advapi32.dll", "ConvertSidToStringSidW");
    wchar_t* text = nullptr;
    if (!convert || !convert(sid, &text))
        return {};
    std::string sid_string = utf8(text);
    LocalFree(text);
    return sid_string;
}

// The token's information of `kind`, or empty.
std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    using InformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
    static auto information = system_function<InformationFunction>(L"advapi32.dll", "GetTokenInformation");
    DWORD size = 0;
    if (!information)
        return {};
    information(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> data(size);
    if (size == 0 || !information(token, kind, data.data(), size, &size))
        data.clear();
    return data;
}

}  // namespace

std::vector<std::string> token_sids(bool groups)
{
    using OpenFunction = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
    static auto open = system_function<OpenFunction>(L"advapi32.dll", "OpenProcessToken");
    HANDLE token = nullptr;
    std::vector<std::string> sids;
    if (!open || !open(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sids;
    std::vector<unsigned char> user = token_information(token, TokenUser);
    std::vector<unsigned char> member_of = groups ? token_information(token, TokenGroups) : std::vector<unsigned char>();
    CloseHandle(token);
    if (!user.empty())
        sids.push_back(sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    if (member_of.empty())
        return sids;
    const auto* list = reinterpret_cast<TOKEN_GROUPS*>(member_of.data());
    for (DWORD i = 0; i < list->GroupCount; ++i)
        if (list->Groups[i].Attributes & SE_GROUP_ENABLED)
            sids.push_back(sid_text(list->Groups[i].Sid));
    return sids;
}

}  // namespace pal

namespace {

// CR LF, as the C runtime's text mode writes it.
std::string text_form(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result.push_back('\r');
        result.push_back(c);
    }
    return result;
}

DWORD WINAPI run_work(void* work)
{
    reinterpret_cast<void (*)()>(work)();
    return 0;
}

// All of `text`, or the error that stopped it.
DWORD write_all(HANDLE file, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_DISK_FULL;
        done += written;
    }
    return 0;
}

}  // namespace

namespace pal {

Creation create_new_file(const char* name, const std::string& text, std::string& reason)
{
    std::wstring target = wide(name);
    std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = pal::system_message(GetLastError());
        return Creation::failed;
    }
    DWORD error = write_all(file, text_form(text));
    if (!error && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && !error)
        error = GetLastError();
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared in the meantime wins.
    if (!error && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (!error)
        return Creation::created;
    DeleteFileW(temporary.c_str());
    reason = pal::system_message(error);
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Creation::exists : Creation::failed;
}

bool exists(const char* path)
{
    // Static, not on the stack or the heap: this may run inside the JVM's error handling, on a
    // thread whose stack is nearly spent. The splash's thread may ask meanwhile, so one thread at a
    // time; a thread that failed inside this function goes on, rather than wait for itself.
    static wchar_t wide_path[32768];
    static volatile LONG owner = 0;
    LONG me = static_cast<LONG>(GetCurrentThreadId());
    LONG held;
    while ((held = InterlockedCompareExchange(&owner, me, 0)) != 0 && held != me)
        Sleep(0);
    bool found = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, static_cast<int>(std::size(wide_path))) &&
                 GetFileAttributesW(wide_path) != INVALID_FILE_ATTRIBUTES;
    if (held != me)
        InterlockedExchange(&owner, 0);
    return found;
}

std::string in_temporary_folder(const std::string& name)
{
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(static_cast<DWORD>(std::size(folder)), folder);
    return utf8(std::wstring(folder, length <= MAX_PATH ? length : 0)) + name;
}

bool beside_executable(const char* name)
{
    std::wstring folder = executable_folder();
    return !folder.empty() && GetFileAttributesW((folder + L"\\" + wide(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void point_c_streams_at(HANDLE handle, bool output, bool error)
{
    // msvcrt gives a windowed start's streams no descriptor (-2): each gets its usual one, which
    // takes the handle.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    std::FILE* streams[] = {stdout, stderr};
    const bool wanted[] = {output, error};
    for (int i = 0; i < 2 && fd >= 0; ++i) {
        if (!wanted[i] || _dup2(fd, i + 1) != 0)
            continue;
        streams[i]->_file = i + 1;
        // _dup2's copy is inheritable: every process the application starts would hold the pipe.
        SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(i + 1)), HANDLE_FLAG_INHERIT, 0);
    }
}

void write_error(const std::string& text)
{
    // The C runtime's low-level write, which neither allocates nor waits for a stream's lock.
    _write(_fileno(stderr), text.data(), static_cast<unsigned>(text.size()));
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

std::string environment(const char* name)
{
    std::wstring value(32767, L'\0');
    DWORD length = GetEnvironmentVariableW(wide(name).c_str(), value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return utf8(value);
}

void set_environment(const char* name, const std::string& value)
{
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

std::string resolved_folder()
{
    HANDLE folder = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return {};
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring path(GetFinalPathNameByHandleW(folder, nullptr, 0, flags), L'\0');
    path.resize(GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), flags));
    CloseHandle(folder);
    // Upper case, as Windows compares names, whatever the user's language.
    std::wstring upper(path.size(), L'\0');
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                               upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    return utf8(upper.substr(0, static_cast<std::size_t>(length)));
}

Language user_language()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_TURKISH ? turkish : english;
}

bool start_thread(void (*work)())
{
    HANDLE thread = CreateThread(nullptr, 0, run_work, reinterpret_cast<void*>(work), 0, nullptr);
    if (thread)
        CloseHandle(thread);
    return thread != nullptr;
}

void sleep_milliseconds(unsigned long milliseconds)
{
    Sleep(milliseconds);
}

long long seconds_since_epoch()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks = {{now.dwLowDateTime, now.dwHighDateTime}};
    return static_cast<long long>(ticks.QuadPart / 10000000 - 11644473600ull);
}

namespace {

struct Deadline {
    HANDLE set = nullptr;  // an event: a new deadline was set, or it was lifted
    volatile LONG milliseconds = INFINITE, status = 0;
};
Deadline deadline;

DWORD WINAPI watch_deadline(void*)
{
    while (WaitForSingleObject(deadline.set, static_cast<DWORD>(deadline.milliseconds)) == WAIT_OBJECT_0) {
    }
    pal::end_process(deadline.status);
}

void set_deadline(LONG milliseconds, int status)
{
    InterlockedExchange(&deadline.status, status);
    InterlockedExchange(&deadline.milliseconds, milliseconds);
    SetEvent(deadline.set);
}

}  // namespace

// The C library's exit ends every other thread, the deadline's among them, before it runs each
// library's detach code.
const bool jvm_end_outlasts_deadline = true;

bool prepare_deadline()
{
    deadline.set = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = deadline.set ? CreateThread(nullptr, 64 * 1024, watch_deadline, nullptr,
                                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                                 : nullptr;
    if (thread)
        CloseHandle(thread);
    return thread != nullptr;
}

void end_process_within(unsigned seconds, int status)
{
    set_deadline(static_cast<LONG>(seconds * 1000), status);
}

void lift_deadline()
{
    set_deadline(static_cast<LONG>(INFINITE), 0);
}

void end_process(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;)
        Sleep(INFINITE);  // TerminateProcess ends its own process before it returns
}

}  // namespace pal
