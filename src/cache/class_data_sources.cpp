#include "cache/class_data_sources.h"

#include "pal/pal.h"

#include <cstring>

namespace {

// Options whose last one counts, and those that each add entries; each with its list after the
// prefix.
const char* const last_counts[] = {"-Djava.class.path=", "--module-path=", "--upgrade-module-path="};
const char* const each_adds[] = {"--patch-module=", "-Xbootclasspath/a:"};
const char agent_prefix[] = "-javaagent:";

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void add_list(const std::string& list, std::vector<std::string>& entries)
{
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(pal::path_list_separator, at);
        end = end == std::string::npos ? list.size() : end;
        if (end > at)
            entries.push_back(list.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace

std::vector<std::string> class_data_sources(const std::vector<JavaVMOption>& options)
{
    std::vector<std::string> texts, entries;
    for (const JavaVMOption& option : options)
        texts.push_back(pal::text_of_jvm(option.optionString));
    for (const char* prefix : last_counts)
        for (std::size_t i = texts.size(); i > 0; --i)
            if (starts_with(texts[i - 1], prefix)) {
                add_list(texts[i - 1].substr(std::strlen(prefix)), entries);
                break;
            }
    for (const std::string& text : texts) {
        for (const char* prefix : each_adds) {
            std::string list = starts_with(text, prefix) ? text.substr(std::strlen(prefix)) : "";
            if (std::strcmp(prefix, "--patch-module=") == 0)
                list = list.substr(list.find('=') == std::string::npos ? list.size() : list.find('=') + 1);
            add_list(list, entries);
        }
        if (starts_with(text, agent_prefix))
            entries.push_back(text.substr(std::strlen(agent_prefix), text.find('=') - std::strlen(agent_prefix)));
    }
    return entries;
}
