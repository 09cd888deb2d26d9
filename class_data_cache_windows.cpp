// The class-data cache's files on Windows: the wide functions, so that a user's folder outside the
// ANSI code page is found.
#include "pal.h"
#include "pal_windows.h"

#include <windows.h>

namespace {

// 100-nanosecond steps from 1601 to 1970.
const unsigned long long epoch_steps = 116444736000000000ull;

bool ends_with(const std::wstring& name, const std::wstring& suffix)
{
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void add_files(const std::wstring& folder, const std::wstring& suffix, bool deep, std::vector<std::string>& found)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName, path = folder + L"\\" + name;
        bool is_folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        bool is_link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (is_folder && deep && !is_link && name != L"." && name != L"..")
            add_files(path, suffix, deep, found);
        else if (!is_folder && ends_with(name, suffix))
            found.push_back(pal::utf8(path));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

}  // namespace

namespace pal {

const char path_separator[] = "\\";

std::string cache_folder()
{
    std::string local = environment("LOCALAPPDATA");
    return local.empty() ? local : local + "\\TAVLAN POS\\cache";
}

FileFacts file_facts(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data))
        return {};
    unsigned long long steps =
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return {true, (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
            static_cast<long long>((steps - epoch_steps) / 10000000ull)};
}

std::vector<std::string> files_in(const std::string& folder, const char* suffix, bool deep)
{
    std::vector<std::string> found;
    add_files(wide(folder), wide(suffix), deep, found);
    return found;
}

std::string file_start(const std::string& path, std::size_t most)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes(most, '\0');
    DWORD got = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(most), &got, nullptr))
        got = 0;
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

bool make_folders(const std::string& path)
{
    std::wstring folder = wide(path);
    for (std::size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool write_empty_file(const std::string& path)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The JVM makes its archive read-only, which neither a removal nor a replacement passes.
bool replace_file(const std::string& from, const std::string& to)
{
    SetFileAttributesW(wide(to).c_str(), FILE_ATTRIBUTE_NORMAL);
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const std::string& path)
{
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide(path).c_str());
}

}  // namespace pal
