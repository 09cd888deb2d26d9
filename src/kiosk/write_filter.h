// Windows' Unified Write Filter keeps what is written to a volume it protects in an overlay that
// every restart of Windows throws away, but in the folders excluded from it. A till's class-data
// cache and logs are worth keeping: the cache is made again at the first start after each restart
// otherwise, and the log of a crash is gone by the time a technician has restarted the till.
#pragma once

#include <string>
#include <vector>

namespace write_filter {

// A volume as the filter sees it in the current session.
struct Volume {
    std::string drive;                    // "C:"
    bool is_protected = false;
    std::vector<std::string> exclusions;  // each a folder or file, from the volume's root: "\Users\kasa"
};

// The commands that exclude each of `folders` (full paths, "C:\..."), where the filter protects
// its volume and no exclusion holds it (the folder itself, or one above it); none where the
// filter is not on. In the order of `folders`.
std::vector<std::string> exclusions_needed(bool filter_on, const std::vector<Volume>& volumes,
                                           const std::vector<std::string>& folders);

// Finds out, on a thread of its own, which exclusions the launcher's `folders` need, and calls
// `needed` on that thread with their commands where there are any. Where the filter is not
// installed, returns at once having started nothing, not even asked for the folders; nothing on
// Linux.
void find_out(std::vector<std::string> (*folders)(), void (*needed)(const std::vector<std::string>& commands));

}  // namespace write_filter
