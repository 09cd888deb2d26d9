// The option file as getOptions reads and writes it, each case in a fresh folder.
#include "launch/options.h"
#include "launch/secrets.h"
#include "pal/pal.h"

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

    static void write(const std::string& bytes, const char* name = file_name)
    {
        std::ofstream(name, std::ios::binary) << bytes;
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
        forget_lines();
        return result;
    }
    // The folder as an application folder: one that holds the runtime's library.
    static void hold_runtime()
    {
        fs::path library = fs::u8path(pal::runtime_library);
        fs::create_directories(library.parent_path());
        std::ofstream(library) << "";
    }
    // The launcher keeps the line table until it exits; these tests call getOptions again.
    static void forget_lines()
    {
        delete[] files;
        files = nullptr;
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
    hold_runtime();
    EXPECT_EQ(options(), with_class_path(defaults));
    EXPECT_EQ(options_size, 4);
    EXPECT_EQ(read(), "--module-path=./jfx" TEXT_NEWLINE "-Xms30m" TEXT_NEWLINE "-Xmx60m" TEXT_NEWLINE);
}

// A start outside the application folder (a Run key's System32) leaves nothing there, silently.
TEST_F(OptionFile, OutsideAnApplicationFolderTheDefaultsComeFromMemory)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(options(), with_class_path(defaults));
    tell_option_file_warnings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(file_name));
    EXPECT_TRUE(defaults_from_memory);
}

TEST_F(OptionFile, UnreadablePathIsLeftAloneAndDefaultsComeFromMemory)
{
    hold_runtime();
    fs::create_directory(file_name);
    std::ofstream(fs::path(file_name) / "keep") << "mine";

    EXPECT_EQ(options(), with_class_path(defaults));
    testing::internal::CaptureStderr();
    tell_option_file_warnings();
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
        // Saved as UTF-16: every line holds NULs, the last one is the NUL after the final LF.
        {std::string("\xFF\xFE-\0X\0m\0s\0\r\0\n\0-\0X\0\r\0\n\0", 22),
         "it is saved as UTF-16 (\"Unicode\") and is to be saved as ANSI or UTF-8; line 1 is in UTF-16; "
         "line 2 is in UTF-16; line 3 is in UTF-16",
         "dosya UTF-16 (\"Unicode\") olarak kaydedilmiş, ANSI veya UTF-8 olarak kaydedilmeli; 1. satır UTF-16 "
         "biçiminde; 2. satır UTF-16 biçiminde; 3. satır UTF-16 biçiminde"},
        // NULs where the file is not UTF-16.
        {std::string(36, '\0'), "line 1 holds only NUL bytes: the file may be damaged",
         "1. satır yalnızca NUL baytlarından oluşuyor: dosya bozulmuş olabilir"},
        {std::string("-Xmx60m\0garbage\n-Xss1m\n", 22), "line 1 holds a NUL byte; the option ends there",
         "1. satır bir NUL baytı içeriyor; seçenek orada bitiyor"},
        // UTF-16 without its mark, appended to an ANSI file: the pattern of its lines says so.
        {std::string("-Xms30m\n-\0X\0\r\0\n\0", 16),
         "it is saved as UTF-16 (\"Unicode\") and is to be saved as ANSI or UTF-8; line 2 is in UTF-16; "
         "line 3 is in UTF-16",
         "dosya UTF-16 (\"Unicode\") olarak kaydedilmiş, ANSI veya UTF-8 olarak kaydedilmeli; 2. satır UTF-16 "
         "biçiminde; 3. satır UTF-16 biçiminde"},
        {"-Xms30m\r\r\n-Xms30m\r-Xmx60m\r\n",
         "line 1 ends with a carriage return; line 2 holds a carriage return",
         "1. satır bir satır başı (CR) karakteriyle bitiyor; 2. satır bir satır başı (CR) karakteri içeriyor"},
        // Look-alikes in the name, in UTF-8; none in a value.
        {"\xE2\x80\x93Xmx60m\n-Dsube=Kad\xC4\xB1k\xC3\xB6y\n--enable-prev\xC4\xB1" "ew\n-Xss\xC2\xA0\xE2\x80\x8B" "1m\n",
         "line 1: its name holds U+2013 (an en dash, not a hyphen); line 3: its name holds U+0131 (a dotless "
         "\xC4\xB1); line 4: its name holds U+00A0 (a non-breaking space) and U+200B (a zero-width space)",
         "1. satır: adında U+2013 (kısa çizgi (en dash), tire değil) var; 3. satır: adında U+0131 (noktasız "
         "\xC4\xB1) var; 4. satır: adında U+00A0 (bölünmez boşluk) ve U+200B (sıfır genişlikli boşluk) var"},
        {"\xE2\x80\x9C-Xmx60m\xE2\x80\x9D \n-X\xC3\xA9\n",
         "line 1 ends with a blank; line 1: its name holds U+201C (a typographic quote) and U+201D (a "
         "typographic quote); line 2: its name holds U+00E9",
         "1. satır bir boşlukla bitiyor; 1. satır: adında U+201C (tipografik tırnak) ve U+201D (tipografik "
         "tırnak) var; 2. satır: adında U+00E9 var"},
        {std::string(12, '\n'), "line 1 is empty; line 2 is empty; line 3 is empty; line 4 is empty; line 5 is "
         "empty; line 6 is empty; line 7 is empty; line 8 is empty; line 9 is empty; line 10 is empty; and 2 more lines",
         "1. satır boş; 2. satır boş; 3. satır boş; 4. satır boş; 5. satır boş; 6. satır boş; 7. satır boş; "
         "8. satır boş; 9. satır boş; 10. satır boş; ve 2 satır daha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        write(c.bytes);
        delete[] getOptions();
        Said lines = suspicious_lines();
        EXPECT_EQ(lines.in[english], c.english);
        EXPECT_EQ(lines.in[turkish], c.turkish);
        forget_lines();
    }
}

// Bytes that are not UTF-8 are read in the system's ANSI code page, where there is one.
TEST_F(OptionFile, NameCharactersOutsideUtf8)
{
    write("\x96Xmx60m\n");
    delete[] getOptions();
    EXPECT_EQ(suspicious_lines().in[english], ANSI_EN_DASH);
    forget_lines();
}

// TavlanPos.vendor.ini, where it exists, comes first; TavlanPos.ini is then the shop's optional
// addition and is never written.
TEST_F(OptionFile, TheVendorsFileComesBeforeTheShops)
{
    struct Case {
        const char* what;
        const char* vendor;  // null: no such file
        const char* shop;
        std::vector<std::string> lines;
        const char* advice;
    };
    const Case cases[] = {
        {"both", "-Xmx60m\n-Dtavlan.restartAfterFatalError=1\n", "-Xmx512m\r\n", {"-Xmx60m",
         "-Dtavlan.restartAfterFatalError=1", "-Xmx512m"}, "Its options are the lines of TavlanPos.vendor.ini and TavlanPos.ini."},
        {"the vendor's alone", "-Xmx60m", nullptr, {"-Xmx60m"}, "Its options are the lines of TavlanPos.vendor.ini."},
        {"an empty vendor's file", "", "-Xmx512m", {"-Xmx512m"},
         "Its options are the lines of TavlanPos.vendor.ini and TavlanPos.ini."},
        {"neither: today's defaults", nullptr, nullptr, defaults, "Its options are the lines of TavlanPos.ini."},
    };
    hold_runtime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(vendor_file_name);
        fs::remove(file_name);
        if (c.vendor)
            write(c.vendor, vendor_file_name);
        if (c.shop)
            write(c.shop);
        JavaVMOption* array = getOptions();
        std::vector<std::string> received;
        for (std::int32_t i = 0; i < options_size; ++i)
            received.emplace_back(array[i].optionString);
        delete[] array;
        EXPECT_EQ(received, with_class_path(c.lines));
        EXPECT_EQ(options_advice().in[english], c.advice);
        EXPECT_EQ(fs::exists(file_name), c.shop != nullptr || c.vendor == nullptr);
        if (c.shop) {
            EXPECT_EQ(read(), c.shop);
        }
        forget_lines();
    }
}

TEST_F(OptionFile, EachFindingNamesItsFileWhereBothAreRead)
{
    write("-Xms30m\n-Xmx60m \n", vendor_file_name);
    write("\n\xe2\x80\x93Xmx512m\n");
    delete[] getOptions();
    Said lines = suspicious_lines();
    EXPECT_EQ(lines.in[english], "TavlanPos.vendor.ini line 2 ends with a blank; TavlanPos.ini line 1 is empty; "
                                 "TavlanPos.ini line 2: its name holds U+2013 (an en dash, not a hyphen)");
    EXPECT_EQ(lines.in[turkish], "TavlanPos.vendor.ini 2. satır bir boşlukla bitiyor; TavlanPos.ini 1. satır boş; "
                                 "TavlanPos.ini 2. satır: adında U+2013 (kısa çizgi (en dash), tire değil) var");
    // Two files in Turkish are "dosyaları", one is "dosyası".
    EXPECT_EQ(options_advice().in[turkish].rfind("Seçenekleri TavlanPos.vendor.ini ve TavlanPos.ini dosyalarının "
                                                 "satırlarıdır: ", 0), 0u)
        << options_advice().in[turkish];
    forget_lines();
    write("\xff\xfe-\0X\0\n\0", vendor_file_name);
    delete[] getOptions();
    EXPECT_EQ(suspicious_lines().in[english].rfind("TavlanPos.vendor.ini is saved as UTF-16", 0), 0u)
        << suspicious_lines().in[english];
    forget_lines();
}

TEST_F(OptionFile, TheLastTavlanLineWinsAcrossTheFiles)
{
    write("-Dtavlan.singleInstance=true\n-Dtavlan.restartAfterFatalError=2\n", vendor_file_name);
    write("-Dtavlan.singleInstance=false\n");
    delete[] getOptions();
    EXPECT_EQ(last_option_value("-Dtavlan.singleInstance="), "false");
    EXPECT_EQ(last_option_value("-Dtavlan.restartAfterFatalError="), "2");
    forget_lines();
}

TEST(WithoutSecrets, HidesTheValuesOfSecretNamesAndTheirPasswordsInUrls)
{
    const std::pair<const char*, const char*> cases[] = {
        {"-Ddb.password=s3cret", "-Ddb.password=****"},
        {"-Djavax.net.ssl.keyStorePassword=s3cret", "-Djavax.net.ssl.keyStorePassword=****"},
        {"-Dsmtp.PASSWD=s3cret", "-Dsmtp.PASSWD=****"},
        {"-Dapi.Token=s3cret", "-Dapi.Token=****"},
        {"-Dlicence.key=AB=CD", "-Dlicence.key=****"},
        {"-Daws.credentials.file=s3cret", "-Daws.credentials.file=****"},
        {"-Djdbc.url=jdbc:postgresql://kasa:s3cret@host:5432/pos", "-Djdbc.url=jdbc:postgresql://kasa:****@host:5432/pos"},
        {"-Dproxy=http://u:p@ss@proxy/", "-Dproxy=http://u:****@proxy/"},
        {"-Ddb.pass=s3cret", "-Ddb.pass=****"},
        {"-Dveritabani.sifre=s3cret", "-Dveritabani.sifre=****"},
        {"-Dveritabani.\xC5\x9F" "ifre=s3cret", "-Dveritabani.\xC5\x9F" "ifre=****"},
        {"-Dkasa.parola=s3cret", "-Dkasa.parola=****"},
        // A secret's pair inside an option: a JDBC URL's, an agent's arguments.
        {"-Ddb.url=jdbc:postgresql://db/kasa?user=kasa&password=s3cret",
         "-Ddb.url=jdbc:postgresql://db/kasa?user=kasa&password=****"},
        {"-Ddb.url=jdbc:postgresql://db/kasa?password=s3cret&ssl=true",
         "-Ddb.url=jdbc:postgresql://db/kasa?password=****&ssl=true"},
        {"-Ddb.url=jdbc:sqlserver://db:1433;user=sa;password=s3cret;encrypt=true",
         "-Ddb.url=jdbc:sqlserver://db:1433;user=sa;password=****;encrypt=true"},
        {"-javaagent:agent.jar=token=s3cret", "-javaagent:agent.jar=token=****"},
        {"-agentpath:/opt/a.so=host=x,apiKey=s3cret,port=1", "-agentpath:/opt/a.so=host=x,apiKey=****,port=1"},
        {"-Ddb.url=jdbc:oracle:thin:kasa/s3cret@db:1521/XE", "-Ddb.url=jdbc:oracle:thin:kasa/****@db:1521/XE"},
        {"-Ddb.url=jdbc:oracle:thin:@//db:1521/XE", "-Ddb.url=jdbc:oracle:thin:@//db:1521/XE"},
        // Left as they are: no secret's name, no password in the URL, not a system property.
        {"-Dkeyboard.layout=tr", "-Dkeyboard.layout=tr"},
        {"-Dsube=Kad\xC4\xB1k\xC3\xB6y", "-Dsube=Kad\xC4\xB1k\xC3\xB6y"},
        {"-Dserver=http://host:8080/a@b", "-Dserver=http://host:8080/a@b"},
        {"-Dmail=kasa@shop.example,http://host:80/", "-Dmail=kasa@shop.example,http://host:80/"},
        {"-Ddb.password", "-Ddb.password"},
        {"-XX:ErrorFile=token.log", "-XX:ErrorFile=token.log"},
    };
    for (const auto& [option, shown] : cases)
        EXPECT_EQ(without_secrets(option), shown) << option;
}

// The JVM's own line of what it took from the environment, which the log would keep.
TEST(WithoutSecrets, HidesThemInTheOptionsTheJvmPickedUp)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Picked up JAVA_TOOL_OPTIONS: -Xmx1g -Ddb.password=s3cret -Dsube=x",
         "Picked up JAVA_TOOL_OPTIONS: -Xmx1g -Ddb.password=**** -Dsube=x"},
        {"Picked up _JAVA_OPTIONS: \"-Ddb.password=s3cret kasa\" -Xmx1g",
         "Picked up _JAVA_OPTIONS: \"-Ddb.password=****\" -Xmx1g"},
        {"Picked up JAVA_TOOL_OPTIONS: -javaagent:a.jar=token=s3cret\n",
         "Picked up JAVA_TOOL_OPTIONS: -javaagent:a.jar=token=****\n"},
    };
    for (const auto& [line, shown] : cases)
        EXPECT_EQ(picked_up_without_secrets(line), shown) << line;
    EXPECT_EQ(picked_up_lead("Picked up JAVA_TOOL_OPTIONS: -Xmx1g", 35), 29u);
    EXPECT_EQ(picked_up_lead("Picked up JAVA_TOOL_OPTIONS", 27), 0u);
    EXPECT_EQ(picked_up_lead("picked up JAVA_TOOL_OPTIONS: -Xmx1g", 35), 0u);
    EXPECT_TRUE(may_be_picked_up("Picked u", 8));
    EXPECT_FALSE(may_be_picked_up("Pickled", 7));
}

// The launcher's own lines are read as a person means them, and say where they are.
TEST_F(OptionFile, TheLauncherReadsItsOwnValuesWithoutCaseOrBlanksAtTheirEnds)
{
    write("-Dtavlan.log=true\n-Xmx60m\n", vendor_file_name);
    write("-Xms30m\n-Dtavlan.log= \tFALSE \n");
    delete[] getOptions();
    LauncherOption log = launcher_option("-Dtavlan.log=");
    EXPECT_EQ(log.value, "false");
    EXPECT_EQ(log.line, "-Dtavlan.log= \tFALSE ");
    EXPECT_STREQ(log.file, option_file_name);
    EXPECT_EQ(log.number, 2u);
    LauncherOption vendors = launcher_option("-Dtavlan.log=t");
    EXPECT_EQ(vendors.value, "rue");
    EXPECT_STREQ(vendors.file, vendor_file_name);
    EXPECT_EQ(vendors.number, 1u);
    EXPECT_TRUE(launcher_option("-Dtavlan.singleInstance=").line.empty());
    forget_lines();
}

// A till must not run without the options its version needs.
TEST_F(OptionFile, AVendorsFileThatCannotBeReadStopsTheStart)
{
    hold_runtime();
    fs::create_directory(vendor_file_name);
    try {
        delete[] getOptions();
        ADD_FAILURE() << "no exception";
    } catch (const UnreadableOptions& unreadable) {
        EXPECT_EQ(unreadable.file, vendor_file_name);
        EXPECT_FALSE(unreadable.reason.empty());
    }
    EXPECT_FALSE(fs::exists(file_name));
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
