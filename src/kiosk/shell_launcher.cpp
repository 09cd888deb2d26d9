// Which shell Shell Launcher starts for a user, and whether that command is this executable.
#include "kiosk/shell_launcher.h"

#include "pal/ascii.h"

namespace {

std::string file_name(const std::string& path)
{
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A command's program: what its quotes hold, else the command itself where it is the executable
// (a path with spaces, unquoted), else what comes before its first space.
std::string program_of(const std::string& command, const std::string& executable)
{
    if (!command.empty() && command[0] == '"') {
        std::size_t end = command.find('"', 1);
        return command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    bool with_arguments = command.size() > executable.size() && command[executable.size()] == ' ';
    if (command == executable || (with_arguments && command.compare(0, executable.size(), executable) == 0))
        return executable;
    return command.substr(0, command.find(' '));
}

// Shell Launcher has no working folder of its own: a command may start the till through another
// program (cmd's start /d), naming it quoted among that program's arguments.
bool names(const std::string& command, const std::string& executable)
{
    if (ascii_lowercase(command).find('"' + ascii_lowercase(executable) + '"') != std::string::npos)
        return true;
    std::string program = program_of(ascii_lowercase(command), ascii_lowercase(executable));
    if (program.find_first_of("\\/") == std::string::npos)
        return program == ascii_lowercase(file_name(executable)) || program + ".exe" == ascii_lowercase(file_name(executable));
    return program == ascii_lowercase(executable);
}

const std::string* shell_for(const std::vector<shell_launcher::Shell>& custom, const std::string& sid)
{
    for (const auto& shell : custom)
        if (ascii_lowercase(shell.sid) == ascii_lowercase(sid))
            return &shell.shell;
    return nullptr;
}

}  // namespace

namespace shell_launcher {

bool runs(const Configuration& configuration, const std::vector<std::string>& sids, const std::string& executable)
{
    if (!configuration.enabled)
        return false;
    for (const auto& sid : sids)
        if (const std::string* shell = shell_for(configuration.custom, sid))
            return names(*shell, executable);
    return !configuration.default_shell.empty() && names(configuration.default_shell, executable);
}

}  // namespace shell_launcher
