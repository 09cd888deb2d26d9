// What the launcher reads from the real JVM: exception texts for a message box, the streams'
// encoding for the log.
#include "launch/throwable_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

JavaVM* jvm;
JNIEnv* env;

// One JVM for the whole program, with the test application on its class path.
class RealJvm : public testing::Environment {
public:
    void SetUp() override
    {
        std::string class_path = std::string("-Djava.class.path=") + TEST_CLASSES;
        JavaVMOption options[] = {{const_cast<char*>(class_path.c_str()), nullptr},
                                  {const_cast<char*>("-Dtavlan.throw=true"), nullptr},
                                  {const_cast<char*>("-Xmx64m"), nullptr},
                                  {const_cast<char*>("-Dfile.encoding=Cp1254"), nullptr}};
        JavaVMInitArgs args{JNI_VERSION_10, 4, options, JNI_FALSE};
        ASSERT_EQ(JNI_CreateJavaVM(&jvm, reinterpret_cast<void**>(&env), &args), JNI_OK);
    }
};

const testing::Environment* const real_jvm = testing::AddGlobalTestEnvironment(new RealJvm);

// The pending exception's description, as the launcher takes it: kept, then cleared.
std::string pending_description()
{
    EXPECT_TRUE(env->ExceptionCheck());
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    std::string text = describe_throwable(env, thrown);
    env->DeleteLocalRef(thrown);
    EXPECT_FALSE(env->ExceptionCheck());
    return text;
}

TEST(ThrowableText, MissingClassWithItsCause)
{
    EXPECT_EQ(env->FindClass("TavlanPOSx"), nullptr);
    EXPECT_EQ(pending_description(), "java.lang.NoClassDefFoundError: TavlanPOSx\n"
                                     "Caused by: java.lang.ClassNotFoundException: TavlanPOSx");
}

TEST(ThrowableText, MainThrowsWithACauseInTurkish)
{
    jclass cls = env->FindClass("TavlanPOS");
    ASSERT_NE(cls, nullptr);
    jmethodID main = env->GetStaticMethodID(cls, "main", "([Ljava/lang/String;)V");
    ASSERT_NE(main, nullptr);
    jobjectArray args = env->NewObjectArray(0, env->FindClass("java/lang/String"), nullptr);
    env->CallStaticVoidMethod(cls, main, args);
    EXPECT_EQ(pending_description(), "java.lang.IllegalStateException: the till is closed\n"
                                     "Caused by: java.io.IOException: Kasa a\xC3\xA7\xC4\xB1lamad\xC4\xB1");
}

TEST(ThrowableText, VeryLongMessageIsCutWithAnEllipsis)
{
    jclass integer = env->FindClass("java/lang/Integer");
    jmethodID parse = env->GetStaticMethodID(integer, "parseInt", "(Ljava/lang/String;)I");
    jstring digits = env->NewStringUTF(std::string(5000, '7').c_str());
    env->CallStaticIntMethod(integer, parse, digits);
    std::string text = pending_description();
    std::string start = "java.lang.NumberFormatException: For input string: \"777";
    EXPECT_EQ(text.compare(0, start.size(), start), 0) << text;
    EXPECT_EQ(text.size(), 300 + std::string("\xE2\x80\xA6").size()) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x80\xA6");
}

TEST(ThrowableText, NoThrowableGivesNoText)
{
    EXPECT_EQ(describe_throwable(env, nullptr), "");
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST(Utf16ToUtf8, ConvertsAndCutsWholeCharacters)
{
    struct Case {
        const char* what;
        std::u16string text;
        std::size_t limit;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII", u"abc", 10, "abc"},
        {"Turkish", u"a\u00E7\u0131\u011F", 10, "a\xC3\xA7\xC4\xB1\xC4\x9F"},
        {"a pair of surrogates is one character", u"\U0001F9FE", 10, "\xF0\x9F\xA7\xBE"},
        {"cut before the limit", u"abcdef", 4, "abcd\xE2\x80\xA6"},
        {"a cut never halves a pair", u"ab\U0001F9FE", 3, "ab\xE2\x80\xA6"},
        {"exactly the limit is not cut", u"abcd", 4, "abcd"},
        {"a lone surrogate is replaced", std::u16string(u"a") + char16_t(0xDC00) + u"b", 10,
         "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_of_utf16(reinterpret_cast<const jchar*>(c.text.data()), c.text.size(), c.limit), c.utf8);
    }
}

}  // namespace
