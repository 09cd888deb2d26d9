// The class-data cache's files on Linux.
#include "pal/pal.h"
#include "pal/pal_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Gives the cache its files, folders and child processes through POSIX calls. Both process
// starters put their own variable ahead of a filtered copy of `environ` and spawn through
// `prepare`; `run_java_quietly` then polls the child to its end, while `start_cache_maker` returns
// at once. The file functions throw nothing of their own on a failed call: an empty or false
// result tells it, and `remove_file` tells nothing.
extern char** environ;

namespace {

bool ends_with(const std::string& name, const std::string& suffix)
{
    // The size check comes first, or a name shorter than the suffix would put the pointer before
    // its start. Case is ignored: "A.JSA" ends with ".jsa".
    return name.size() >= suffix.size() && strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

void add_files(const std::string& folder, const std::string& suffix, bool deep, std::vector<std::string>& found)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name, path = folder + "/" + name;
        struct stat facts;
        // `lstat` sees a link as itself, so a link to a folder is never descended into and a ring
        // of links cannot trap the recursion.
        if (name == "." || name == ".." || lstat(path.c_str(), &facts) != 0)
            continue;
        if (S_ISDIR(facts.st_mode) && deep)
            add_files(path, suffix, deep, found);
        else if (S_ISLNK(facts.st_mode) && stat(path.c_str(), &facts) != 0)
            continue;  // a link to nothing
        if (S_ISREG(facts.st_mode) && ends_with(name, suffix))
            found.push_back(path);  // a file, or a link to one
    }
    closedir(listing);
}

const char tool_options_variable[] = "JAVA_TOOL_OPTIONS=";
const char java_options_variable[] = "JDK_JAVA_OPTIONS=";  // the java program's, which the JVM never had
const unsigned long poll_milliseconds = 50;

bool starts_with(const char* text, const char* start)
{
    return std::string(text).compare(0, std::string(start).size(), start) == 0;
}

// Standard streams to /dev/null, nothing else open; signals as a new program has them.
bool prepare(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes)
{
    // A spawned program inherits blocked and ignored signals. The empty mask and the full default
    // set undo both, but count only with the two flags set below.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ready = posix_spawn_file_actions_init(&actions) == 0 && posix_spawnattr_init(&attributes) == 0;
    for (int fd = STDIN_FILENO; ready && fd <= STDERR_FILENO; ++fd)
        ready = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0) == 0;
    return ready && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &none) == 0 && posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Waits in steps of 50 ms: with 12 seconds, the limit falls once `waited` reaches 12000, after 240
// sleeps. The child is asked before `stop`, so one that has already ended is judged by its exit
// status.
pal::Ran wait_for(pid_t child, unsigned seconds, const std::atomic<bool>& stop)
{
    for (unsigned long waited = 0;; waited += poll_milliseconds) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? pal::Ran::done : pal::Ran::failed;
        if (ended < 0)
            return pal::Ran::failed;
        if (stop || waited >= seconds * 1000ul) {
            kill(child, SIGKILL);
            // Reaps the killed child and returns only when it is gone, so it can no longer write
            // to files that the caller then removes.
            waitpid(child, &status, 0);
            // The difference matters to `make_aot_cache`: a failure leaves the mark that bars the
            // key, a stop leaves none and a later start may try again.
            return stop ? pal::Ran::stopped : pal::Ran::failed;
        }
        pal::sleep_milliseconds(poll_milliseconds);
    }
}

}  // namespace

namespace pal {

// Relative, so it is found from the working directory; `posix_spawn` does not search PATH.
const char java_program[] = "jre/bin/java";

Ran run_java_quietly(const std::string& tool_options, unsigned seconds, const std::atomic<bool>& stop)
{
    std::string ours = tool_options_variable + tool_options;
    // Holds bare pointers into `ours` and `environ`, so `ours` must live until the spawn. The
    // inherited variable is dropped because `tool_options_of` already put its value at the head of
    // the options.
    std::vector<char*> variables = {ours.data()};
    for (char** variable = environ; *variable; ++variable)
        if (!starts_with(*variable, tool_options_variable) && !starts_with(*variable, java_options_variable))
            variables.push_back(*variable);
    variables.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(java_program), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    pid_t child = 0;
    bool started = prepare(actions, attributes) &&
                   posix_spawn(&child, java_program, &actions, &attributes, arguments, variables.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return started ? wait_for(child, seconds, stop) : Ran::failed;
}

bool start_cache_maker(const char* variable, const std::string& value)
{
    std::string executable = executable_path(), ours = std::string(variable) + "=" + value;
    std::vector<char*> variables = {ours.data()};
    // The "=" belongs to the comparison, so a variable whose longer name merely begins the same is
    // kept.
    for (char** entry = environ; *entry; ++entry)
        if (!starts_with(*entry, (std::string(variable) + "=").c_str()))
            variables.push_back(*entry);
    variables.push_back(nullptr);
    char* arguments[] = {executable.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    pid_t child = 0;
    // In this process's group: a kill of the till's group, or its terminal's end, ends it too.
    bool started = !executable.empty() && prepare(actions, attributes) &&
                   posix_spawn(&child, executable.c_str(), &actions, &attributes, arguments, variables.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return started;
}

const char path_separator[] = "/";
const char path_list_separator[] = ":";

// With HOME=/home/ana and no XDG_CACHE_HOME this gives /home/ana/.cache/tavlanpos. Empty where
// neither variable helps, which callers take as no cache.
std::string cache_folder()
{
    std::string caches = environment("XDG_CACHE_HOME"), home = environment("HOME");
    if (caches.empty() || caches[0] != '/')  // a relative one is to be ignored
        caches = home.empty() ? home : home + "/.cache";
    return caches.empty() ? caches : caches + "/tavlanpos";
}

FileFacts file_facts(const std::string& path)
{
    struct stat facts;
    if (stat(path.c_str(), &facts) != 0)
        return {};
    return {true, static_cast<unsigned long long>(facts.st_size), static_cast<long long>(facts.st_mtime),
            S_ISDIR(facts.st_mode)};
}

std::vector<std::string> files_in(const std::string& folder, const char* suffix, bool deep)
{
    std::vector<std::string> found;
    add_files(folder, suffix, deep, found);
    return found;
}

std::string file_start(const std::string& path, std::size_t most)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes(most, '\0');
    ssize_t got = read(fd, bytes.data(), most);
    close(fd);
    // A failed read gives -1 and so an empty string; a short file gives only the bytes it has.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

bool make_folders(const std::string& path)
{
    // For /home/ana/.cache this tries /home, then /home/ana. Results are ignored, as existing
    // folders fail too; the `stat` at the end decides.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0777);
    mkdir(path.c_str(), 0777);
    struct stat facts;
    return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool write_file(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool whole = text.empty() || write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return whole;
}

bool replace_file(const std::string& from, const std::string& to)
{
    // Within one file system `rename` swaps the name in one step, so another start sees the old
    // file or the whole new one.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path)
{
    unlink(path.c_str());
}

}  // namespace pal
