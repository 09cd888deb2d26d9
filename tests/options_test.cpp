// The option file as getOptions reads and writes it, each case in a fresh folder.
#include "options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const file_name = "TavlanPos.ini";
const std::string class_path = "-Djava.class.path=./Brenmark.jar";
const std::vector<std::string> defaults = {"--module-path=./jfx", "-Xms30m", "-Xmx60m"};

class OptionFile : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / "tavlan-options-test" / test->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static void write(const std::string& bytes)
    {
        std::ofstream(file_name, std::ios::binary) << bytes;
    }
    static std::string read()
    {
        std::ifstream in(file_name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // What the JVM would receive, checked for the record's shape on the way.
    static std::vector<std::string> options()
    {
        JavaVMOption* array = getOptions();
        std::vector<std::string> result;
        for (std::int32_t i = 0; i < options_size; ++i) {
            EXPECT_EQ(array[i].extraInfo, nullptr);
            result.emplace_back(array[i].optionString);
        }
        delete[] array;
        delete[] files;  // the launcher keeps it until exit; these tests call getOptions again
        files = nullptr;
        return result;
    }
    static std::vector<std::string> with_class_path(std::vector<std::string> lines)
    {
        lines.insert(lines.begin(), class_path);
        return lines;
    }

private:
    fs::path folder_, previous_;
};

TEST_F(OptionFile, EachLineBecomesOneOptionVerbatim)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"LF after the last line", "a\nb\n", {"a", "b"}},
        {"no line end after the last line", "a\nb", {"a", "b"}},
        {"CR LF line ends", "a\r\nb\r\n", {"a", "b"}},
        {"mixed line ends", "a\r\nb\nc", {"a", "b", "c"}},
        {"blank line in the middle", "a\n\nb\n", {"a", "", "b"}},
        {"a single blank line", "\n", {""}},
        {"blanks kept at both ends", " -Xmx60m \t\n", {" -Xmx60m \t"}},
        {"NUL ends the option", std::string("ab\0cd\nx\n", 8), {"ab", "x"}},
        {"byte-order mark stays", "\xEF\xBB\xBF-Xms30m\r\n", {"\xEF\xBB\xBF-Xms30m"}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"CR at the very end stays", "a\r", {"a\r"}},
        {"only the CR before LF ends the line", "a\r\r\n", {"a\r"}},
        {"a class path from the file comes second", "-Djava.class.path=x.jar\n",
         {"-Djava.class.path=x.jar"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.bytes);
        EXPECT_EQ(options(), with_class_path(c.lines));
        EXPECT_EQ(options_size, static_cast<std::int32_t>(c.lines.size() + 1));
        EXPECT_EQ(read(), c.bytes) << "a readable file is never rewritten";
    }
}

TEST_F(OptionFile, MissingFileIsWrittenWithTheDefaults)
{
    EXPECT_EQ(options(), with_class_path(defaults));
    EXPECT_EQ(options_size, 4);
    EXPECT_EQ(read(), "--module-path=./jfx" TEXT_NEWLINE "-Xms30m" TEXT_NEWLINE "-Xmx60m" TEXT_NEWLINE);
}

TEST_F(OptionFile, UnreadablePathIsLeftAloneAndDefaultsComeFromMemory)
{
    fs::create_directory(file_name);
    std::ofstream(fs::path(file_name) / "keep") << "mine";

    testing::internal::CaptureStderr();
    EXPECT_EQ(options(), with_class_path(defaults));
    std::string warning = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::is_directory(file_name));
    EXPECT_EQ(std::ifstream(fs::path(file_name) / "keep").rdbuf()->sgetc(), 'm');
    EXPECT_NE(warning.find("TavlanPos.ini exists but cannot be read"), std::string::npos) << warning;
    EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;
}

TEST_F(OptionFile, SuspiciousLinesAreNamedInEachLanguage)
{
    struct Case {
        std::string bytes;
        const char* english;
        const char* turkish;
    };
    const Case cases[] = {
        {"-Xms30m\r\n-Xmx60m", "", ""},
        {"a\n\nb\n", "line 2 is empty", "2. satır boş"},
        {"a\n \t\n", "line 2 holds only blanks", "2. satır yalnızca boşluklardan oluşuyor"},
        {"\xEF\xBB\xBF-Xms30m\n", "line 1 starts with a byte-order mark",
         "1. satır bir bayt sırası işaretiyle (BOM) başlıyor"},
        {"a\nb\n-Xmx60m \n", "line 3 ends with a blank", "3. satır bir boşlukla bitiyor"},
        {"\t-Xms30m\n -Xmx60m\t\n",
         "line 1 starts with a tab; line 2 starts with a blank and ends with a tab",
         "1. satır bir sekmeyle başlıyor; 2. satır bir boşlukla başlıyor ve bir sekmeyle bitiyor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        write(c.bytes);
        delete[] getOptions();
        EXPECT_EQ(suspicious_lines(english), c.english);
        EXPECT_EQ(suspicious_lines(turkish), c.turkish);
        delete[] files;
        files = nullptr;
    }
}

TEST_F(OptionFile, ExistenceAndCountingSeeOnlyReadableFiles)
{
    EXPECT_FALSE(file_exist(file_name));
    EXPECT_EQ(data_size(file_name), 0u);
    fs::create_directory(file_name);
    EXPECT_FALSE(file_exist(file_name));
    EXPECT_EQ(data_size(file_name), 0u);
    fs::remove(file_name);
    write("x\ny");
    EXPECT_TRUE(file_exist(file_name));
    EXPECT_EQ(data_size(file_name), 2u);
}

}  // namespace
