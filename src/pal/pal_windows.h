// What the Windows files share beyond pal.h: text between UTF-8, the launcher's own form, and the
// wide form of the system's functions; and the system's functions that the image does not import.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pal {

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

// How WideCharToMultiByte is called for `code_page`: its flags, and whether it is asked whether
// it put a default character in (some code pages refuse either).
struct Conversion {
    DWORD flags;
    bool tells_default;
};
Conversion conversion_for(unsigned code_page);

// Whether `error`, from loading a library, is Windows' application control refusing it or a
// library it depends on: ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION (App Control for Business),
// ERROR_ACCESS_DISABLED_BY_POLICY and ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY (AppLocker,
// software restriction policies), ERROR_INVALID_IMAGE_HASH (a signature the policy requires that
// does not verify).
bool blocked_by_policy(DWORD error);

// The SIDs of this process's user and, where `groups`, then of the groups enabled in its token,
// as S-1-5-21-...; none where the token cannot be read.
std::vector<std::string> token_sids(bool groups);

// The standard handle `which` (STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) as the
// process was started with it, before the capture of the streams that nobody sees replaced it.
HANDLE start_handle(DWORD which);

// `relative` against the current directory; the wide form keeps folder names outside the ANSI
// code page.
std::wstring full_path(const wchar_t* relative);

// The launcher's own executable, or empty; and its folder.
std::wstring executable_path();
std::wstring executable_folder();

// The C library's standard output and error, where `output` and `error` say, to `handle`: its
// streams were bound to the standard handles the process started with.
void point_c_streams_at(HANDLE handle, bool output, bool error);

// The system's words for `error`, with its number; `insert` fills their %1.
std::string system_message(DWORD error, const std::wstring& insert = {});
// The same in English, for a record in English; the number alone where Windows has no English words.
std::string system_message_in_english(DWORD error);

// `name` exported by `library` of the system folder, as a function of its type, or null. Loaded
// only when needed, so that the image imports nothing beyond KERNEL32 and msvcrt, and from the
// system folder only: a DLL of that name in the application folder is never loaded.
template <typename Function> Function system_function(const wchar_t* library, const char* name)
{
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace pal
