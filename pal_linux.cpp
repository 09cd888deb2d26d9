// The launcher's system layer on Linux.
#include "pal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace pal {

// The JDK's own layout on Linux.
const char runtime_library[] = "jre/lib/server/libjvm.so";

}  // namespace pal

namespace {

// HotSpot's temporary folder on Linux, whatever TMPDIR says.
const char temporary_folder[] = "/tmp/";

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

std::string executable_folder()
{
    std::string path = executable_path();
    return path.substr(0, path.rfind('/'));
}

// The start of this executable again, made ready beforehand.
struct Again {
    std::string path, assignment;
    std::size_t value_at = 0;
    std::vector<char*> arguments, environment;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
Again again;

std::string current_directory()
{
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return ".";
    std::string directory = cwd;
    std::free(cwd);
    return directory;
}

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

// The lock of the folder that this process holds, and when it took it.
struct Instance {
    int fd = -1;
    time_t since = 0;
};
Instance instance;

// In the user's runtime folder, which is theirs alone; else in /tmp under the user's id.
std::string lock_path(const std::string& key)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/tavlanpos-" + key + ".lock";
    return "/tmp/tavlanpos-" + std::to_string(getuid()) + "-" + key + ".lock";
}

// The lock file, never through a link (another user may plant one in /tmp), and only the
// user's own; -1 otherwise.
int open_lock(const std::string& key)
{
    int fd = open(lock_path(key).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != getuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

// "pid state seconds-since-the-epoch" in the lock file, for a second start to read.
void write_state(pal::InstanceState state)
{
    std::string text = std::to_string(getpid()) + " " + std::to_string(static_cast<unsigned>(state)) + " " +
                       std::to_string(static_cast<long long>(instance.since)) + "\n";
    if (ftruncate(instance.fd, 0) == 0)
        pwrite(instance.fd, text.data(), text.size(), 0);
}

// A write lock on the whole lock file, for F_SETLK or F_GETLK.
struct flock whole_file()
{
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return whole;
}

// A record lock, not flock: the system then names the process that holds it (F_GETLK), while the
// file's text may still be an earlier holder's until the new one has written it. Neither kind is
// kept by a child process.
bool take(int fd)
{
    struct flock whole = whole_file();
    if (fcntl(fd, F_SETLK, &whole) != 0)
        return false;
    instance.fd = fd;
    instance.since = time(nullptr);
    write_state(pal::InstanceState::starting);
    return true;
}

// The holder writes itself a moment after it takes the lock: until then the text is empty, or an
// earlier holder's (one that ended as "exiting" would pass for a restart), so it counts only once
// it names the process that the system says holds the lock (0 where that is in another PID
// namespace).
pal::Holder read_holder(int fd)
{
    const timespec pause = {0, 10 * 1000 * 1000};
    struct flock holding = whole_file();
    for (int tries = 0; tries < 100; ++tries, nanosleep(&pause, nullptr)) {
        holding = whole_file();
        if (fcntl(fd, F_GETLK, &holding) != 0 || holding.l_type == F_UNLCK)
            return {};
        pal::Holder holder;
        char text[64] = {};
        unsigned state = 0;
        long long since = 0;
        if (pread(fd, text, sizeof text - 1, 0) > 0 &&
            std::sscanf(text, "%lu %u %lld", &holder.pid, &state, &since) == 3 &&
            (holding.l_pid == 0 || holder.pid == static_cast<unsigned long>(holding.l_pid))) {
            holder.state = static_cast<pal::InstanceState>(state);
            holder.seconds = static_cast<unsigned long long>(time(nullptr) - since);
            return holder;
        }
    }
    pal::Holder holder;
    holder.pid = static_cast<unsigned long>(holding.l_pid);
    return holder;
}

}  // namespace

namespace pal {

void* load_jvm(std::string& path, std::string& reason)
{
    path = current_directory() + "/" + pal::runtime_library;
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

Foreign foreign_runtime()
{
    return Foreign::none;  // dlerror names it already: "wrong ELF class: ELFCLASS32"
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

std::string runtime_folder_beside_executable()
{
    std::string folder = executable_folder();
    if (folder.empty() || folder == current_directory() || !beside_executable(runtime_library))
        return {};
    return folder;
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

Claim claim_folder(const std::string& key, Holder& holder)
{
    int fd = open_lock(key);
    if (fd < 0)
        return Claim::unknown;
    // No holder found: it left between the refused lock and the look at it, as a till that
    // restarts itself after an update does. The folder is then free to take.
    for (int tries = 0; tries < 5; ++tries) {
        if (take(fd))
            return Claim::ours;
        holder = read_holder(fd);
        if (holder.pid != 0)
            break;
    }
    close(fd);
    return Claim::theirs;
}

bool wait_for_folder(const std::string& key, unsigned seconds)
{
    int fd = open_lock(key);
    const timespec pause = {0, 50 * 1000 * 1000};
    for (unsigned waited = 0; fd >= 0 && waited <= seconds * 20; ++waited) {
        if (take(fd))
            return true;
        nanosleep(&pause, nullptr);
    }
    if (fd >= 0)
        close(fd);
    return false;
}

void publish_state(InstanceState state)
{
    if (instance.fd >= 0)
        write_state(state);
}

bool bring_forward(unsigned long)
{
    return false;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

Language user_language()
{
    return english;  // nothing but standard error speaks to a person here
}

void on_session_end(void (*)())
{
}

void hold_session_end(const std::string&)
{
}

bool start_thread(void (*work)())
{
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    bool started = pthread_create(&thread, &attributes, [](void* run) -> void* {
        reinterpret_cast<void (*)()>(run)();
        return nullptr;
    }, reinterpret_cast<void*>(work)) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void sleep_milliseconds(unsigned long milliseconds)
{
    timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void end_process(int status)
{
    _exit(status);
}

bool prepare_start_again(const char* name, std::size_t size)
{
    again.path = executable_path();
    if (again.path.empty())
        return false;
    std::string prefix = std::string(name) + "=";
    again.assignment = prefix + std::string(size, '0');
    again.value_at = prefix.size();
    again.arguments = {again.path.data(), nullptr};
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).compare(0, prefix.size(), prefix) != 0)
            again.environment.push_back(*variable);
    again.environment.push_back(again.assignment.data());
    again.environment.push_back(nullptr);
    // The JVM's descriptors that are not close-on-exec (a serial port, a listening socket) would
    // stay open for the new till's whole life; the signal handler's mask and the JVM's
    // dispositions are not the new till's either.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawn_file_actions_init(&again.actions) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&again.actions, STDERR_FILENO + 1) == 0 &&
           posix_spawnattr_init(&again.attributes) == 0 && posix_spawnattr_setsigmask(&again.attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&again.attributes, &all) == 0 &&
           posix_spawnattr_setflags(&again.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

bool start_again(const char* value)
{
    std::memcpy(again.assignment.data() + again.value_at, value, again.assignment.size() - again.value_at);
    // posix_spawn, not fork: fork takes the C library's malloc locks, which the crashed thread
    // may hold.
    pid_t child;
    return posix_spawn(&child, again.path.c_str(), &again.actions, &again.attributes, again.arguments.data(),
                       again.environment.data()) == 0;
}

long long seconds_since_epoch()
{
    return static_cast<long long>(time(nullptr));
}

}  // namespace pal
