// What the capture makes of the bytes it takes out of the pipe, before the log and a message box
// get them: UTF-8, and no secret of the options that the JVM says it picked up. For
// capture_windows.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace captured_text {

// Where the text goes, UTF-8; `may_allocate` is false in the JVM's abort hook.
using Sink = void (*)(const char* text, std::size_t size, bool may_allocate);

// System.out and System.err write in these charsets (Java's names; empty for the ANSI code page).
// Both streams share the pipe, so that their lines keep the order they were written in: a line
// that is valid UTF-8 beyond ASCII is read as UTF-8 whatever a stream says (text in a code page of
// Windows' is almost never valid UTF-8), any other in the streams' code page that is not UTF-8,
// where one of them has one.
void streams_write_in(const std::string& out_charset, const std::string& err_charset);

// `size` bytes taken from the pipe, to `sink`. A character, or a line that may be the JVM's line
// of the options it picked up, waits for the read that completes it. Allocates nothing where
// `may_allocate` is false: a picked-up line's options are then hidden whole.
void take(const char* bytes, std::size_t size, bool may_allocate, Sink sink);

// The end of the output: what still waits goes to `sink` as it is.
void finish(bool may_allocate, Sink sink);

}  // namespace captured_text
