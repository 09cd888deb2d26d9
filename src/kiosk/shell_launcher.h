// Windows' Shell Launcher runs a program in place of Explorer and, when it ends, acts on its exit
// status: by default it starts it again. Where it runs this till, the till's own restart after a
// fatal error would start a second till beside the one Shell Launcher starts, which then ends as
// "already running", which Shell Launcher starts again, for as long as the first one runs.
#pragma once

#include <string>
#include <vector>

namespace shell_launcher {

// One shell of Shell Launcher's configuration: for the user or group `sid`, the command `shell`.
struct Shell {
    std::string sid, shell;
};

struct Configuration {
    bool enabled = false;
    std::vector<Shell> custom;
    std::string default_shell;  // for a user that no custom shell names
};

// Whether `configuration` runs `executable` (its full path) as the shell of the user whose SIDs
// are `sids`, the user's own first, then its groups': the user's own shell, else the first of its
// groups', else the default one. A command is this executable where it names it, in any case,
// quoted or not, with arguments or without, or by its file name alone; or where it names its
// full path quoted, as an argument of the program that starts it in its folder.
bool runs(const Configuration& configuration, const std::vector<std::string>& sids, const std::string& executable);

// Finds out, on a thread of its own, whether Shell Launcher runs this executable as the user's
// shell, and calls `found` on that thread where it does. Nothing on Linux, and nothing where the
// configuration cannot be read (not installed, or not readable by this user).
void find_out(void (*found)());

// Whether it does, once find_out has found out, which this waits for, a few seconds at most.
// Allocates nothing and takes no lock: the JVM's abort hook asks it.
bool runs_this_till();

}  // namespace shell_launcher
