// The class-data cache's key: a hash over everything an archive depends on, so that no start ever
// maps one made for another runtime, other options, other classes or another processor.
#include "cache/class_data_key.h"

#include "cache/class_data_sources.h"
#include "pal/pal.h"

#include <cpuid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

const char runtime_modules[] = "jre/lib/modules";  // the runtime's own classes

// The processor's name and features, which an AOT cache's code is made for.
std::string processor()
{
    std::string facts;
    unsigned int words[4];
    for (unsigned int leaf : {0x80000002u, 0x80000003u, 0x80000004u, 1u, 7u}) {
        if (!__get_cpuid_count(leaf, 0, &words[0], &words[1], &words[2], &words[3]))
            continue;
        if (leaf == 1)
            words[1] = 0;  // which processor of the machine runs this, not what they are
        facts.append(reinterpret_cast<const char*>(words), sizeof words);
    }
    return facts;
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
        add(path + (facts.found ? " " + std::to_string(facts.size) + " " + std::to_string(facts.written) : " absent"));
    }
    std::string name() const
    {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        return text;
    }
};

void add_jars(Key& key, const std::string& folder, bool deep)
{
    std::vector<std::string> jars = pal::files_in(folder, ".jar", deep);
    std::sort(jars.begin(), jars.end());
    for (const std::string& jar : jars)
        key.add_file(jar);
}

}  // namespace

std::string class_data_key(const std::string& release, const std::vector<JavaVMOption>& options)
{
    Key key;
    key.add(release);
    key.add(processor());
    key.add_file(pal::runtime_library);
    key.add_file(runtime_modules);
    for (const JavaVMOption& option : options)
        key.add(option.optionString);
    add_jars(key, ".", true);
    for (const std::string& entry : class_data_sources(options)) {
        key.add_file(entry);
        if (pal::file_facts(entry).folder)
            add_jars(key, entry, false);
    }
    return key.name();
}

std::string class_data_folder_name(const std::string& application_folder)
{
    Key key;
    key.add(application_folder);
    return key.name();
}
