// Which of the launcher's folders the write filter would throw away, as the filter's own tool
// adds the exclusion that keeps each one.
#include "kiosk/write_filter.h"

#include "pal/ascii.h"

#include <algorithm>

namespace {

// An exclusion takes effect at the next restart of Windows, as the filter reads its list at boot.
const char add_exclusion[] = "uwfmgr file add-exclusion ";

// The path from the volume's root, with no trailing separator: "\users\kasa".
std::string from_root(const std::string& path)
{
    std::string rest = ascii_lowercase(path.size() >= 2 && path[1] == ':' ? path.substr(2) : path);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (rest.empty() || rest[0] != '\\')
        rest.insert(0, 1, '\\');
    while (rest.size() > 1 && rest.back() == '\\')
        rest.pop_back();
    return rest;
}

bool holds(const std::string& exclusion, const std::string& folder)
{
    std::string outer = from_root(exclusion), inner = from_root(folder);
    if (outer == "\\")
        return true;
    return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '\\');
}

bool kept(const write_filter::Volume& volume, const std::string& folder)
{
    if (!volume.is_protected)
        return true;
    return std::any_of(volume.exclusions.begin(), volume.exclusions.end(),
                       [&](const std::string& exclusion) { return holds(exclusion, folder); });
}

}  // namespace

namespace write_filter {

std::vector<std::string> exclusions_needed(bool filter_on, const std::vector<Volume>& volumes,
                                           const std::vector<std::string>& folders)
{
    std::vector<std::string> commands;
    if (!filter_on)
        return commands;
    for (const auto& folder : folders) {
        if (folder.size() < 2 || folder[1] != ':')
            continue;
        std::string drive = ascii_lowercase(folder.substr(0, 2));
        auto volume = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return ascii_lowercase(v.drive) == drive; });
        if (volume != volumes.end() && !kept(*volume, folder))
            commands.push_back(add_exclusion + std::string("\"") + folder + "\"");
    }
    return commands;
}

}  // namespace write_filter
