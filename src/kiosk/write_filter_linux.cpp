// Linux has no Unified Write Filter.
#include "kiosk/write_filter.h"

namespace write_filter {

void find_out(std::vector<std::string> (*)(), void (*)(const std::vector<std::string>&)) {}

}  // namespace write_filter
