// The class-data cache: where an option file says -Dtavlan.classDataCache=true, the classes a
// start loads are kept in an archive of the JVM's, per user and machine, which every later start
// maps instead of reading and checking the jars again.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

// The JVM options that use the cache, or make it at the JVM's end, for a JVM created with
// `options` (as it gets them, hooks aside); none where the line is not there, the option files
// decide class sharing themselves, the runtime cannot keep one (no version 13 or later, no base
// archive) or the cache's folder cannot be written. Tells nothing: before the streams are captured,
// nobody would see it.
std::vector<std::string> class_data_cache_options(const std::vector<JavaVMOption>& options);

// What class_data_cache_options found: a line it could not read, or why there is no cache, each
// one line on standard error.
void tell_class_data_cache_findings();

// Once the JVM has ended (DestroyJavaVM, or System.exit's hook): the archive it made, where it is
// whole, takes the name that later starts look for; one cut short is removed. An AOT cache is
// made from what the JVM recorded by a process of the launcher's own, started here, for up to
// 12 s once this one has ended, where the end `may_take_time`: not where the launcher asked the
// application to end, as the session's end does. Once only.
void keep_class_data_cache(bool may_take_time);

// Whether this process is the one that makes an AOT cache after a till; then what it does, its
// exit status: it makes the cache and gives it its name, or leaves the mark of a failed making.
bool class_data_cache_maker_asked();
int make_class_data_cache_as_asked();

// The session is ending: a making under way stops at once, and leaves nothing; in the process
// that makes an AOT cache, this waits until it has cleared its files.
void stop_making_class_data_cache();
