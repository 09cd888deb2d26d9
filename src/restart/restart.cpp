// The rule of the restart after a fatal error, over the system layer's start of this executable.
// Only a fatal error of a running till counts: not a JVM that gives up while it is created (a
// wrong option would loop), not System.exit or an exception from main (the application decided),
// not a session's end.
#include "restart/restart.h"

#include "kiosk/shell_launcher.h"
#include "launch/options.h"
#include "pal/pal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// "-Dtavlan.restartAfterFatalError=N": the JVM gets the line as it stands, a system property it
// ignores.
const char restart_option[] = "-Dtavlan.restartAfterFatalError=";
const unsigned most_restarts = 10;
const long long window_seconds = 10 * 60;
// What a restart passes on to the start it makes: "kk ssssssssssssssssssss", the restarts so far
// and when the first of them was, in seconds since the epoch, fixed in width so that the text is
// made beforehand.
const char restarts_variable[] = "TAVLAN_POS_RESTARTS";
const int count_digits = 2, time_digits = 20;
const std::size_t value_size = count_digits + 1 + time_digits;

struct Restarts {
    unsigned allowed = 0;
    unsigned before = 0;   // restarts that led to this start within the window
    long long first = 0;   // when the first of those was
    bool ready = false;    // the start is prepared
    volatile std::sig_atomic_t running = 0, ended = 0, paused = 0;
    char value[value_size + 1] = {};
};
Restarts restarts;
LauncherOption unclear;  // the line, where its value cannot be read

// The status of a fatal error, as the JVM ends the process with it.
const int fatal_status = 1;

// N from 0 to 10; anything else is said, and is 0.
unsigned allowed_by_option()
{
    LauncherOption option = launcher_option(restart_option);
    const std::string& value = option.value;
    if (option.line.empty())
        return 0;
    bool number = !value.empty() && value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
    unsigned allowed = number ? static_cast<unsigned>(std::stoul(value)) : most_restarts + 1;
    if (allowed <= most_restarts)
        return allowed;
    unclear = option;  // told by the endings' preparation
    return 0;
}

// `number` in decimal at `out`, `width` digits with leading zeros: no library call in the hook.
void put_digits(char* out, unsigned long long number, int width)
{
    for (int i = width - 1; i >= 0; --i, number /= 10)
        out[i] = static_cast<char>('0' + number % 10);
}

}  // namespace

void prepare_restart()
{
    pal::prepare_deadline();
    restarts.allowed = allowed_by_option();
    if (!restarts.allowed)
        return;
    unsigned before = 0;
    long long first = 0;
    if (std::sscanf(pal::environment(restarts_variable).c_str(), "%u %lld", &before, &first) == 2) {
        restarts.before = before;
        restarts.first = first;
    }
    restarts.ready = pal::prepare_start_again(restarts_variable, value_size);
}

LauncherOption restart_line_not_understood()
{
    return unclear;
}

unsigned restarts_allowed()
{
    return restarts.allowed;
}

void main_is_called()
{
    restarts.running = 1;
}

void restart_disarm()
{
    restarts.ended = 1;
}

void restart_pause()
{
    restarts.paused = 1;
}

void restart_resume()
{
    restarts.paused = 0;
}

void end_within(unsigned seconds)
{
    pal::end_process_within(seconds, fatal_status);
}

unsigned start_again_after_fatal_error()
{
    if (!restarts.running || restarts.ended || restarts.paused || !restarts.ready)
        return 0;
    if (shell_launcher::runs_this_till())  // which starts it again itself
        return 0;
    long long now = pal::seconds_since_epoch();
    bool within = restarts.before > 0 && now >= restarts.first && now - restarts.first < window_seconds;
    unsigned count = within ? restarts.before + 1 : 1;
    long long first = within ? restarts.first : now;
    if (count > restarts.allowed)
        return 0;
    put_digits(restarts.value, count, count_digits);
    restarts.value[count_digits] = ' ';
    put_digits(restarts.value + count_digits + 1, static_cast<unsigned long long>(first), time_digits);
    return pal::start_again(restarts.value) ? count : 0;
}
