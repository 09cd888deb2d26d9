// One till per application folder and user session.
#include "instance/instance.h"

#include "launch/options.h"
#include "pal/pal.h"
#include "tell/failures.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// "-Dtavlan.singleInstance=false" in the option file lets starts run side by side; the JVM gets
// the line as it stands, a system property it ignores.
const char opt_out_option[] = "-Dtavlan.singleInstance=";
const char opt_out_value[] = "false", opt_in_value[] = "true";
// Set before the JVM exists, so that its children inherit it: a start that finds it naming its
// folder's holder is the application restarting itself, and waits for the holder to end.
const char holder_variable[] = "TAVLAN_POS_HOLDER";
const unsigned restart_seconds = 15;
// Longer than a till takes to show its window: a holder without one after this has lost it.
const unsigned long long start_seconds = 60;

// Whether the option files let starts run side by side; a value that is neither true nor false
// keeps one till per folder.
bool side_by_side()
{
    return launcher_option(opt_out_option).value == opt_out_value;
}

// FNV-1a, 64 bits, in hexadecimal: a folder's path cannot stand in a mutex's name.
std::string key_of(const std::string& folder)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : folder)
        hash = (hash ^ c) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string holder_value(const std::string& key, unsigned long pid)
{
    return key + " " + std::to_string(pid);
}

// Ours now: the JVM's children learn who holds the folder.
int held(const std::string& key)
{
    pal::set_environment(holder_variable, holder_value(key, pal::process_id()));
    return 0;
}

}  // namespace

void tell_unclear_instance_option()
{
    LauncherOption option = launcher_option(opt_out_option);
    if (!option.line.empty() && option.value != opt_out_value && option.value != opt_in_value)
        option_not_understood(option, message::one_till_per_folder);
}

int claim_this_folder()
{
    std::string folder = pal::resolved_folder();
    if (side_by_side() || folder.empty())
        return 0;
    std::string key = key_of(folder);
    pal::Holder holder;
    switch (pal::claim_folder(key, holder)) {
    case pal::Claim::ours: return held(key);
    case pal::Claim::unknown: return 0;  // a till that cannot tell still starts
    case pal::Claim::theirs: break;
    }
    bool restart = pal::environment(holder_variable) == holder_value(key, holder.pid) ||
                   holder.state == pal::InstanceState::exiting;
    if (restart && pal::wait_for_folder(key, restart_seconds))
        return held(key);
    bool has_window = pal::bring_forward(holder.pid);
    return already_running(holder.pid, !has_window && holder.seconds > start_seconds);
}

void instance_running()
{
    pal::publish_state(pal::InstanceState::running);
}

void instance_exiting()
{
    pal::publish_state(pal::InstanceState::exiting);
}
