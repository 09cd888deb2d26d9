// The class-data cache's files on Windows: the wide functions, so that a user's folder outside the
// ANSI code page is found.
#include "pal/pal.h"
#include "pal/pal_windows.h"
#include "pal/product.h"

#include <windows.h>

namespace {

// 100-nanosecond steps from 1601 to 1970.
const unsigned long long epoch_steps = 116444736000000000ull;

bool ends_with(const std::wstring& name, const std::wstring& suffix)
{
    return name.size() >= suffix.size() &&
           CompareStringOrdinal(name.c_str() + name.size() - suffix.size(), -1, suffix.c_str(), -1, TRUE) == CSTR_EQUAL;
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

const unsigned long poll_milliseconds = 50;

// NUL for each standard stream, the one handle the program gets.
struct Quiet {
    HANDLE nothing = INVALID_HANDLE_VALUE;
    std::vector<char> attributes;
    STARTUPINFOEXW start = {};
    ~Quiet()
    {
        if (!attributes.empty())
            DeleteProcThreadAttributeList(start.lpAttributeList);
        if (nothing != INVALID_HANDLE_VALUE)
            CloseHandle(nothing);
    }
    bool prepare()
    {
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        start.StartupInfo.cb = sizeof start;
        start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        start.StartupInfo.hStdInput = start.StartupInfo.hStdOutput = start.StartupInfo.hStdError = nothing;
        start.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (nothing == INVALID_HANDLE_VALUE || size == 0 ||
            !InitializeProcThreadAttributeList(start.lpAttributeList, 1, 0, &size)) {
            attributes.clear();
            return false;
        }
        return UpdateProcThreadAttribute(start.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nothing,
                                         sizeof nothing, nullptr, nullptr);
    }
};

pal::Ran wait_for(HANDLE child, unsigned seconds, const std::atomic<bool>& stop)
{
    for (unsigned long waited = 0;; waited += poll_milliseconds) {
        if (WaitForSingleObject(child, poll_milliseconds) == WAIT_OBJECT_0) {
            DWORD status = 1;
            GetExitCodeProcess(child, &status);
            return status == 0 ? pal::Ran::done : pal::Ran::failed;
        }
        if (stop || waited >= seconds * 1000ul) {
            TerminateProcess(child, 1);
            WaitForSingleObject(child, INFINITE);
            return stop ? pal::Ran::stopped : pal::Ran::failed;
        }
    }
}

}  // namespace

namespace pal {

const char java_program[] = "jre\\bin\\java.exe";

// The program takes this process's environment, which the JVM no longer reads.
Ran run_java_quietly(const std::string& tool_options, unsigned seconds, const std::atomic<bool>& stop)
{
    SetEnvironmentVariableW(L"JAVA_TOOL_OPTIONS", wide(tool_options).c_str());
    SetEnvironmentVariableW(L"JDK_JAVA_OPTIONS", nullptr);  // the java program's, which the JVM never had
    Quiet quiet;
    std::wstring program = wide(java_program), command = L"\"" + program + L"\"";
    PROCESS_INFORMATION child;
    if (!quiet.prepare() || !CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                            &quiet.start.StartupInfo, &child))
        return Ran::failed;
    CloseHandle(child.hThread);
    Ran ran = wait_for(child.hProcess, seconds, stop);
    CloseHandle(child.hProcess);
    return ran;
}

bool start_cache_maker(const char* variable, const std::string& value)
{
    SetEnvironmentVariableW(wide(variable).c_str(), wide(value).c_str());
    Quiet quiet;
    std::wstring program = executable_path(), command = L"\"" + program + L"\"";
    PROCESS_INFORMATION child;
    bool started = !program.empty() && quiet.prepare() &&
                   CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &quiet.start.StartupInfo, &child);
    SetEnvironmentVariableW(wide(variable).c_str(), nullptr);
    if (!started)
        return false;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}

const char path_separator[] = "\\";
const char path_list_separator[] = ";";

std::string cache_folder()
{
    std::string local = environment("LOCALAPPDATA");
    return local.empty() ? local : local + "\\" TAVLAN_PRODUCT "\\cache";
}

FileFacts file_facts(const std::string& path)
{
    // Opened, not asked by name: a symbolic link's own attributes are not its target's.
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION data;
    bool read = GetFileInformationByHandle(file, &data);
    CloseHandle(file);
    if (!read)
        return {};
    unsigned long long steps =
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return {true, (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
            static_cast<long long>((steps - epoch_steps) / 10000000ull),
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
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

bool write_file(const std::string& path, const std::string& text)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool whole = text.empty() || (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                                  written == text.size());
    CloseHandle(file);
    return whole;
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
