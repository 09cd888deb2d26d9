// What the JVM loads classes from, as its options name it: the class-data cache's key covers each
// of these, wherever it lives, for a jar that changes must give a new key (JDK 25 before 25.0.4
// maps the archived classes of a jar outside the application folder that was replaced).
#pragma once

#include <jni.h>

#include <string>
#include <vector>

// Each entry, in the order named, as a UTF-8 path: the last -Djava.class.path=, --module-path=
// and --upgrade-module-path= (the JVM takes the last), every --patch-module= and
// -Xbootclasspath/a:, and each -javaagent:'s jar.
std::vector<std::string> class_data_sources(const std::vector<JavaVMOption>& options);
