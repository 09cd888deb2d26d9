// The class-data cache's key, and the name of an application folder's files in the cache.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

// Over the runtime (its release file, its JVM library and modules), the options as the JVM gets
// them, every jar of the application folder and every entry that the options name wherever it
// is, and the processor, for whose features an AOT cache is made: 16 hexadecimal digits.
std::string class_data_key(const std::string& release, const std::vector<JavaVMOption>& options);

// A hash of the folder's path, with which its files in the cache begin.
std::string class_data_folder_name(const std::string& application_folder);
