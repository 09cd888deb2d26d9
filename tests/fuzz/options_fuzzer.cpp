// Arbitrary bytes as TavlanPos.ini: getOptions must give the class-path option followed by exactly
// the file's lines as the format defines them, and never crash.
#include "launch/options.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char work_folder[] = "options-fuzz-work";

// The format, written out independently: lines end at LF, a CR right before the LF belongs to
// the line end, a final LF adds no empty line, and an option ends at its first NUL.
std::vector<std::string> expected_options(const std::string& bytes)
{
    std::vector<std::string> options{"-Djava.class.path=./Brenmark.jar"};
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        options.push_back(line.substr(0, line.find('\0')));
        start = end == std::string::npos ? bytes.size() : end + 1;
    }
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mkdir(work_folder, 0755);
    return chdir(work_folder);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream("TavlanPos.ini", std::ios::binary | std::ios::trunc) << bytes;

    JavaVMOption* options = getOptions();
    std::vector<std::string> actual;
    for (std::int32_t i = 0; i < options_size; ++i)
        actual.emplace_back(options[i].optionString);
    // The launcher keeps these until it exits; here every input is a whole run.
    for (std::int32_t i = 1; i < options_size; ++i)
        delete[] options[i].optionString;
    delete[] options;
    delete[] files;

    if (actual != expected_options(bytes))
        std::abort();
    return 0;
}
