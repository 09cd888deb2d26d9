// What the Windows files share beyond pal.h: text between UTF-8, the launcher's own form, and the
// wide form of the system's functions.
#pragma once

#include <string>

namespace pal {

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

}  // namespace pal
