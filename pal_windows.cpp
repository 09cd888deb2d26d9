// The launcher's system layer on Windows.
#include "pal.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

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

int create_new_file(const char* name, const std::string& text)
{
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return errno;
    int error = 0;
    int written = _write(fd, text.data(), static_cast<unsigned>(text.size()));
    if (written != static_cast<int>(text.size()))
        error = written < 0 ? errno : ENOSPC;
    if (_close(fd) != 0 && !error)
        error = errno;
    return error;
}

void report(std::FILE* stream, const std::string& text)
{
    std::fprintf(stream, "%s", text.c_str());
    std::fflush(stream);
    if (!can_be_seen(stream))
        show_message_box(text);
}

}  // namespace pal
