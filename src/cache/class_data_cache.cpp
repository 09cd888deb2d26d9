// The class-data cache: an archive of the JVM's, named by a key over everything it depends on, so
// that no start ever maps one made for another runtime, other options, other jars or another
// processor; made at the JVM's end under a name of this process's, and renamed only once it is
// whole. JDK 13 and later make a dynamic archive at their end. JDK 25 and later record what the
// start loaded and used instead, from which the runtime's own java program makes an AOT cache once
// the JVM has ended, with its words kept from the streams: it starts in about half the time.
#include "cache/class_data_cache.h"

#include "cache/class_data_key.h"
#include "launch/options.h"
#include "launch/runtime_release.h"
#include "pal/pal.h"
#include "tell/failures.h"
#include "words/messages.h"


#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char cache_option[] = "-Dtavlan.classDataCache=";
const char cache_on[] = "true", cache_off[] = "false";
// The lines by which the option files decide class sharing themselves.
const char* const sharing_options[] = {"-Xshare:", "-XX:SharedArchiveFile", "-XX:ArchiveClassesAtExit",
                                       "-XX:+AutoCreateSharedArchive", "-XX:-AutoCreateSharedArchive",
                                       "-XX:AOTCache", "-XX:AOTMode", "-XX:AOTConfiguration",
                                       "-XX:SharedClassListFile"};
const char base_archive[] = "classes.jsa";
const char runtime_modules[] = "jre/lib/modules";  // the runtime's own classes  // beside the JVM library, where jlink and the JDKs put it
const char making_suffix[] = ".making";
const int first_version = 13;  // the first JDK that makes a dynamic archive at its end
const int first_aot_version = 25;  // the first whose AOT cache the JVM takes from another program
// Each kind of cache: its file's suffix, the number it begins with (little-endian), and the option
// that gives it to the JVM. A whole one is larger than a page.
struct Kind {
    const char* suffix;
    std::uint32_t magic;
    const char* use;
};
const Kind dynamic_archive = {".jsa", 0xf00baba8, "-XX:SharedArchiveFile="};
const Kind aot_cache = {".aot", 0xf00baba2, "-XX:AOTCache="};
// Left where a key's AOT cache could not be made, so that its later starts keep a dynamic archive
// rather than pay for a making that fails again.
const char given_up_suffix[] = ".noaot";
const unsigned long long smallest_archive = 4096;
// Each application folder's record, which holds its path; at most this many folders keep a cache.
const char folder_record_suffix[] = ".folder";
const std::size_t longest_folder_path = 64 * 1024;
const std::size_t most_folders = 4;
// Another process's archive in the making is written in a second or so; one older is a leftover.
const long long making_lasts = 120;
// The words the JVM says of class sharing while it makes the archive stay off its streams; while it
// records, it says the configuration's path on the VM's own output, which the last option mutes.
const char* const quiet_making[] = {"-Xlog:cds=off", "-Xlog:cds+dynamic=off"};
const char* const quiet_recording[] = {"-Xlog:aot=off", "-Xlog:cds=off", "-XX:+UnlockDiagnosticVMOptions",
                                       "-XX:-DisplayVMOutput"};
const char record_option[] = "-XX:AOTMode=record";
const char recording_option[] = "-XX:StartFlightRecording";
const char configuration_option[] = "-XX:AOTConfiguration=";
const char create_option[] = "-XX:AOTMode=create";
// The variable through which the JVM takes options from the environment, as the JDK itself hands
// them to the program that makes its AOT cache.
const char tool_options_variable[] = "JAVA_TOOL_OPTIONS";
const char logging_prefix[] = "-Xlog";  // -Xlog: and -Xloggc:
// Within the 15 s that a second start waits for a till that is ending.
const unsigned making_seconds = 12;
// Names, for the process that makes an AOT cache after the till, what it is to make.
const char maker_variable[] = "TAVLAN_POS_MAKE_AOT_CACHE";

struct Making {
    std::string archive, made;  // the key's name, and this process's
    // Where the JVM records for an AOT cache: its configuration, the options the making gets and
    // the file that says a making failed.
    std::string configuration, tool_options, given_up;
    bool armed = false;
};
Making making;
// What the start found, told once its streams are captured.
struct Findings {
    LauncherOption not_understood;
    std::string why;
};
Findings findings;
std::atomic<bool> making_stops{false};
// In the process that makes an AOT cache after a till: it is making one, and it has stopped and
// cleared what it would have left.
std::atomic<bool> making_here{false}, making_done{false};
// How long a session's end waits for that: the java program is ended at once.
const unsigned long clearing_milliseconds = 2000, clearing_step_milliseconds = 10;

void no_cache_because(const std::string& why)
{
    findings.why = why;
}

bool whole_archive(const std::string& path, const Kind& kind)
{
    if (pal::file_facts(path).size < smallest_archive)
        return false;
    std::string start = pal::file_start(path, 4);
    if (start.size() < 4)
        return false;
    auto byte = [&start](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(start[i])); };
    return (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) == kind.magic;
}

// The caches of other folders, where their folder is gone or more folders than the bound have
// one: those of the folders started longest ago go. Each folder's record holds its path.
void remove_other_folders(const std::string& folder, const std::string& ours)
{
    std::vector<std::pair<long long, std::string>> others;  // when last started, the name
    for (const std::string& record : pal::files_in(folder, folder_record_suffix, false)) {
        std::string name = record.substr(folder.size() + 1, record.size() - folder.size() - 1 -
                                                                std::strlen(folder_record_suffix));
        std::string path = pal::file_start(record, longest_folder_path);
        if (name == ours)
            continue;
        if (path.empty() || !pal::file_facts(path).found)
            others.push_back({0, name});  // its folder is gone
        else
            others.push_back({pal::file_facts(record).written, name});
    }
    std::sort(others.begin(), others.end());
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (others[i].first != 0 && others.size() - i < most_folders)
            continue;
        std::string prefix = folder + pal::path_separator + others[i].second;
        for (const char* suffix : {dynamic_archive.suffix, aot_cache.suffix, given_up_suffix, folder_record_suffix})
            for (const std::string& path : pal::files_in(folder, suffix, false))
                if (path.compare(0, prefix.size(), prefix) == 0)
                    pal::remove_file(path);
    }
}

// This folder's other keys' files, other folders' where remove_other_folders says, and files in
// the making that nobody finished.
void remove_others(const std::string& folder, const std::string& ours, const std::string& key)
{
    std::string mine = folder + pal::path_separator + ours + "-", current = mine + key + ".";
    for (const char* suffix : {dynamic_archive.suffix, aot_cache.suffix, given_up_suffix})
        for (const std::string& path : pal::files_in(folder, suffix, false))
            if (path.compare(0, mine.size(), mine) == 0 && path.compare(0, current.size(), current) != 0)
                pal::remove_file(path);
    remove_other_folders(folder, ours);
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
    release = runtime_release();
    int version = runtime_version(release);
    if (version < first_version)
        return version == 0 ? "the runtime does not say its version (" + std::string(runtime_release_file) + ")"
                            : "the runtime is older than Java " + std::to_string(first_version);
    std::string library = pal::runtime_library;
    std::string base = library.substr(0, library.find_last_of("/\\") + 1) + base_archive;
    if (!pal::file_facts(base).found)
        return "the runtime has no archive of its own classes (" + base + ")";
    return {};
}

// One option as the JVM reads them from the environment, where whitespace parts them and quotes
// keep what they enclose; empty where it holds both kinds of quote.
std::string quoted(const std::string& text)
{
    if (text.find_first_of(" \t\r\n\"'") == std::string::npos)
        return text;
    const char* quote = text.find('"') == std::string::npos ? "\"" : "'";
    return text.find(quote) == std::string::npos ? quote + text + quote : std::string();
}

// The options the JVM had, after those the environment gave it already, but its logging's, whose
// files the making would write over; empty where one of them cannot be given this way.
std::string tool_options_of(const std::vector<JavaVMOption>& options)
{
    std::string all = pal::environment(tool_options_variable);
    for (const JavaVMOption& option : options) {
        if (std::strncmp(option.optionString, logging_prefix, std::strlen(logging_prefix)) == 0)
            continue;
        std::string text = quoted(pal::text_of_jvm(option.optionString));
        if (text.empty())
            return {};
        all += (all.empty() ? "" : " ") + text;
    }
    return all;
}

// Whether this start records for an AOT cache rather than make a dynamic archive: JDK 25 and later,
// with its java program, options it can be given, and no failed making for the key.
bool records(int version, const std::vector<JavaVMOption>& options, const std::string& given_up)
{
    if (version < first_aot_version || !pal::file_facts(pal::java_program).found ||
        pal::file_facts(given_up).found)
        return false;
    making.tool_options = tool_options_of(options);
    return !making.tool_options.empty();
}

// The line that makes the cache at the JVM's end, and those that keep its words in; none where
// the folder cannot be written, as the JVM would end with status 1 where it could not write.
std::vector<std::string> making_options(const std::string& folder, bool aot, std::string& why)
{
    std::string written = aot ? making.configuration : making.made;
    std::string make = aot ? path_option(configuration_option, written)
                           : path_option("-XX:ArchiveClassesAtExit=", written);
    if (!pal::make_folders(folder) || !pal::write_file(written))
        why = "its folder " + folder + " cannot be written";
    else if (make.empty())
        why = "its folder " + folder + " cannot be named in the Java VM's code page";
    if (!why.empty()) {
        pal::remove_file(written);
        return {};
    }
    if (!aot)
        return {make, quiet_making[0], quiet_making[1]};
    std::vector<std::string> lines = {record_option, make};
    lines.insert(lines.end(), std::begin(quiet_recording), std::end(quiet_recording));
    return lines;
}

// The runtime's java program makes the AOT cache from what the JVM recorded, with the options the
// JVM had. A making that fails or takes too long is not tried again for the key; one that a
// session's end stops is.
void make_aot_cache()
{
    if (pal::file_facts(making.configuration).size < smallest_archive)
        return;  // the JVM recorded nothing: it was killed, or its disk is full
    std::string options = making.tool_options + " " + create_option + " " +
                          quoted(pal::text_of_jvm(path_option(configuration_option, making.configuration))) + " " +
                          quoted(pal::text_of_jvm(path_option(aot_cache.use, making.made)));
    pal::Ran ran = pal::run_java_quietly(options, making_seconds, making_stops);
    if (ran == pal::Ran::failed)
        pal::write_file(making.given_up);
}

// The archive made, where it is whole, under the name later starts look for; else nothing.
void keep_whole_archive()
{
    const Kind& kind = making.configuration.empty() ? dynamic_archive : aot_cache;
    if (!whole_archive(making.made, kind) || !pal::replace_file(making.made, making.archive))
        pal::remove_file(making.made);
}

// What the process that makes an AOT cache is given, a line each: the JVM's options, then the
// configuration, the cache it makes, its name once whole, and the mark of a failed making.
std::string maker_request()
{
    return making.tool_options + "\n" + making.configuration + "\n" + making.made + "\n" + making.archive + "\n" +
           making.given_up;
}

}  // namespace

std::vector<std::string> class_data_cache_options(const std::vector<JavaVMOption>& options)
{
    LauncherOption asked = launcher_option(cache_option);
    if (!asked.line.empty() && asked.value != cache_on && asked.value != cache_off)
        findings.not_understood = asked;
    if (asked.value != cache_on)
        return {};
    std::string release, why = why_not(release);
    std::string folder = pal::cache_folder();
    if (why.empty() && folder.empty())
        why = "the user has no folder for caches";
    if (!why.empty()) {
        no_cache_because(why);
        return {};
    }
    std::string application_folder = pal::resolved_folder(), this_folder = class_data_folder_name(application_folder);
    std::string key = class_data_key(release, options), named = folder + pal::path_separator + this_folder + "-" + key;
    remove_others(folder, this_folder, key);
    // Its time says when the folder last started; its path, whether the folder is still there.
    if (pal::make_folders(folder))
        pal::write_file(folder + pal::path_separator + this_folder + folder_record_suffix, application_folder);
    making.given_up = named + given_up_suffix;
    bool aot = records(runtime_version(release), options, making.given_up);
    const Kind& kind = aot ? aot_cache : dynamic_archive;
    making.archive = named + kind.suffix;
    if (whole_archive(making.archive, kind)) {
        std::string use = path_option(kind.use, making.archive);
        return use.empty() ? std::vector<std::string>{} : std::vector<std::string>{use};
    }
    pal::remove_file(making.archive);  // cut short: never given to the JVM
    // The JVM makes no flight recording while it makes or records a cache: the recording wins.
    LauncherOption recording = launcher_option(recording_option);
    if (!recording.line.empty()) {
        no_cache_because(std::string(recording.file) + " line " + std::to_string(recording.number) + " (" +
                         recording.line + ") asks for a flight recording, which the Java VM does not make "
                         "while it makes the cache; a start without it makes the cache");
        return {};
    }
    std::string ours = named + "." + std::to_string(pal::process_id());
    making.made = ours + (aot ? aot_cache.suffix : "") + making_suffix;
    making.configuration = aot ? ours + making_suffix : "";
    std::vector<std::string> lines = making_options(folder, aot, why);
    if (!why.empty())
        no_cache_because(why);
    making.armed = why.empty();
    return lines;
}

void tell_class_data_cache_findings()
{
    if (!findings.not_understood.line.empty())
        option_not_understood(findings.not_understood, message::cache_stays_off);
    if (!findings.why.empty()) {
        std::fprintf(stderr, "TavlanPOS: no class-data cache: %s\n", findings.why.c_str());
        std::fflush(stderr);
    }
}

void keep_class_data_cache(bool may_take_time)
{
    if (!making.armed)
        return;
    making.armed = false;
    if (!making.configuration.empty()) {
        // A process of its own makes it, once this one has ended: the till's windows go at once.
        if (may_take_time && pal::file_facts(making.configuration).size >= smallest_archive &&
            pal::start_cache_maker(maker_variable, maker_request()))
            return;
        pal::remove_file(making.configuration);
    }
    keep_whole_archive();
}

bool class_data_cache_maker_asked()
{
    return !pal::environment(maker_variable).empty();
}

int make_class_data_cache_as_asked()
{
    std::vector<std::string> lines;
    std::string request = pal::environment(maker_variable);
    for (std::size_t at = 0; at <= request.size();) {
        std::size_t end = std::min(request.find('\n', at), request.size());
        lines.push_back(request.substr(at, end - at));
        at = end + 1;
    }
    // It writes, renames and removes files of the cache's folder alone.
    std::string folder = pal::cache_folder() + pal::path_separator;
    bool ours = lines.size() == 5 && !pal::cache_folder().empty();
    for (std::size_t i = 1; ours && i < lines.size(); ++i)
        ours = lines[i].compare(0, folder.size(), folder) == 0 && lines[i].find("..") == std::string::npos;
    if (!ours)
        return 1;
    making.tool_options = lines[0];
    making.configuration = lines[1];
    making.made = lines[2];
    making.archive = lines[3];
    making.given_up = lines[4];
    making_here = true;
    make_aot_cache();
    pal::remove_file(making.configuration);
    keep_whole_archive();
    making_done = true;
    return 0;
}

void stop_making_class_data_cache()
{
    making_stops = true;
    // The system ends the process once this returns: the maker first clears its files.
    for (unsigned long waited = 0; making_here && !making_done && waited < clearing_milliseconds;
         waited += clearing_step_milliseconds)
        pal::sleep_milliseconds(clearing_step_milliseconds);
}
