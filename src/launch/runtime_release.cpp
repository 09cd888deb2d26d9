#include "launch/runtime_release.h"

#include "pal/pal.h"

#include <cstdlib>

const char runtime_release_file[] = "jre/release";

namespace {

const std::size_t longest_release = 64 * 1024;

}  // namespace

std::string runtime_release()
{
    return pal::file_start(runtime_release_file, longest_release);
}

int runtime_version(const std::string& release)
{
    const std::string field = "JAVA_VERSION=\"";
    std::size_t at = release.find(field);
    return at == std::string::npos ? 0 : std::atoi(release.c_str() + at + field.size());
}
