// Telling a person on Linux: standard error is the one place (a desktop session's or a service's
// journal keeps it).
#include "tell/tell.h"

#include "pal/pal.h"

namespace tell {

void failure(std::FILE* stream, const std::string& text, const Told&)
{
    std::fprintf(stream, "%s", text.c_str());
    std::fflush(stream);
}

void warning(const std::string& text, const Told&)
{
    pal::write_error(text);
}

std::string log_folder()
{
    return {};
}

void notice(const std::string& text, const Told&)
{
    pal::write_error(text);
}

bool jvm_failure(const std::string& text, const JvmTold&, const JvmTold&, Event, bool)
{
    pal::write_error(text);
    return false;
}

void show_jvm_failure()
{
}

bool beyond_streams()
{
    return false;
}

void capture_unseen_streams(const LogStart&)
{
}

void end_of_log(int, const std::string&, bool)
{
}

void prepare_event_log()
{
}

void show_splash()
{
}

void close_splash()
{
}

}  // namespace tell
