// The log of a windowed start: what the streams that nobody sees receive, kept in bounded,
// time-stamped files in the user's own folder, in UTF-8 with its byte-order mark. For capture_windows.cpp, which captures the streams.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace log_file {

// Makes the user's log folder, makes room in it and opens this start's first file with `header`
// (the launcher's own lines, UTF-8) and the start's time; false with the reason where there is no
// log.
bool open(const std::vector<std::string>& header, std::string& reason);

// The folder of the logs, UTF-8; empty where LOCALAPPDATA is not set.
std::string folder();

// The full path of the part being written, UTF-8; empty where there is none. And its number,
// which grows each time a part is full.
const std::string& path();
unsigned part();

// What the streams received, in UTF-8; each line stamped with the time it began. False once a
// write has failed: there is no log from then on, and `reason` says why, once. Where `reason` is
// null (the abort hook), nothing is allocated and a full part is not followed by the next.
bool write(const char* bytes, std::size_t size, std::string* reason);

// One line of the launcher's own (UTF-8, without its line end), after what the streams received:
// allocates nothing, for the JVM's abort hook.
void line(const char* text);

// The last line: how the start ended, `failed` or not, as line() writes it; the first such call
// alone writes it.
void end(bool failed, const char* how);

}  // namespace log_file
