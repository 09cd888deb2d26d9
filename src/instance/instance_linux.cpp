// One till per folder on Linux: a record lock on a file of the user's own per folder, and what
// its holder writes in it.
#include "pal/pal.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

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

}  // namespace pal
