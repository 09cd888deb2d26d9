// Starting the executable again on Linux, made ready while the process may still allocate. No
// crash escapes the JVM here: its signal handlers catch every thread's.
#include "pal/pal.h"
#include "pal/pal_linux.h"

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// The start of this executable again, made ready beforehand.
struct Again {
    std::string path, assignment, folder;
    std::size_t value_at = 0;
    std::vector<char*> arguments, environment;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
Again again;

// The child's standard descriptors: copies of what the process was started with, made now (by
// the time of a crash an application that closed System.in may have given 0 to a serial port),
// and /dev/null where it had none. Then the folder that this start resolved, and nothing else.
bool add_file_actions()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        int added = copy >= 0 ? posix_spawn_file_actions_adddup2(&again.actions, copy, fd)
                              : posix_spawn_file_actions_addopen(&again.actions, fd, "/dev/null", O_RDWR, 0);
        if (added != 0)
            return false;
    }
    return posix_spawn_file_actions_addchdir_np(&again.actions, again.folder.c_str()) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&again.actions, STDERR_FILENO + 1) == 0;
}

}  // namespace

namespace pal {

bool prepare_start_again(const char* name, std::size_t size)
{
    again.path = executable_path();
    again.folder = current_directory();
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
    return posix_spawn_file_actions_init(&again.actions) == 0 && add_file_actions() &&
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

void on_crash_outside_jvm(void (*)(), void (*)(const char*, const char*))
{
}

}  // namespace pal
