// A locked-down till: whether Shell Launcher runs it, and which exclusions of the write filter keep
// the launcher's folders.
#include "kiosk/shell_launcher.h"
#include "kiosk/write_filter.h"

#include <gtest/gtest.h>

namespace {

const char till[] = "C:\\Program Files\\TAVLAN POS\\TavlanPOS.exe";
const char kasa[] = "S-1-5-21-1-2-3-1001", kasiyerler[] = "S-1-5-21-1-2-3-1100", users[] = "S-1-5-32-545";

shell_launcher::Configuration with(std::vector<shell_launcher::Shell> custom, std::string default_shell = "explorer.exe")
{
    return {true, std::move(custom), std::move(default_shell)};
}

TEST(ShellLauncher, ACommandIsThisTillWhereverItNamesItSo)
{
    struct Case {
        const char* shell;
        bool runs;
    } cases[] = {
        {"C:\\Program Files\\TAVLAN POS\\TavlanPOS.exe", true},
        {"c:\\program files\\tavlan pos\\TAVLANPOS.EXE", true},
        {"\"C:\\Program Files\\TAVLAN POS\\TavlanPOS.exe\" /kasa 2", true},
        {"C:\\Program Files\\TAVLAN POS\\TavlanPOS.exe /kasa 2", true},
        {"TavlanPOS.exe", true},
        {"TavlanPOS", true},
        {"C:\\Windows\\System32\\cmd.exe /d /c start \"\" /wait /d \"C:\\Program Files\\TAVLAN POS\" "
         "\"C:\\Program Files\\TAVLAN POS\\TavlanPOS.exe\"", true},
        {"C:\\Windows\\System32\\cmd.exe /d /c start \"\" /wait /d \"C:\\Program Files\\TAVLAN POS\" "
         "\"C:\\Program Files\\TAVLAN POS\\TavlanPOSc.exe\"", false},
        {"C:\\Program Files\\TAVLAN POS\\TavlanPOSc.exe", false},        // the console twin
        {"D:\\Egitim\\TAVLAN POS\\TavlanPOS.exe", false},                 // another folder's till
        {"\"C:\\Program Files\\TAVLAN POS\\TavlanPOS.exe.old\"", false},
        {"explorer.exe", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell_launcher::runs(with({{kasa, c.shell}}), {kasa, users}, till), c.runs) << c.shell;
}

TEST(ShellLauncher, TheUsersOwnShellComesBeforeItsGroupsAndTheirsBeforeTheDefault)
{
    struct Case {
        const char* why;
        shell_launcher::Configuration configuration;
        bool runs;
    } cases[] = {
        {"the user's own", with({{kasa, till}}), true},
        {"a group's", with({{kasiyerler, till}}), true},
        {"the user's own before its group's", with({{kasiyerler, till}, {kasa, "explorer.exe"}}), false},
        {"the default, where nothing names the user", with({{"S-1-5-21-9-9-9-500", "explorer.exe"}}, till), true},
        {"not the default, where the user has a shell", with({{kasa, "explorer.exe"}}, till), false},
        {"another user's", with({{"S-1-5-21-9-9-9-1001", till}}), false},
        {"nothing, where Shell Launcher is off", {false, {{kasa, till}}, till}, false},
        {"SIDs in any case", with({{"s-1-5-21-1-2-3-1001", till}}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell_launcher::runs(c.configuration, {kasa, kasiyerler, users}, till), c.runs) << c.why;
}

const char cache[] = "C:\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\cache";
const char logs[] = "C:\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\logs";

std::vector<std::string> needed(std::vector<write_filter::Volume> volumes, bool on = true)
{
    return write_filter::exclusions_needed(on, volumes, {cache, logs});
}

TEST(WriteFilter, EachFolderThatNoExclusionHoldsOnAProtectedVolumeIsNamedAsTheToolAddsIt)
{
    std::vector<std::string> both = {
        "uwfmgr file add-exclusion \"C:\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\cache\"",
        "uwfmgr file add-exclusion \"C:\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\logs\""};
    EXPECT_EQ(needed({{"C:", true, {}}}), both);
    EXPECT_EQ(needed({{"D:", true, {}}, {"C:", true, {"\\Windows\\Temp", "\\Users\\kasa\\AppData\\Local\\TAVLAN"}}}), both);
    EXPECT_EQ(needed({{"C:", true, {"\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\logs"}}}), std::vector<std::string>{both[0]});
}

TEST(WriteFilter, NothingIsNeededWhereTheFilterKeepsTheFoldersOrDoesNotProtectTheirVolume)
{
    struct Case {
        const char* why;
        std::vector<write_filter::Volume> volumes;
        bool on;
    } cases[] = {
        {"the filter is off", {{"C:", true, {}}}, false},
        {"the volume is not protected", {{"C:", false, {}}}, true},
        {"only another volume is", {{"D:", true, {}}}, true},
        {"the product's folder is excluded", {{"C:", true, {"\\Users\\kasa\\AppData\\Local\\TAVLAN POS"}}}, true},
        {"the profile is, in another case, with a trailing separator", {{"c:", true, {"\\USERS\\KASA\\"}}}, true},
        {"each folder is", {{"C:", true, {"\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\cache", "C:\\Users\\kasa\\AppData\\Local\\TAVLAN POS\\logs"}}}, true},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(needed(c.volumes, c.on).empty()) << c.why;
}

}  // namespace
