// What the Linux files share beyond pal.h.
#pragma once

#include <string>

namespace pal {

// The launcher's own executable, or empty.
std::string executable_path();

// The current directory, or "." where it cannot be named.
std::string current_directory();

// The folder of the launcher's own executable, or empty.
std::string executable_folder();

}  // namespace pal
