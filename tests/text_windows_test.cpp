// How options are converted into the JVM's code page: Wine accepts flags that Windows refuses, so
// the flags themselves are what is checked.
#include "pal/pal_windows.h"

#include <gtest/gtest.h>

namespace {

TEST(JvmCodePage, FlagsAndTheDefaultCharacterOnlyWhereTheCodePageTakesThem)
{
    struct Case {
        unsigned code_page;
        DWORD flags;
        bool tells_default;
    };
    const Case cases[] = {
        {1254, WC_NO_BEST_FIT_CHARS, true},  // Turkish
        {1252, WC_NO_BEST_FIT_CHARS, true},  // Western European
        {932, WC_NO_BEST_FIT_CHARS, true},   // Japanese, double-byte
        {65001, 0, false},                   // UTF-8: "Use Unicode UTF-8 for worldwide language support"
        {54936, 0, true},                    // GB18030
        {50220, 0, true},                    // ISO-2022-JP
        {65000, 0, false},                   // UTF-7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code_page);
        pal::Conversion conversion = pal::conversion_for(c.code_page);
        EXPECT_EQ(conversion.flags, c.flags);
        EXPECT_EQ(conversion.tells_default, c.tells_default);
    }
}

}  // namespace
