// The class-data cache: a dynamic archive of the JVM's (JDK 13 and later), named by a key over
// everything it depends on, so that no start ever maps one made for another runtime, other
// options or other jars; made at the JVM's end under a name of this process's, and renamed only
// once it is whole.
#include "class_data_cache.h"

#include "failures.h"
#include "messages.h"
#include "options.h"
#include "pal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const char cache_option[] = "-Dtavlan.classDataCache=";
const char cache_on[] = "true", cache_off[] = "false";
// The lines by which the option files decide class sharing themselves.
const char* const sharing_options[] = {"-Xshare:", "-XX:SharedArchiveFile", "-XX:ArchiveClassesAtExit",
                                       "-XX:+AutoCreateSharedArchive", "-XX:-AutoCreateSharedArchive",
                                       "-XX:AOTCache", "-XX:AOTMode", "-XX:AOTConfiguration",
                                       "-XX:SharedClassListFile"};
const char runtime_release[] = "jre/release";
const std::size_t longest_release = 64 * 1024;
const char base_archive[] = "classes.jsa";  // beside the JVM library, where jlink and the JDKs put it
const char archive_suffix[] = ".jsa";
const char making_suffix[] = ".making";
const int first_version = 13;  // the first JDK that makes a dynamic archive at its end
// A dynamic archive begins with this number, little-endian; a whole one is larger than a page.
const std::uint32_t dynamic_archive_magic = 0xf00baba8;
const unsigned long long smallest_archive = 4096;
// Another process's archive in the making is written in a second or so; one older is a leftover.
const long long making_lasts = 120;
// The words the JVM says of class sharing while it makes the archive stay off its streams.
const char* const quiet_making[] = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};

struct Making {
    std::string archive, made;  // the key's name, and this process's
    bool armed = false;
};
Making making;

void say_why(const std::string& why)
{
    std::fprintf(stderr, "TavlanPOS: no class-data cache: %s\n", why.c_str());
    std::fflush(stderr);
}

// The major version that the runtime's release file gives (JAVA_VERSION="17.0.15"); 0 where it
// gives none, and 1 for "1.8.0".
int runtime_version(const std::string& release)
{
    const std::string field = "JAVA_VERSION=\"";
    std::size_t at = release.find(field);
    return at == std::string::npos ? 0 : std::atoi(release.c_str() + at + field.size());
}

// 64-bit FNV-1a, over each part with its length, so that no two lists of parts run together.
struct Key {
    std::uint64_t hash = 14695981039346656037ull;
    void add(const std::string& part)
    {
        for (char c : std::to_string(part.size()) + ":" + part)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    void add_file(const std::string& path)
    {
        pal::FileFacts facts = pal::file_facts(path);
        add(path + " " + std::to_string(facts.size) + " " + std::to_string(facts.written));
    }
    std::string name() const
    {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        return text;
    }
};

// The runtime, the options as the JVM gets them, and every jar of the application folder.
std::string key_of(const std::string& release, const std::vector<JavaVMOption>& options)
{
    Key key;
    key.add(release);
    key.add_file(pal::runtime_library);
    for (const JavaVMOption& option : options)
        key.add(option.optionString);
    std::vector<std::string> jars = pal::files_in(".", ".jar", true);
    std::sort(jars.begin(), jars.end());
    for (const std::string& jar : jars)
        key.add_file(jar);
    return key.name();
}

bool whole_archive(const std::string& path)
{
    if (pal::file_facts(path).size < smallest_archive)
        return false;
    std::string start = pal::file_start(path, 4);
    if (start.size() < 4)
        return false;
    auto byte = [&start](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(start[i])); };
    return (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) == dynamic_archive_magic;
}

// Other keys' archives, and archives in the making that nobody finished.
void remove_others(const std::string& folder, const std::string& archive)
{
    for (const std::string& path : pal::files_in(folder, archive_suffix, false))
        if (path != archive)
            pal::remove_file(path);
    long long now = pal::seconds_since_epoch();
    for (const std::string& path : pal::files_in(folder, making_suffix, false))
        if (now - pal::file_facts(path).written > making_lasts)
            pal::remove_file(path);
}

// The option for a path, as the JVM reads its options; empty where its code page cannot hold it.
std::string path_option(const char* option, const std::string& path)
{
    std::vector<long> lost;
    std::string text = pal::jvm_text(option + path, lost);
    return lost.empty() ? text : std::string();
}

// Why this start's runtime and option files keep no cache; empty where they may.
std::string why_not(std::string& release)
{
    for (const char* prefix : sharing_options) {
        LauncherOption decides = launcher_option(prefix);
        if (!decides.line.empty())
            return std::string(decides.file) + " line " + std::to_string(decides.number) + " (" + decides.line +
                   ") decides class sharing itself";
    }
    release = pal::file_start(runtime_release, longest_release);
    int version = runtime_version(release);
    if (version < first_version)
        return version == 0 ? "the runtime does not say its version (" + std::string(runtime_release) + ")"
                            : "the runtime is older than Java " + std::to_string(first_version);
    std::string library = pal::runtime_library;
    std::string base = library.substr(0, library.find_last_of("/\\") + 1) + base_archive;
    if (!pal::file_facts(base).found)
        return "the runtime has no archive of its own classes (" + base + ")";
    return {};
}

}  // namespace

std::vector<std::string> class_data_cache_options(const std::vector<JavaVMOption>& options)
{
    LauncherOption asked = launcher_option(cache_option);
    if (!asked.line.empty() && asked.value != cache_on && asked.value != cache_off)
        option_not_understood(asked, message::cache_stays_off);
    if (asked.value != cache_on)
        return {};
    std::string release, why = why_not(release);
    std::string folder = pal::cache_folder();
    if (why.empty() && folder.empty())
        why = "the user has no folder for caches";
    if (!why.empty()) {
        say_why(why);
        return {};
    }
    std::string key = key_of(release, options);
    making.archive = folder + pal::path_separator + key + archive_suffix;
    remove_others(folder, making.archive);
    if (whole_archive(making.archive)) {
        std::string use = path_option("-XX:SharedArchiveFile=", making.archive);
        return use.empty() ? std::vector<std::string>{} : std::vector<std::string>{use};
    }
    pal::remove_file(making.archive);  // cut short: never given to the JVM
    making.made = folder + pal::path_separator + key + "." + std::to_string(pal::process_id()) + making_suffix;
    std::string make = path_option("-XX:ArchiveClassesAtExit=", making.made);
    // Where the JVM could not write its archive, it would end with status 1.
    if (!pal::make_folders(folder) || !pal::write_empty_file(making.made))
        why = "its folder " + folder + " cannot be written";
    else if (make.empty())
        why = "its folder " + folder + " cannot be named in the Java VM's code page";
    if (!why.empty()) {
        pal::remove_file(making.made);
        say_why(why);
        return {};
    }
    making.armed = true;
    return {make, quiet_making[0], quiet_making[1]};
}

void keep_class_data_cache()
{
    if (!making.armed)
        return;
    making.armed = false;
    if (!whole_archive(making.made) || !pal::replace_file(making.made, making.archive))
        pal::remove_file(making.made);
}
