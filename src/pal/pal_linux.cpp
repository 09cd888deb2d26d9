// The launcher's system layer on Linux.
#include "pal/pal.h"
#include "pal/pal_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>


namespace pal {

std::string executable_path()
{
    std::string path(256, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string current_directory()
{
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return ".";
    std::string directory = cwd;
    std::free(cwd);
    return directory;
}

std::string executable_folder()
{
    std::string path = executable_path();
    return path.substr(0, path.rfind('/'));
}

}  // namespace pal

namespace {

// HotSpot's temporary folder on Linux, whatever TMPDIR says.
const char temporary_folder[] = "/tmp/";

// A name of its own for the text on its way to `name`: what a killed start leaves behind under it
// is never read as the option file.
std::string temporary_name(const char* name)
{
    return std::string(name) + "." + std::to_string(getpid()) + ".tmp";
}

int write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written >= 0)
            done += static_cast<std::size_t>(written);
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Gives `from` the name `to` unless something already has it; 0 or the errno value.
int move_unless_taken(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without that flag (NFS, for one): a link fails as well where the name is taken.
    if (link(from, to) != 0)
        return errno;
    unlink(from);
    return 0;
}

}  // namespace

namespace pal {

Creation create_new_file(const char* name, const std::string& text, std::string& reason)
{
    std::string temporary = temporary_name(name);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = std::strerror(errno);
        return Creation::failed;
    }
    int error = write_all(fd, text);
    if (!error && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error)
        error = move_unless_taken(temporary.c_str(), name);
    if (!error)
        return Creation::created;
    unlink(temporary.c_str());
    reason = std::strerror(error);
    return error == EEXIST ? Creation::exists : Creation::failed;
}

void write_error(const std::string& text)
{
    write_all(STDERR_FILENO, text);
}

bool exists(const char* path)
{
    return access(path, F_OK) == 0;
}

std::string in_temporary_folder(const std::string& name)
{
    return temporary_folder + name;
}

bool beside_executable(const char* name)
{
    std::string folder = executable_folder();
    return !folder.empty() && exists((folder + "/" + name).c_str());
}

long ansi_code_point(unsigned char)
{
    return -1;  // a file's bytes have no code page here
}

std::string jvm_text(const std::string& utf8, std::vector<long>&)
{
    return utf8;
}

std::string text_of_jvm(const std::string& text)
{
    return text;
}

unsigned jvm_code_page()
{
    return 0;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void set_environment(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

std::string resolved_folder()
{
    char* path = realpath(".", nullptr);
    std::string folder = path ? path : "";
    std::free(path);
    return folder;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

Language user_language()
{
    return english;  // nothing but standard error speaks to a person here
}

bool start_thread(void (*work)())
{
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The thread takes no signal: they stay the JVM's threads' to handle.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = pthread_create(&thread, &attributes, [](void* run) -> void* {
        reinterpret_cast<void (*)()>(run)();
        return nullptr;
    }, reinterpret_cast<void*>(work)) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

void sleep_milliseconds(unsigned long milliseconds)
{
    timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

namespace {

volatile sig_atomic_t deadline_status = 0;

void deadline_passed(int)
{
    _exit(deadline_status);
}

}  // namespace

// HotSpot ends the process with _exit or abort, which run no library's code.
const bool jvm_end_outlasts_deadline = false;

bool prepare_deadline()
{
    return true;  // sigaction and alarm are safe in a signal handler: nothing to make beforehand
}

void end_process_within(unsigned seconds, int status)
{
    deadline_status = status;
    struct sigaction passed = {};
    passed.sa_handler = deadline_passed;
    sigemptyset(&passed.sa_mask);
    sigaction(SIGALRM, &passed, nullptr);
    alarm(seconds);
}

void lift_deadline()
{
    alarm(0);
}

void end_process(int status)
{
    _exit(status);
}

long long seconds_since_epoch()
{
    return static_cast<long long>(time(nullptr));
}

}  // namespace pal

// The C++ library's default for an exception that nothing catches names its type, through a
// demangler of 40 KB that would be in the image; main catches what the launcher throws.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
}  // namespace __gnu_cxx
