/*
 * Tests the settings layer against its on-disk store. Most tests get a separate settings home from
 * ScopedSettingsHome, register settings one at a time or through RegisterAllSettings, then check
 * both the getters' cache and the registry-style text file that SettingsFilePath names. WriteStore
 * seeds the file. ReadStore returns its raw text, to prove nothing was rewritten. LoadStore parses
 * it into a RegFile, to check value types, order and decoded contents. ResetSettingsForTesting
 * empties the cache between a first and a second simulated start, so registering again reads back
 * what the first start wrote.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/RegFile.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "support/TempDir.h"

namespace zelvora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScopedSettingsHome;
using test::TempDir;

// Every written store must begin with this exact text. The seeded files below prepend it so their
// values fall under the settings key; the "no key header" case shows that values outside it read
// as absent.
const std::string kHeader =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Olvendi\\Zelvora]\n";

// The parent folder is created first because a fresh settings home need not contain it. The
// ASSERT_TRUE inside this void helper ends only the helper, not the calling test.
void WriteStore(const std::string& contents) {
    const std::string path = SettingsFilePath();
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(TempDir::WriteWholeFile(path, contents));
}

// Used to prove, byte for byte, that a step left the file untouched.
std::string ReadStore() {
    return TempDir::ReadWholeFile(SettingsFilePath());
}

// Returned by value, so it shows the file as it was at the moment of the call, not later writes.
RegFile LoadStore() {
    RegFile file(SettingsFilePath());
    file.Load();
    return file;
}

// One row of the expected table. The comparison depends on the type: 'b' rows compare as value !=
// 0, 'i' rows as the integer, and 's' rows by text, which is empty in every row.
struct Default {
    const char* name;
    char type;  // 'b', 'i', 's'
    int32_t value;
    const char* text;
};

// The settings table, in registration order.
const Default kDefaults[] = {
    {"UnlimitedUploadRate", 'b', 1, ""},
    {"UnlimitedConnections", 'b', 1, ""},
    {"MaxUploadRate", 'i', 10, ""},
    {"MaxUploads", 'i', 4, ""},
    {"MaxConnections", 'i', 50, ""},
    {"Port", 'i', 6881, ""},
    {"ForcedIP", 's', 0, ""},
    {"ForceIP", 'b', 0, ""},
    {"AskToSave", 'b', 1, ""},
    {"CreateSubDirs", 'b', 1, ""},
    {"RemoveUnderscores", 'b', 1, ""},
    {"UseDefaultSaveDir", 'b', 0, ""},
    {"DefaultSaveDir", 's', 0, ""},
    {"DownloadAlgorithm", 'i', 0, ""},
    {"AutoLoad", 'b', 0, ""},
    {"AutoLoadDir", 's', 0, ""},
    {"History", 'b', 0, ""},
    {"HistoryDir", 's', 0, ""},
    {"MinimizeToSystray", 'b', 0, ""},
    {"StatusMinimizeToSystray", 'b', 0, ""},
    {"StatusOnLoad", 'b', 0, ""},
    {"DoubleBlockMap", 'b', 0, ""},
    {"ShowBandwidthMonitor", 'b', 1, ""},
    {"WindowPosX", 'i', 0, ""},
    {"WindowPosY", 'i', 0, ""},
    {"WindowPosW", 'i', 0, ""},
    {"WindowPosH", 'i', 0, ""},
};

// Checks only the cache, so it fits wherever no stored value should win over the defaults.
void ExpectDefaults() {
    for (const Default& d : kDefaults) {
        // One loop covers every row, so the trace tags a failure with the setting's name.
        SCOPED_TRACE(d.name);
        if (d.type == 'b') {
            EXPECT_EQ(GetBool(d.name), d.value != 0);
        } else if (d.type == 'i') {
            EXPECT_EQ(GetInt(d.name), d.value);
        } else {
            EXPECT_EQ(GetString(d.name), d.text);
        }
    }
}

// Every registered value is in the file with the type of its setting.
void ExpectCompleteStore() {
    const RegFile file = LoadStore();
    for (const Default& d : kDefaults) {
        SCOPED_TRACE(d.name);
        // ASSERT_NE stops the row at a missing value, because the lines below would dereference a
        // null Find result.
        const RegValue* value = file.Find(d.name);
        ASSERT_NE(value, nullptr);
        // Booleans are kept as text, so every row that is not 'i' must be a string value. An
        // ExpandString is accepted as text too.
        if (d.type == 'i') {
            EXPECT_EQ(value->type, RegValue::Type::Dword);
        } else {
            EXPECT_TRUE(value->type == RegValue::Type::String ||
                        value->type == RegValue::Type::ExpandString);
        }
    }
}

TEST(SettingsTest, FirstRunWritesEveryDefaultInTableOrder) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    // Guards the table itself: the order loops below index 27 rows, so a setting added without a
    // row must fail here.
    EXPECT_EQ(sizeof kDefaults / sizeof kDefaults[0], 27u);
    ExpectDefaults();
    const std::string text = ReadStore();
    // rfind with position 0 can only match at the start, so this checks that the file begins with
    // the header.
    EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
    // Dwords are written as eight hex digits: the default 6881 is 0x1ae1, padded to 00001ae1.
    EXPECT_NE(text.find("\"Port\"=dword:00001ae1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ForcedIP\"=\"\"\n"), std::string::npos) << text;
    // Booleans are written as the text "true", not as a dword.
    EXPECT_NE(text.find("\"AskToSave\"=\"true\"\n"), std::string::npos) << text;
    const RegFile file = LoadStore();
    ASSERT_EQ(file.Values().size(), 27u);
    for (std::size_t i = 0; i < 27; ++i)
        EXPECT_EQ(file.Values()[i].first, kDefaults[i].name);
    EXPECT_EQ(file.Find("MaxUploadRate")->dword, 10u);
    EXPECT_EQ(file.Find("UnlimitedUploadRate")->text, "true");

    // The next start reads them back and leaves the file as it is.
    ResetSettingsForTesting();
    RegisterAllSettings();
    ExpectDefaults();
    // The second registration must leave the text identical, so reading stored values never
    // rewrites them.
    EXPECT_EQ(ReadStore(), text);
}

// The code reads and writes settings through the named keys; a misspelt key would read a
// default for ever without a word.
TEST(SettingsTest, NamedKeysAreTheNamesOfTheTable) {
    // The key constants must list the same names in the same order as the table.
    ASSERT_EQ(setting::kAll.size(), sizeof kDefaults / sizeof kDefaults[0]);
    for (std::size_t i = 0; i < setting::kAll.size(); ++i)
        EXPECT_EQ(setting::kAll[i], kDefaults[i].name) << i;
}

TEST(SettingsTest, StoredValuesWinOverDefaults) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    SetBool("UnlimitedUploadRate", false);
    SetInt("MaxUploadRate", 55);
    SetInt("Port", 7000);
    SetString("ForcedIP", "10.0.0.1");
    // The path mixes non-ASCII UTF-8 bytes, double quotes and backslashes. The file format must
    // escape these and the loader must restore them.
    SetString("DefaultSaveDir", "/home/usu\xC3\xA1rio/\"descargas\"\\x/");
    SetBool("ShowBandwidthMonitor", false);
    const std::string text = ReadStore();

    ResetSettingsForTesting();
    RegisterAllSettings();
    EXPECT_FALSE(GetBool("UnlimitedUploadRate"));
    EXPECT_EQ(GetInt("MaxUploadRate"), 55);
    EXPECT_EQ(GetInt("Port"), 7000);
    EXPECT_EQ(GetString("ForcedIP"), "10.0.0.1");
    EXPECT_EQ(GetString("DefaultSaveDir"), "/home/usu\xC3\xA1rio/\"descargas\"\\x/");
    EXPECT_FALSE(GetBool("ShowBandwidthMonitor"));
    EXPECT_EQ(ReadStore(), text);
    // In the file, each double quote gets a backslash before it and each backslash is doubled. The
    // UTF-8 bytes pass through as they are.
    EXPECT_NE(text.find("\"DefaultSaveDir\"=\"/home/usu\xC3\xA1rio/\\\"descargas\\\"\\\\x/\""),
              std::string::npos)
        << text;
}

TEST(SettingsTest, BooleanTextRules) {
    // Each case seeds a single AskToSave line, and the default is true. Text equal to true,
    // ignoring case, reads as true. Any other string that fits 32 bytes with its NUL reads as
    // false and is kept as written. An expandable string ending in a NUL also counts as text.
    // Every other form falls back to the default, and rewritten marks the cases where registration
    // replaces the line.
    const struct {
        const char* name;
        std::string stored;  // the right-hand side of the value line
        bool expected;
        bool rewritten;
    } cases[] = {
        {"all capitals", "\"TRUE\"", true, false},
        {"capital first letter", "\"True\"", true, false},
        {"mixed", "\"tRuE\"", true, false},
        {"false", "\"false\"", false, false},
        {"yes", "\"yes\"", false, false},
        {"one", "\"1\"", false, false},
        {"empty", "\"\"", false, false},
        {"true with a space", "\"true \"", false, false},
        {"31 bytes fit the 32-byte buffer", "\"" + std::string(31, 't') + "\"", false, false},
        {"32 bytes do not", "\"" + std::string(32, 't') + "\"", true, true},
        {"a dword", "dword:00000000", true, true},
        {"binary", "hex:74,72,75,65,00", true, true},
        {"expandable text", "hex(2):74,00,72,00,75,00,65,00,00,00", true, false},
        {"expandable text without NUL", "hex(2):66,00,61,00", true, true},
        {"deleted", "-", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSettingsHome home;
        const std::string before = kHeader + "\"AskToSave\"=" + c.stored + "\n";
        WriteStore(before);
        RegisterBool("AskToSave", true);
        EXPECT_EQ(GetBool("AskToSave"), c.expected);
        // A replaced line must become a plain String holding "true", whatever type it had before.
        if (c.rewritten) {
            const RegFile file = LoadStore();
            const RegValue* value = file.Find("AskToSave");
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->type, RegValue::Type::String);
            EXPECT_EQ(value->text, "true");
        } else {
            // Values read as text, whether they mean true or false, leave the file exactly as
            // seeded.
            EXPECT_EQ(ReadStore(), before);
        }
    }
}

TEST(SettingsTest, IntegersAreClampedAtRegistrationOnly) {
    // stored is the raw dword put in the file, and expected is the getter's value after clamping
    // to the range. For example, 2 with minimum 4 gives 4, 20000 with maximum 9999 gives 9999, and
    // 6882 lies in range and passes through.
    const struct {
        const char* name;
        int32_t defaultValue, minimum, maximum;
        uint32_t stored;
        int32_t expected;
    } cases[] = {
        {"MaxUploads", 4, 4, 9999, 2, 4},
        {"MaxConnections", 50, 25, 9999, 10, 25},
        {"MaxUploadRate", 10, 1, 9999, 0, 1},
        {"MaxUploadRate", 10, 1, 9999, 20000, 9999},
        {"WindowPosX", 0, 0, 65535, 0xFFFFFFF8u, 65535},  // -8 compares as a large number
        {"DownloadAlgorithm", 0, 0, 2, 3, 2},
        {"Port", 6881, 0, 65535, 6882, 6882},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        ScopedSettingsHome home;
        char line[64];
        // %08x writes the dword in the store's own eight-digit form. For example, 10 becomes
        // 0000000a.
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", c.name, c.stored);
        const std::string before = kHeader + line;
        WriteStore(before);
        RegisterInt(c.name, c.defaultValue, c.minimum, c.maximum);
        EXPECT_EQ(GetInt(c.name), c.expected);
        EXPECT_EQ(ReadStore(), before) << "the file keeps what it holds";
        // A later setter is not clamped.
        SetInt(c.name, c.maximum + 1);
        // The cache takes the setter's value as given, here one past the maximum.
        EXPECT_EQ(GetInt(c.name), c.maximum + 1);
        // maximum + 1 is at most 65536 here, so it never overflows int32_t before the cast to the
        // stored uint32_t.
        EXPECT_EQ(LoadStore().Find(c.name)->dword, static_cast<uint32_t>(c.maximum + 1));
    }
}

TEST(SettingsTest, IntegersOfAnotherTypeTakeTheDefaultUnclamped) {
    for (const std::string stored :
         {"\"5\"", "hex:05,00,00,00", "dword:", "dword:123456789", "dword:xyz", "-"}) {
        SCOPED_TRACE(stored);
        ScopedSettingsHome home;
        WriteStore(kHeader + "\"MaxUploads\"=" + stored + "\n");
        RegisterInt("MaxUploads", 2, 4, 9999);  // a default below the minimum stays as given
        EXPECT_EQ(GetInt("MaxUploads"), 2);
        const RegFile file = LoadStore();
        const RegValue* value = file.Find("MaxUploads");
        ASSERT_NE(value, nullptr);
        // Registration replaces the unusable value with a Dword holding the default, so the next
        // start finds a valid value.
        EXPECT_EQ(value->type, RegValue::Type::Dword);
        EXPECT_EQ(value->dword, 2u);
    }
    // Short hexadecimal forms and the little-endian hex(4) form are dwords too.
    ScopedSettingsHome home;
    // dword:50 has only two digits yet reads as 0x50. hex(4) lists the four bytes lowest first, so
    // 20,00,00,00 is 0x20.
    WriteStore(kHeader + "\"Port\"=dword:50\n\"MaxUploadRate\"=hex(4):20,00,00,00\n");
    RegisterInt("Port", 6881, 0, 65535);
    RegisterInt("MaxUploadRate", 10, 1, 9999);
    EXPECT_EQ(GetInt("Port"), 0x50);
    EXPECT_EQ(GetInt("MaxUploadRate"), 0x20);
}

TEST(SettingsTest, TextLimitsCountBytesWithTheNul) {
    const std::string enye = "\xC3\xB1";
    std::string utf8Fits;
    for (int i = 0; i < 127; ++i)
        utf8Fits += enye;                       // 254 bytes + NUL
    std::string utf8TooLong = utf8Fits + enye;  // 256 bytes + NUL
    // accepted means registration keeps the stored text. A text is kept only if its bytes plus the
    // NUL fit in 256, so 255 bytes pass and 256 do not. Bytes are counted, not characters: 127
    // two-byte characters pass, 128 do not.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"255 bytes", std::string(255, 'a'), true},
        {"256 bytes", std::string(256, 'a'), false},
        {"1000 bytes", std::string(1000, 'a'), false},
        {"254 bytes of UTF-8", utf8Fits, true},
        {"256 bytes of UTF-8", utf8TooLong, false},
        {"quotes and backslashes", "C:\\a \"b\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSettingsHome home;
        // The store then holds a header and no values, so the only HistoryDir value is the one the
        // setter writes.
        WriteStore(kHeader);
        SetString("HistoryDir", c.text);  // written by a setter: any length
        // Registration comes after the setter, so it reads back the long text and applies the
        // limit. A rejected text gives way to the default in both the cache and the file.
        RegisterString("HistoryDir", "default");
        EXPECT_EQ(GetString("HistoryDir"), c.accepted ? c.text : "default");
        EXPECT_EQ(LoadStore().Find("HistoryDir")->text, c.accepted ? c.text : "default");
    }
}

TEST(SettingsTest, TextsWithLineBreaksSurviveTheFile) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    // The text holds LF, CRLF, a multibyte character, a quote and a backslash. A reload must
    // return it unchanged even though the file is line based.
    const std::string odd = "line one\nline two\r\n\xE2\x82\xAC \"q\" \\";
    SetString("AutoLoadDir", odd);
    EXPECT_EQ(GetString("AutoLoadDir"), odd);
    ResetSettingsForTesting();
    RegisterAllSettings();
    EXPECT_EQ(GetString("AutoLoadDir"), odd);
    // The odd value must not disturb the reading of any other setting.
    ExpectCompleteStore();
}

TEST(SettingsTest, NamesMatchWithoutRegardToCaseAndTheFirstEntryWins) {
    ScopedSettingsHome home;
    // Two entries whose names differ only in case; the first of them, 0x50, is the one that must
    // be read.
    WriteStore(kHeader + "\"PORT\"=dword:00000050\n\"port\"=dword:00000051\n");
    RegisterAllSettings();
    EXPECT_EQ(GetInt("Port"), 0x50);
    EXPECT_EQ(GetInt("port"), 0x50);
    EXPECT_EQ(GetInt("pOrT"), 0x50);
    // Getters ignore case too, so a lower-case name finds AskToSave with its default true.
    EXPECT_TRUE(GetBool("asktosave"));

    RegisterInt("port", 3, 0, 2);  // a second entry of the same name: never found
    EXPECT_EQ(GetInt("Port"), 0x50);
    // The setter finds the cached entry regardless of case, and the file ends up with a single
    // value of the name.
    SetInt("PORT", 7);
    EXPECT_EQ(GetInt("port"), 7);
    const RegFile file = LoadStore();
    EXPECT_EQ(file.Find("Port")->dword, 7u);
    int ports = 0;
    for (const auto& value : file.Values())
        ports += EqualsIgnoreCase(value.first, "port") ? 1 : 0;
    EXPECT_EQ(ports, 1) << "the setter leaves one value of the name";
}

TEST(SettingsTest, UnknownNames) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    // Unknown names read as zero, false and empty, with no error.
    EXPECT_EQ(GetInt("NoSuchSetting"), 0);
    EXPECT_FALSE(GetBool("NoSuchSetting"));
    EXPECT_EQ(GetString("NoSuchSetting"), "");
    SetInt("NoSuchSetting", 42);
    SetString("NoSuchText", "x");
    EXPECT_EQ(GetInt("NoSuchSetting"), 0) << "a setter never adds to the cache";
    EXPECT_EQ(GetString("NoSuchText"), "");
    const RegFile file = LoadStore();
    ASSERT_NE(file.Find("NoSuchSetting"), nullptr) << "but it writes the file";
    EXPECT_EQ(file.Find("NoSuchSetting")->dword, 42u);
    EXPECT_EQ(file.Find("NoSuchText")->text, "x");
}

TEST(SettingsTest, SettersWriteFileAndCacheTogether) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    SetBool("ForceIP", true);
    SetString("ForcedIP", "192.168.1.9");
    // A negative int is stored as its two's complement dword: -5 becomes 0xFFFFFFFB.
    SetInt("WindowPosW", -5);
    EXPECT_TRUE(GetBool("ForceIP"));
    EXPECT_EQ(GetString("ForcedIP"), "192.168.1.9");
    EXPECT_EQ(GetInt("WindowPosW"), -5);
    const RegFile file = LoadStore();
    EXPECT_EQ(file.Find("ForceIP")->text, "true");
    EXPECT_EQ(file.Find("ForcedIP")->text, "192.168.1.9");
    EXPECT_EQ(file.Find("WindowPosW")->dword, 0xFFFFFFFBu);
    // The order of the file stays the registration order.
    ASSERT_EQ(file.Values().size(), 27u);
    for (std::size_t i = 0; i < 27; ++i)
        EXPECT_EQ(file.Values()[i].first, kDefaults[i].name);
}

TEST(SettingsTest, WritesAreAtomicAndPrivate) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    // Twenty writes in a row give any temporary file left over from a replacement a chance to show
    // up in the folder.
    for (int i = 0; i < 20; ++i)
        SetInt("Port", 7000 + i);
    const fs::path folder = fs::path(SettingsFilePath()).parent_path();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Zelvora.reg"}) << "no temporary file is left";
    struct stat st {};
    ASSERT_EQ(::stat(SettingsFilePath().c_str(), &st), 0);
    // After masking to the permission bits, only the owner may read or write the store.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file keeps the last of the twenty writes, 7000 + 19.
    EXPECT_EQ(LoadStore().Find("Port")->dword, 7019u);
}

TEST(SettingsTest, DamagedFilesReadAsAbsentValues) {
    // Builds a UTF-16 little-endian file: a byte order mark, then each byte of a valid store
    // followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (const char c : kHeader + "\"Port\"=dword:00000050\r\n\"ForcedIP\"=\"1.2.3.4\"\r\n") {
        utf16 += c;
        utf16 += '\0';
    }
    std::string junk;
    for (int i = 0; i < 5000; ++i) {
        // (i * 7919) % 256 gives varied bytes that are the same on every run, so any failure
        // repeats.
        const char c = static_cast<char>((i * 7919) % 256);
        if (c != '[')
            junk += c;  // a "[" at a line start would open another key
    }

    // port and forcedIp are what the getters must return; 6881 and the empty string are the
    // defaults, meaning the value was treated as absent. Values count only under the right key
    // header. A malformed or over-long line loses only its own value, and the lines after it are
    // still read.
    const struct {
        const char* name;
        std::string contents;
        int32_t port;
        std::string forcedIp;
    } cases[] = {
        {"empty file", "", 6881, ""},
        {"no key header", "\"Port\"=dword:00000050\n\"ForcedIP\"=\"1.2.3.4\"\n", 6881, ""},
        {"another key",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n"
         "\"Port\"=dword:00000050\n",
         6881, ""},
        {"values after another key",
         kHeader + "\"Port\"=dword:00000050\n[HKEY_CURRENT_USER\\Software\\Other]\n"
                   "\"ForcedIP\"=\"1.2.3.4\"\n",
         0x50, ""},
        {"binary junk", junk, 6881, ""},
        {"junk after the header", kHeader + junk + "\n\"Port\"=dword:00000050\n", 0x50, ""},
        {"over-long line",
         kHeader + "\"ForcedIP\"=\"" + std::string(200000, 'x') + "\"\n\"Port\"=dword:00000050\n",
         0x50, ""},
        {"unterminated quote", kHeader + "\"ForcedIP\"=\"1.2.3.4\n\"Port\"=dword:00000050\n", 0x50,
         ""},
        {"text after the quote", kHeader + "\"ForcedIP\"=\"1.2.3.4\" x\n", 6881, ""},
        {"unterminated name", kHeader + "\"ForcedIP=\"1.2.3.4\"\n", 6881, ""},
        {"missing equals sign", kHeader + "\"ForcedIP\" \"1.2.3.4\"\n", 6881, ""},
        {"NUL bytes in a line", kHeader + std::string("\"Forced\0IP\"=\"1.2\0.3.4\"\n", 22), 6881,
         ""},
        {"CRLF line ends",
         "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_CURRENT_USER\\Software\\Olvendi\\Zelvora]\r\n"
         "\"Port\"=dword:00000050\r\n\"ForcedIP\"=\"1.2.3.4\"\r\n",
         0x50, "1.2.3.4"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + kHeader + "\"ForcedIP\"=\"1.2.3.4\"\n", 6881,
         "1.2.3.4"},
        {"UTF-16 as regedit exports", utf16, 0x50, "1.2.3.4"},
        {"comments, blanks and spaces", kHeader + "; a comment\n\n  \"Port\" = dword:00000050  \n",
         0x50, ""},
        {"lower-case key header",
         "Windows Registry Editor Version 5.00\n\n[hkey_current_user\\software\\olvendi\\zelvora]\n"
         "\"Port\"=dword:00000050\n",
         0x50, ""},
        {"expandable text in hex with continuation lines",
         kHeader + "\"ForcedIP\"=hex(2):31,00,2e,00,32,00,\\\n  2e,00,33,00,2e,00,34,00,00,00\n",
         6881, "1.2.3.4"},
        {"bad hex", kHeader + "\"ForcedIP\"=hex(2):3g,00\n", 6881, ""},
        {"odd hex byte count", kHeader + "\"ForcedIP\"=hex(2):31,00,00\n", 6881, ""},
        {"a key header only", kHeader, 6881, ""},
        {"no final line end", kHeader + "\"Port\"=dword:00000050", 0x50, ""},
        {"continuation at the end", kHeader + "\"ForcedIP\"=hex(2):31,00,\\", 6881, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSettingsHome home;
        WriteStore(c.contents);
        RegisterAllSettings();
        EXPECT_EQ(GetInt("Port"), c.port);
        EXPECT_EQ(GetString("ForcedIP"), c.forcedIp);
        // No case gives MaxConnections a value, so it must keep its default 50 in every case.
        EXPECT_EQ(GetInt("MaxConnections"), 50);
        // Whatever was there, the file now holds a readable value for every setting, and the
        // next start reads the same and rewrites nothing.
        ExpectCompleteStore();
        const std::string after = ReadStore();
        ResetSettingsForTesting();
        RegisterAllSettings();
        EXPECT_EQ(GetInt("Port"), c.port);
        EXPECT_EQ(GetString("ForcedIP"), c.forcedIp);
        EXPECT_EQ(ReadStore(), after);
    }
}

TEST(SettingsTest, FileTooLargeReadsAsEmpty) {
    ScopedSettingsHome home;
    std::string big = kHeader + "\"Port\"=dword:00000050\n";
    // Padding with kMaxFileSize comment characters pushes the file over the size limit even though
    // its first value is valid, so the whole file must be ignored.
    big += std::string(RegFile::kMaxFileSize, ';');
    WriteStore(big);
    RegisterAllSettings();
    EXPECT_EQ(GetInt("Port"), 6881);
    // The oversized file is still replaced by a store with every registered value.
    ExpectCompleteStore();
}

TEST(SettingsTest, AStoreThatCannotBeWrittenLeavesTheCacheWorking) {
    // The folder cannot be made (a file stands where it should be): reads fail, every setting
    // takes its default, writes fail silently and the cache carries the values.
    TempDir dir("zelvora-blocked");
    dir.WriteFile("config", "not a folder");
    // XDG_CONFIG_HOME points at a regular file, so the settings folder cannot be created under it.
    ScopedEnv env("XDG_CONFIG_HOME", dir.Join("config"));
    // The cache is emptied before registering, and again at the end so the values set here do not
    // reach later tests.
    ResetSettingsForTesting();
    RegisterAllSettings();
    ExpectDefaults();
    SetInt("Port", 9000);
    SetString("ForcedIP", "5.6.7.8");
    SetBool("ForceIP", true);
    EXPECT_EQ(GetInt("Port"), 9000);
    EXPECT_EQ(GetString("ForcedIP"), "5.6.7.8");
    EXPECT_TRUE(GetBool("ForceIP"));
    ResetSettingsForTesting();
}

TEST(SettingsTest, AStoreThatIsAFolderIsNeitherReadNorReplaced) {
    ScopedSettingsHome home;
    // create_directories on the file's own path puts a folder where the store should be.
    fs::create_directories(SettingsFilePath());
    RegisterAllSettings();
    ExpectDefaults();
    SetInt("Port", 9001);
    EXPECT_EQ(GetInt("Port"), 9001);
    // The setter must not remove the folder to write its file; the new value lives only in the
    // cache.
    EXPECT_TRUE(fs::is_directory(SettingsFilePath()));
}

TEST(SettingsTest, FilePathFollowsXdgConfigHome) {
    // HOME is fixed so that the fallback path is known in advance.
    ScopedEnv home("HOME", "/home/someone");
    {
        // A trailing slash does not double the separator.
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg/");
        EXPECT_EQ(SettingsFilePath(), "/cfg/Olvendi/Zelvora.reg");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/path");
        EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/Olvendi/Zelvora.reg");
    }
    {
        // An empty value is treated as unset.
        ScopedEnv config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/Olvendi/Zelvora.reg");
    }
}

TEST(SettingsTest, OverridesChangeTheCacheOnly) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    const std::string before = ReadStore();
    OverrideSettingForRun("Port", 12345);
    OverrideSettingForRun("ForcedIP", "9.9.9.9");
    // Override names ignore case, and an int of 1 then reads as true through GetBool.
    OverrideSettingForRun("forceip", 1);
    // A name that was never registered still gets a cache entry, unlike with the setters.
    OverrideSettingForRun("CliOnly", 3);
    EXPECT_EQ(GetInt("Port"), 12345);
    EXPECT_EQ(GetString("ForcedIP"), "9.9.9.9");
    EXPECT_TRUE(GetBool("ForceIP"));
    EXPECT_EQ(GetInt("CliOnly"), 3);
    EXPECT_EQ(ReadStore(), before);

    // Given before registration, an override still rules: it is the first entry of its name.
    ResetSettingsForTesting();
    // The override creates the cache entry before registration does. Since the first entry of a
    // name wins, the later registration cannot replace it.
    OverrideSettingForRun("Port", 23456);
    RegisterAllSettings();
    EXPECT_EQ(GetInt("Port"), 23456);
    // Registration still writes the default to the file; only the cache holds the override.
    EXPECT_EQ(LoadStore().Find("Port")->dword, 6881u);
}

TEST(SettingsTest, ResetEmptiesTheCache) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    EXPECT_EQ(GetInt("Port"), 6881);
    ResetSettingsForTesting();
    // After the reset no setting is known, so the getters give the unknown-name results 0 and
    // false.
    EXPECT_EQ(GetInt("Port"), 0);
    EXPECT_FALSE(GetBool("AskToSave"));
}

TEST(SettingsTest, GettersAreSafeWhileTheUserInterfaceWrites) {
    ScopedSettingsHome home;
    RegisterAllSettings();
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // Three readers poll while the main thread writes. Every value they see must be the default or
    // one the writer set, never a mixed or torn string.
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::string ip = GetString("ForcedIP");
                // The empty default is allowed; any other text must carry the writer's prefix.
                if (!ip.empty() && ip.rfind("10.0.0.", 0) != 0)
                    bad++;
                const int32_t port = GetInt("Port");
                // The range covers the default 6881 and every value 6881 + i that the writer sets.
                if (port < 6881 || port > 6881 + 50)
                    bad++;
                (void)GetBool("ForceIP");
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        SetString("ForcedIP", "10.0.0." + std::to_string(i));
        SetInt("Port", 6881 + i);
        SetBool("ForceIP", i % 2 == 0);
    }
    // The readers stop only after all 50 rounds of writes are done.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zelvora
