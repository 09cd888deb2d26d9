// The launcher's system layer on Linux.
#include "pal.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The JDK's own layout on Linux.
const char jvm_relative_path[] = "jre/lib/server/libjvm.so";

std::string current_directory()
{
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return ".";
    std::string directory = cwd;
    std::free(cwd);
    return directory;
}

}  // namespace

namespace pal {

void* load_jvm(std::string& path, std::string& reason)
{
    path = current_directory() + "/" + jvm_relative_path;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library)
        reason = dlerror();
    return library;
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

int create_new_file(const char* name, const std::string& text)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    for (std::size_t done = 0; done < text.size() && !error;) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written >= 0)
            done += static_cast<std::size_t>(written);
        else if (errno != EINTR)
            error = errno;
    }
    if (close(fd) != 0 && !error)
        error = errno;
    return error;
}

void report(std::FILE* stream, const std::string& text)
{
    std::fprintf(stream, "%s", text.c_str());
    std::fflush(stream);
}

}  // namespace pal
