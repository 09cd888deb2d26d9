// The Java runtime beside the application on Windows: its JVM library loaded, and told apart
// where it cannot be (another machine's, one that Windows' application control refused).
#include "pal/pal.h"
#include "pal/pal_windows.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace pal {

const char runtime_library[] = "jre\\bin\\server\\jvm.dll";

namespace {

// The runtime's JVM library in an application folder, and the folder of its own dependencies.
const wchar_t jvm_path_in_folder[] = L"\\jre\\bin\\server\\jvm.dll";
const wchar_t runtime_bin_relative_path[] = L".\\jre\\bin";

unsigned long little_endian(const unsigned char* bytes, int count)
{
    unsigned long value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

DWORD load_error = 0;  // of the runtime's library, the last time it was loaded

}  // namespace

void* load_jvm(std::string& path, std::string& reason)
{
    std::wstring library = pal::full_path((L"." + std::wstring(jvm_path_in_folder)).c_str());
    path = utf8(library);
    // The system's search for jvm.dll's own dependencies (vcruntime140.dll and the like) would
    // not look in jre\bin, where the runtime keeps them; its own java.exe lives there.
    SetDllDirectoryW(pal::full_path(runtime_bin_relative_path).c_str());
    HMODULE module = LoadLibraryW(library.c_str());
    load_error = module ? 0 : GetLastError();
    if (!module)
        reason = pal::system_message(load_error, library);
    return module;
}

bool blocked_by_policy(DWORD error)
{
    const DWORD invalid_image_hash = 577, no_safer_ui = 786, integrity_policy_violation = 4551;
    return error == integrity_policy_violation || error == ERROR_ACCESS_DISABLED_BY_POLICY || error == no_safer_ui ||
           error == invalid_image_hash;
}

bool runtime_blocked_by_policy()
{
    return blocked_by_policy(load_error);
}

void* find_symbol(void* library, const char* name, std::string& reason)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!symbol)
        reason = pal::system_message(GetLastError());
    return reinterpret_cast<void*>(symbol);
}

std::string runtime_folder_beside_executable()
{
    std::wstring folder = executable_folder();
    std::wstring current = pal::full_path(L".");
    bool same = CompareStringOrdinal(folder.c_str(), -1, current.c_str(), -1, TRUE) == CSTR_EQUAL;
    if (folder.empty() || same || !beside_executable(runtime_library))
        return {};
    return utf8(folder);
}

Foreign foreign_runtime()
{
    // The DOS header's e_lfanew at 0x3C, then "PE\0\0" and the file header's Machine.
    unsigned char header[0x40], signature[6];
    std::FILE* file = _wfopen(wide(runtime_library).c_str(), L"rb");
    if (!file)
        return Foreign::none;
    bool pe = std::fread(header, 1, sizeof header, file) == sizeof header && header[0] == 'M' && header[1] == 'Z' &&
              std::fseek(file, static_cast<long>(little_endian(header + 0x3C, 4)), SEEK_SET) == 0 &&
              std::fread(signature, 1, sizeof signature, file) == sizeof signature &&
              std::memcmp(signature, "PE\0\0", 4) == 0;
    std::fclose(file);
    unsigned long machine = pe ? little_endian(signature + 4, 2) : 0;
    return machine == IMAGE_FILE_MACHINE_I386 ? Foreign::x86_32 : machine == 0xAA64 ? Foreign::arm64 : Foreign::none;
}

}  // namespace pal
