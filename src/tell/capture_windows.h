// The capture of the streams that nobody sees on Windows: a pipe, the thread that drains it, the
// most recent bytes for a message box, and this start's log. For tell_windows.cpp, which tells.
#pragma once

#include "tell/tell.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace capture {

// Of the captured output, the tail that a message box shows (whole lines of it).
const std::size_t shown_output_size = 1024;

// Where the log is, as a box and a record end with it, and as standard error's line.
struct LogNamed {
    std::string shown, logged, line;
};

// Whether a person may see what goes to `stream` (stdout or stderr) as the process started: a
// windowed program's streams go nowhere unless they were redirected to a file or a pipe, or it
// was given a console (a device like NUL is no console).
bool can_be_seen(std::FILE* stream);

// Standard output and error, where nobody sees them, to a pipe that a thread drains into the
// most recent bytes and, where `start` wants it, this start's log. A log that cannot be written is
// told once through `unwritable`, with the reason. The log and the kept bytes are UTF-8, from the
// charsets that `start` names. True where the streams are captured.
bool begin(const tell::LogStart& start, void (*unwritable)(const std::string& reason));
bool active();

// The capture's lock, which its thread takes for each read: between hold() and release() the
// texts below stay as they are. It may be taken again by the thread holding it.
void hold();
void release();
bool logging();
const LogNamed& named();  // the part being written, made again when a new one begins

// `text`'s lines, but empty ones, in the log as the launcher's own, after what the pipe holds.
void log_lines(const std::string& text);

// The last whole lines of the captured output, without CRs and with no blank lines around them,
// in `words`; its length. Allocates nothing.
std::size_t last_words(char (&words)[shown_output_size]);

// The log's last line, after what the pipe still holds. Where `may_allocate` is false (the abort
// hook), nothing is allocated.
void end_log(bool failed, const char* how, bool may_allocate);

}  // namespace capture
