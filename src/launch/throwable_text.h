// What the JVM says through JNI for a person who cannot see its streams: an exception's
// description.
#pragma once

#include <jni.h>

#include <string>

// The throwable's toString(), then "Caused by: " and the toString() of each cause in turn, a
// few levels deep, in UTF-8; a very long text is cut with an ellipsis. Empty when any JNI call
// fails, with nothing left pending. The caller keeps its reference to `throwable`.
std::string describe_throwable(JNIEnv* env, jthrowable throwable);

// UTF-16 as UTF-8, at most `limit` UTF-16 units of it, then an ellipsis if anything was left out.
std::string utf8_of_utf16(const jchar* text, std::size_t length, std::size_t limit);
