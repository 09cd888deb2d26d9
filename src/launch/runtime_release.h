// The runtime's release file, the one place where a runtime says which Java it is.
#pragma once

#include <string>

extern const char runtime_release_file[];  // jre/release

// The start of the runtime's release file; empty where it has none.
std::string runtime_release();

// The major version that a release file gives (JAVA_VERSION="17.0.15"); 0 where it gives none,
// and 1 for "1.8.0".
int runtime_version(const std::string& release);
