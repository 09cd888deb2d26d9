// What the JVM says through JNI for a person who cannot see its streams: an exception's
// description, and the encoding of those streams.
#pragma once

#include <jni.h>

#include <string>

// The throwable's toString(), then "Caused by: " and the toString() of each cause in turn, a
// few levels deep, in UTF-8; a very long text is cut with an ellipsis. Empty when any JNI call
// fails, with nothing left pending. The caller keeps its reference to `throwable`.
std::string describe_throwable(JNIEnv* env, jthrowable throwable);

// The Java name of the charset System.out and System.err write in: PrintStream.charset() where
// the JDK has it (18 and later), else the file.encoding property; empty where the JVM tells
// neither, with nothing left pending.
std::string streams_charset(JNIEnv* env);

// UTF-16 as UTF-8, at most `limit` UTF-16 units of it, then an ellipsis if anything was left out.
std::string utf8_of_utf16(const jchar* text, std::size_t length, std::size_t limit);
