// The Java runtime beside the application on Linux: the JDK's own layout, its JVM library loaded.
#include "pal/pal.h"
#include "pal/pal_linux.h"

#include <dlfcn.h>

namespace pal {

const char runtime_library[] = "jre/lib/server/libjvm.so";

void* load_jvm(std::string& path, std::string& reason)
{
    path = pal::current_directory() + "/" + pal::runtime_library;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library)
        reason = dlerror();
    return library;
}

bool runtime_blocked_by_policy()
{
    return false;
}

void* find_symbol(void* library, const char* name, std::string& reason)
{
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        const char* error = dlerror();
        reason = error ? error : "the symbol is null";
    }
    return symbol;
}

std::string runtime_folder_beside_executable()
{
    std::string folder = executable_folder();
    if (folder.empty() || folder == pal::current_directory() || !beside_executable(runtime_library))
        return {};
    return folder;
}

Foreign foreign_runtime()
{
    return Foreign::none;  // dlerror names it already: "wrong ELF class: ELFCLASS32"
}

}  // namespace pal
