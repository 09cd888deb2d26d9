// A runtime that Windows' application control refuses is named for what it is.
#include "pal/pal_windows.h"
#include "words/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(BlockedByPolicy, ApplicationControlsRefusalsAreToldApartFromOtherFailedLoads)
{
    // App Control for Business, AppLocker, software restriction without UI, a required signature
    // that does not verify; then a missing file, no access, a missing dependency, not an image,
    // a library's start-up that failed.
    for (DWORD blocked : {4551ul, 1260ul, 786ul, 577ul})
        EXPECT_TRUE(pal::blocked_by_policy(blocked)) << blocked;
    for (DWORD other : {2ul, 5ul, 126ul, 193ul, 1114ul})
        EXPECT_FALSE(pal::blocked_by_policy(other)) << other;
}

TEST(BlockedByPolicy, EveryLanguageNamesTheFileTheReasonAndWhatTheAdministratorDoes)
{
    Said said = say(message::runtime_blocked, {"C:\\Kasa\\jre\\bin\\server\\jvm.dll", "(error 4551)"});
    for (Language language : {english, turkish}) {
        const std::string& text = said.in[language];
        EXPECT_NE(text.find("C:\\Kasa\\jre\\bin\\server\\jvm.dll"), std::string::npos) << text;
        EXPECT_NE(text.find("(error 4551)"), std::string::npos) << text;
        EXPECT_NE(text.find("AppLocker"), std::string::npos) << text;
        EXPECT_NE(text.find("Intune"), std::string::npos) << text;
    }
}

}  // namespace
