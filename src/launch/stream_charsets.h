// The charsets that the JVM's System.out and System.err write in, as the option files and each
// JDK's defaults decide them, known before the JVM exists.
#pragma once

#include <string>

struct StreamCharsets {
    std::string out, err;  // Java's names; empty for the system's ANSI code page
};

// For a runtime of major version `version` (0 where it does not say). Follows getOptions.
StreamCharsets stream_charsets(int version);
