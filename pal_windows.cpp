// The launcher's system layer on Windows.
#include "pal.h"

#include <windows.h>

#include "events.h"

#include <io.h>

#include <iterator>

namespace {

// The runtime's JVM library in an application folder.
const wchar_t jvm_path_in_folder[] = L"\\jre\\bin\\server\\jvm.dll";
const wchar_t message_box_title[] = L"TAVLAN POS";
const wchar_t event_source[] = L"TAVLAN POS";
const wchar_t runtime_bin_relative_path[] = L".\\jre\\bin";

// Of what goes to the streams that nobody sees, the most recent bytes kept, and of those the
// tail that a message box shows (whole lines of it).
const std::size_t kept_output_size = 4096;
const std::size_t shown_output_size = 1024;
const std::size_t box_text_size = 4096;

// Against the current directory; the wide form keeps folder names outside the ANSI code page.
std::wstring full_path(const wchar_t* relative)
{
    DWORD size = GetFullPathNameW(relative, 0, nullptr, nullptr);
    std::wstring path(size, L'\0');
    size = GetFullPathNameW(relative, size, path.data(), nullptr);
    path.resize(size);
    return path;
}

std::wstring executable_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path.substr(0, path.rfind(L'\\'));
        }
        path.resize(path.size() * 2);
    }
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

std::string system_message(DWORD error)
{
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? std::wstring(buffer, length) : L"unknown error";
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return utf8(text) + " (error " + std::to_string(error) + ")";
}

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

// The handles the process was started with, which capture_unseen_streams replaces.
struct StartHandles {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
};
const StartHandles start_handles;

// A windowed program's streams go nowhere unless they were redirected to a file or a pipe, or
// it was given a console (a device like NUL is no console).
bool can_be_seen(std::FILE* stream)
{
    HANDLE handle = stream == stdout ? start_handles.output : start_handles.error;
    DWORD type = GetFileType(handle);
    DWORD mode;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ||
           (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

// `name` exported by `module`, as a function of its type; null where either is missing.
template <typename Function> Function resolve(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Loaded only when needed, so that the image imports nothing beyond KERNEL32 and msvcrt.
MessageBoxWFunction message_box_function()
{
    static MessageBoxWFunction function = resolve<MessageBoxWFunction>(LoadLibraryW(L"user32.dll"), "MessageBoxW");
    return function;
}

void show_message_box(const wchar_t* text)
{
    if (MessageBoxWFunction message_box = message_box_function())
        message_box(nullptr, text, message_box_title, MB_OK | MB_ICONERROR);
}

std::wstring without_line_end(const std::string& text)
{
    std::wstring result = wide(text);
    while (!result.empty() && result.back() == L'\n')
        result.pop_back();
    return result;
}

// The Application log's functions, from the system folder's advapi32.dll: loaded only when
// needed, so that the image imports nothing beyond KERNEL32 and msvcrt.
struct EventLog {
    using RegisterEventSourceWFunction = HANDLE(WINAPI*)(LPCWSTR, LPCWSTR);
    using ReportEventWFunction = BOOL(WINAPI*)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID);
    using DeregisterEventSourceFunction = BOOL(WINAPI*)(HANDLE);
    RegisterEventSourceWFunction register_source = nullptr;
    ReportEventWFunction report = nullptr;
    DeregisterEventSourceFunction deregister = nullptr;
};

const EventLog& event_log()
{
    static const EventLog log = [] {
        HMODULE advapi32 = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return EventLog{resolve<EventLog::RegisterEventSourceWFunction>(advapi32, "RegisterEventSourceW"),
                        resolve<EventLog::ReportEventWFunction>(advapi32, "ReportEventW"),
                        resolve<EventLog::DeregisterEventSourceFunction>(advapi32, "DeregisterEventSource")};
    }();
    return log;
}

// Each kind of failure as its entry in the executable's message table, severity bits included.
DWORD event_id(pal::Event event)
{
    switch (event) {
    case pal::Event::runtime_unusable: return EVENT_RUNTIME_UNUSABLE;
    case pal::Event::vm_not_created: return EVENT_VM_NOT_CREATED;
    case pal::Event::application_failed: return EVENT_APPLICATION_FAILED;
    case pal::Event::fatal_error: return EVENT_FATAL_ERROR;
    }
    return 0;
}

// One event in the Application log with `text` as its one string. A log that cannot be written
// (no event log service, access denied) changes nothing.
void record_event(pal::Event event, const wchar_t* text)
{
    const EventLog& log = event_log();
    if (!log.register_source || !log.report || !log.deregister)
        return;
    HANDLE source = log.register_source(nullptr, event_source);
    if (!source)
        return;
    LPCWSTR strings[] = {text};
    log.report(source, EVENTLOG_ERROR_TYPE, 0, event_id(event), nullptr, 1, 0, strings, nullptr);
    log.deregister(source);
}

// What the streams that nobody sees received, most recent last.
struct Capture {
    HANDLE read = nullptr;
    CRITICAL_SECTION lock;  // around taking bytes out of the pipe, so that a reader takes them all
    char kept[kept_output_size];
    unsigned long long total = 0;
};
Capture capture;

// Under the lock: whatever the pipe holds, into the kept bytes. Takes nothing that is not there
// yet, so it never waits.
void take_waiting_output()
{
    char chunk[kept_output_size];
    DWORD waiting = 0, got = 0;
    while (PeekNamedPipe(capture.read, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
           ReadFile(capture.read, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &got, nullptr) &&
           got > 0) {
        for (DWORD i = 0; i < got; ++i)
            capture.kept[(capture.total + i) % kept_output_size] = chunk[i];
        capture.total += got;
    }
}

// A read of no bytes returns once there are some, and takes none: they move from the pipe to the
// kept bytes only under the lock, where a report can take the rest itself.
DWORD WINAPI drain(void*)
{
    char none;
    DWORD got;
    while (ReadFile(capture.read, &none, 0, &got, nullptr)) {
        EnterCriticalSection(&capture.lock);
        take_waiting_output();
        LeaveCriticalSection(&capture.lock);
    }
    return 0;
}

// The last whole lines of the captured output, without CRs and with no blank lines around them,
// in `words`; its length.
std::size_t last_words(char (&words)[shown_output_size])
{
    EnterCriticalSection(&capture.lock);
    take_waiting_output();
    unsigned long long size = capture.total < shown_output_size ? capture.total : shown_output_size;
    std::size_t length = 0;
    bool whole_line = size == capture.total;
    for (unsigned long long i = capture.total - size; i < capture.total; ++i) {
        char c = capture.kept[i % kept_output_size];
        if (whole_line && c != '\r' && !(c == '\n' && (length == 0 || words[length - 1] == '\n')))
            words[length++] = c;
        whole_line = whole_line || c == '\n';
    }
    LeaveCriticalSection(&capture.lock);
    while (length > 0 && (words[length - 1] == '\n' || words[length - 1] == ' '))
        --length;
    return length;
}

// A message box's text, built where nothing may be allocated.
struct BoxText {
    wchar_t text[box_text_size];
    std::size_t length = 0;

    // UTF-8 where it is, else the system's code page, as a Windows runtime writes.
    void add(const char* bytes, std::size_t size)
    {
        int room = static_cast<int>(box_text_size - 1 - length);
        int count = static_cast<int>(size) < room ? static_cast<int>(size) : room;
        while (count > 0 && static_cast<std::size_t>(count) < size && (bytes[count] & 0xC0) == 0x80)
            --count;  // not into the middle of a character
        int added = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, count, text + length, room);
        if (added == 0)
            added = MultiByteToWideChar(CP_ACP, 0, bytes, count, text + length, room);
        length += static_cast<std::size_t>(added);
        text[length] = L'\0';
    }
    void add(const std::string& bytes) { add(bytes.data(), bytes.size()); }
};
BoxText box_text, event_text;

// What a person is told of a failure on the JVM's side: the sentence, the JVM's words where some
// were kept, and the rest.
void compose(BoxText& out, const pal::JvmTold& told, const char* words, std::size_t words_length)
{
    out.length = 0;
    out.add(told.sentence);
    if (words_length > 0) {
        out.add("\n\n", 2);
        out.add(words, words_length);
        if (!told.rest.empty())
            out.add("\n\n", 2);
    } else if (!told.rest.empty()) {
        out.add(" ", 1);
    }
    out.add(told.rest);
    if (words_length == 0 && !told.advice.empty()) {
        out.add("\n\n", 2);
        out.add(told.advice);
    }
}

}  // namespace

namespace pal {

void* load_jvm(std::string& path, std::string& reason)
{
    std::wstring library = full_path((L"." + std::wstring(jvm_path_in_folder)).c_str());
    path = utf8(library);
    // The system's search for jvm.dll's own dependencies (vcruntime140.dll and the like) would
    // not look in jre\bin, where the runtime keeps them; its own java.exe lives there.
    SetDllDirectoryW(full_path(runtime_bin_relative_path).c_str());
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module)
        reason = system_message(GetLastError());
    return module;
}

void* find_symbol(void* library, const char* name, std::string& reason)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!symbol)
        reason = system_message(GetLastError());
    return reinterpret_cast<void*>(symbol);
}

Creation create_new_file(const char* name, const std::string& text, std::string& reason)
{
    std::wstring target = wide(name);
    std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = system_message(GetLastError());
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
    reason = system_message(error);
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Creation::exists : Creation::failed;
}

bool tells_beyond_streams()
{
    return true;
}

void report(std::FILE* stream, const std::string& text, const Told& told)
{
    std::fprintf(stream, "%s", text.c_str());
    std::fflush(stream);
    record_event(told.event, without_line_end(told.logged).c_str());
    if (!can_be_seen(stream))
        show_message_box(without_line_end(told.shown).c_str());
}

void capture_unseen_streams()
{
    bool output = !can_be_seen(stdout), error = !can_be_seen(stderr);
    HANDLE write = nullptr;
    if (!(output || error) || !CreatePipe(&capture.read, &write, nullptr, 0))
        return;
    InitializeCriticalSection(&capture.lock);
    HANDLE thread =
        CreateThread(nullptr, 64 * 1024, drain, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        CloseHandle(write);
        CloseHandle(capture.read);
        capture.read = nullptr;
        return;
    }
    CloseHandle(thread);
    if (output)
        SetStdHandle(STD_OUTPUT_HANDLE, write);
    if (error)
        SetStdHandle(STD_ERROR_HANDLE, write);
    // The abort hook's box should not have to load a library inside the JVM's error handling.
    message_box_function();
}

void prepare_event_log()
{
    event_log();
}

void report_jvm_failure(const std::string& text, const JvmTold& shown, const JvmTold& logged, Event event)
{
    // The C runtime's low-level write, which neither allocates nor waits for a stream's lock.
    _write(_fileno(stderr), text.data(), static_cast<unsigned>(text.size()));
    static char words[shown_output_size];
    std::size_t words_length = capture.read ? last_words(words) : 0;
    compose(event_text, logged, words, words_length);
    record_event(event, event_text.text);
    if (can_be_seen(stderr))
        return;
    compose(box_text, shown, words, words_length);
    show_message_box(box_text.text);
}

bool exists(const char* path)
{
    // Static, not on the stack or the heap: this may run inside the JVM's error handling.
    static wchar_t wide_path[32768];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide_path, static_cast<int>(std::size(wide_path))))
        return false;
    return GetFileAttributesW(wide_path) != INVALID_FILE_ATTRIBUTES;
}

std::string in_temporary_folder(const std::string& name)
{
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(static_cast<DWORD>(std::size(folder)), folder);
    return utf8(std::wstring(folder, length <= MAX_PATH ? length : 0)) + name;
}

std::string runtime_folder_beside_executable()
{
    std::wstring folder = executable_folder();
    std::wstring current = full_path(L".");
    bool same = CompareStringOrdinal(folder.c_str(), -1, current.c_str(), -1, TRUE) == CSTR_EQUAL;
    if (folder.empty() || same || GetFileAttributesW((folder + jvm_path_in_folder).c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return utf8(folder);
}

long ansi_code_point(unsigned char byte)
{
    wchar_t character;
    char bytes[] = {static_cast<char>(byte)};
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, 1, &character, 1) != 1)
        return -1;
    return character;
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

Language user_language()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_TURKISH ? turkish : english;
}

}  // namespace pal
