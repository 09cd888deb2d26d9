// Starting the executable again on Linux, made ready while the process may still allocate.
#include "pal.h"
#include "pal_linux.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// The start of this executable again, made ready beforehand.
struct Again {
    std::string path, assignment;
    std::size_t value_at = 0;
    std::vector<char*> arguments, environment;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
Again again;

}  // namespace

namespace pal {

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

}  // namespace pal
