// What the JVM says through JNI for a person: an exception's description.
#include "launch/throwable_text.h"

namespace {

const char caused_by[] = "Caused by: ";
const char ellipsis[] = "\xE2\x80\xA6";
const char to_string_name[] = "toString";
const char to_string_signature[] = "()Ljava/lang/String;";
const char get_cause_name[] = "getCause";
const char get_cause_signature[] = "()Ljava/lang/Throwable;";

// The top exception and this many causes: enough to see why, and a loop of causes ends.
const int most_causes = 4;
// Of each exception's text, in UTF-16 units: a few lines of a message box.
const std::size_t most_units = 300;

bool is_high_surrogate(jchar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(jchar c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Any exception that a call left pending is cleared; true if there was one.
bool failed(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

void release(JNIEnv* env, jobject object)
{
    if (object)
        env->DeleteLocalRef(object);
}

// The object's no-argument method `name` that returns an object. False when the call failed.
bool call(JNIEnv* env, jobject object, jclass cls, const char* name, const char* signature, jobject& result)
{
    result = nullptr;
    jmethodID method = env->GetMethodID(cls, name, signature);
    // The variadic entry itself, as for the Java main.
    if (method)
        result = env->functions->CallObjectMethod(env, object, method);
    if (failed(env) || !method) {
        release(env, result);
        result = nullptr;
        return false;
    }
    return true;
}

bool append_string(JNIEnv* env, jstring string, std::string& text)
{
    if (!string)
        return true;  // toString() may return null; Java prints it as "null"
    jsize length = env->GetStringLength(string);
    const jchar* chars = env->GetStringChars(string, nullptr);
    if (failed(env) || !chars)
        return false;
    text += utf8_of_utf16(chars, static_cast<std::size_t>(length), most_units);
    env->ReleaseStringChars(string, chars);
    return true;
}

// Appends the throwable's own text and gives its cause (or null).
bool describe_one(JNIEnv* env, jthrowable throwable, std::string& text, jthrowable& cause)
{
    cause = nullptr;
    jclass cls = env->GetObjectClass(throwable);
    if (failed(env) || !cls)
        return false;
    jobject string = nullptr, next = nullptr;
    bool ok = call(env, throwable, cls, to_string_name, to_string_signature, string) &&
              append_string(env, static_cast<jstring>(string), text) &&
              call(env, throwable, cls, get_cause_name, get_cause_signature, next);
    release(env, string);
    release(env, cls);
    cause = static_cast<jthrowable>(next);
    return ok;
}

}  // namespace

std::string utf8_of_utf16(const jchar* text, std::size_t length, std::size_t limit)
{
    std::size_t end = length < limit ? length : limit;
    if (end < length && end > 0 && is_high_surrogate(text[end - 1]))
        --end;  // never half a character
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
        char32_t c = text[i];
        if (is_high_surrogate(text[i]) && i + 1 < end && is_low_surrogate(text[i + 1]))
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i]))
            c = 0xFFFD;
        append_utf8(out, c);
    }
    if (end < length)
        out += ellipsis;
    return out;
}

std::string describe_throwable(JNIEnv* env, jthrowable throwable)
{
    std::string text;
    jthrowable current = throwable;
    bool ok = true;
    for (int level = 0; ok && current && level <= most_causes; ++level) {
        if (level > 0)
            text += std::string("\n") + caused_by;
        jthrowable cause = nullptr;
        ok = describe_one(env, current, text, cause);
        if (current != throwable)
            release(env, current);
        current = cause;
    }
    if (current != throwable)
        release(env, current);
    return ok ? text : std::string();
}
