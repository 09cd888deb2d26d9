// The launcher's system layer on Windows.
#include "pal.h"

#include <windows.h>

namespace {

const wchar_t jvm_relative_path[] = L".\\jre\\bin\\server\\jvm.dll";
const wchar_t message_box_title[] = L"TAVLAN POS";
const wchar_t runtime_bin_relative_path[] = L".\\jre\\bin";

// Against the current directory; the wide form keeps folder names outside the ANSI code page.
std::wstring full_path(const wchar_t* relative)
{
    DWORD size = GetFullPathNameW(relative, 0, nullptr, nullptr);
    std::wstring path(size, L'\0');
    size = GetFullPathNameW(relative, size, path.data(), nullptr);
    path.resize(size);
    return path;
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

// A windowed program's streams go nowhere unless they were redirected to a file or a pipe, or
// it was given a console (a device like NUL is no console).
bool can_be_seen(std::FILE* stream)
{
    HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD type = GetFileType(handle);
    DWORD mode;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ||
           (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

void show_message_box(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Loaded only when needed, so that the image imports nothing beyond KERNEL32 and msvcrt.
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    auto message_box = reinterpret_cast<MessageBoxWFunction>(
        user32 ? reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")) : nullptr);
    if (message_box)
        message_box(nullptr, wide(text).c_str(), message_box_title, MB_OK | MB_ICONERROR);
}

}  // namespace

namespace pal {

void* load_jvm(std::string& path, std::string& reason)
{
    std::wstring library = full_path(jvm_relative_path);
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

bool unseen(std::FILE* stream)
{
    return !can_be_seen(stream);
}

void report(std::FILE* stream, const std::string& text, const std::string& shown)
{
    std::fprintf(stream, "%s", text.c_str());
    std::fflush(stream);
    if (!can_be_seen(stream))
        show_message_box(shown.empty() ? text : shown);
}

}  // namespace pal
