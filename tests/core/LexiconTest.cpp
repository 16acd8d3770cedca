/*
 * Tests Lexicon, which parses bencoded input into a flat list of entries keyed by dotted paths.
 * Dictionary keys join with dots, list items take their index, and each list adds a count entry
 * after its items. The tests compare that list with expected rows, then check the typed getters
 * and first-match lookup. They also cover the SHA-1 of the raw info dictionary, faults reported as
 * a "failure reason" entry, limits on nesting depth and total key size, registry tracking of
 * entries, and moves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/AllocationRegistry.h"
#include "core/Lexicon.h"
#include "core/Sha1.h"
#include "support/MetainfoWriter.h"

namespace zelvora {
namespace {

using test::BencodeString;

// One entry as the tests compare it: key path, value text (up to its first NUL), length.
struct Row {
    std::string key;
    std::string text;
    int32_t length;
    bool operator==(const Row& other) const {
        return key == other.key && text == other.text && length == other.length;
    }
};

// gtest finds PrintTo by argument-dependent lookup and uses it to show rows in failure messages.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{\"" << row.key << "\", \"" << row.text << "\", " << row.length << "}";
}

// Text stops at the value's first NUL while length is its stored size, so a row captures both.
std::vector<Row> Rows(const Lexicon& lexicon) {
    std::vector<Row> rows;
    for (const auto& entry : lexicon.Entries()) {
        rows.push_back(Row{entry->key, std::string(entry->Text()), entry->length});
    }
    return rows;
}

// A fresh Lexicon for each input, so entries from one case never carry into the next.
std::vector<Row> Read(const std::string& input) {
    Lexicon lexicon;
    lexicon.Parse(input);
    return Rows(lexicon);
}

// The message every parse fault produces, carrying the offset of the offending byte.
std::string Failure(std::size_t at) {
    return "Corrupted Data: Unexpected Token at byte " + std::to_string(at);
}

Row FailureRow(std::size_t at) {
    // The failure entry reports length 256 whatever the message's size.
    return Row{"failure reason", Failure(at), 256};
}

struct Case {
    const char* name;
    std::string input;
    std::vector<Row> rows;
};

TEST(LexiconTest, DocumentedExamplesAndEdgeCases) {
    // Twenty bytes, so 'pieces20:' in the input declares exactly this length.
    const std::string pieces(20, 'P');
    // An integer's length is the number of characters between 'i' and 'e' plus one: "i007e" gives
    // 4 and an empty "ie" gives 1. Byte strings keep their declared length, and count entries take
    // their digit text's length. A byte string at the top level makes no entry, an empty
    // dictionary makes none, and bytes after the first complete value are ignored. A fault adds
    // its row and stops parsing, and every open list still counts the failed item: in
    // "d1:lli1exee" the 'x' at byte 8 makes l.count 2. Input that simply ends adds no failure row.
    const Case cases[] = {
        {"metainfo example",
         "d8:announce30:http://127.0.0.1:6969/announce4:infod5:filesld6:lengthi5e4:pathl1:a1:beee"
         "4:name1:x12:piece lengthi16384e6:pieces20:" +
             pieces + "ee",
         {{"announce", "http://127.0.0.1:6969/announce", 30},
          {"info.files.0.length", "5", 2},
          {"info.files.0.path.0", "a", 1},
          {"info.files.0.path.1", "b", 1},
          {"info.files.0.path.count", "2", 1},
          {"info.files.count", "1", 1},
          {"info.name", "x", 1},
          {"info.piece length", "16384", 6},
          {"info.pieces", pieces, 20}}},
        {"tracker reply example",
         "d8:intervali1800e5:peersld2:ip9:127.0.0.17:peer id20:ABCDEFGHIJKLMNOPQRST4:porti6881eeee",
         {{"interval", "1800", 5},
          {"peers.0.ip", "127.0.0.1", 9},
          {"peers.0.peer id", "ABCDEFGHIJKLMNOPQRST", 20},
          {"peers.0.port", "6881", 5},
          {"peers.count", "1", 1}}},
        {"empty list under a prefix", "d1:pd1:klee1:zi1ee", {{"p.k.count", "0", 1}, {"z", "1", 2}}},
        {"empty dictionary", "de", {}},
        {"empty dictionary as a value", "d1:ade1:bi2ee", {{"b", "2", 2}}},
        {"list in a list", "ll1:aee", {{"0.0", "a", 1}, {"0.count", "1", 1}, {"count", "1", 1}}},
        {"top-level list", "li1ei2ee", {{"0", "1", 2}, {"1", "2", 2}, {"count", "2", 1}}},
        {"top-level empty list", "le", {{"count", "0", 1}}},
        {"top-level byte string", "3:abc", {}},
        {"top-level integer", "i5e", {{"", "5", 2}}},
        {"repeated key", "d1:ai1e1:ai2ee", {{"a", "1", 2}, {"a", "2", 2}}},
        {"negative integer", "d1:ai-42ee", {{"a", "-42", 4}}},
        {"zero", "d1:ai0ee", {{"a", "0", 2}}},
        {"leading zeros", "d1:ai007ee", {{"a", "7", 4}}},
        {"empty integer", "d1:aiee", {{"a", "0", 1}}},
        {"integers are kept in full", "d1:ai3000000000ee", {{"a", "3000000000", 11}}},
        {"unexpected byte", "x", {FailureRow(0)}},
        {"empty input", "", {FailureRow(0)}},
        {"bytes after the value", "d1:ai1ee trailing junk", {{"a", "1", 2}}},
        {"fault inside a list: the item counts",
         "d1:lli1exee",
         {{"l.0", "1", 2}, FailureRow(8), {"l.count", "2", 1}}},
        {"fault in a nested list: every enclosing list counts",
         "lli1e?ee",
         {{"0.0", "1", 2}, FailureRow(5), {"0.count", "2", 1}, {"count", "1", 1}}},
        {"input ends inside a dictionary", "d1:ai1e1:bd1:ci2e", {{"a", "1", 2}, {"b.c", "2", 2}}},
        {"input ends inside a list", "d1:ll1:x", {{"l.0", "x", 1}, {"l.count", "1", 1}}},
        {"input ends inside an integer", "d1:ai12", {{"a", "12", 3}}},
        {"key without a value", "d1:ai1e1:be", {{"a", "1", 2}}},
        {"string past the end of the input", "d1:a10:abc", {FailureRow(4)}},
        {"string length without a colon", "d1:a123", {FailureRow(4)}},
        {"huge declared length", "d1:a99999999999999999999999999:abce", {FailureRow(4)}},
        {"length near 2^32", "d1:a4294967296:abce", {FailureRow(4)}},
        {"key cut at a NUL byte", std::string("d3:k\0zi1ee", 10), {{"k", "1", 2}}},
        {"integer where a key belongs", "di1ei2ee", {{"", "1", 2}, {"", "2", 2}}},
        {"list value", "d1:bl1:x1:yee", {{"b.0", "x", 1}, {"b.1", "y", 1}, {"b.count", "2", 1}}},
        {"unexpected byte at top of a dictionary value", "d1:a:e", {FailureRow(4)}},
    };
    // SCOPED_TRACE labels any mismatch with its case name, since all cases share the one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.input), c.rows);
    }
}

// Parsing stops at the 'x' at byte 4, and the list's count of 2 includes the faulty item. The
// failure value occupies 256 bytes, so GetBytes succeeds with a 256-byte buffer and fails with
// 255.
TEST(LexiconTest, FailureReasonIsA256ByteValue) {
    Lexicon lexicon;
    lexicon.Parse("li1ex");
    const KV* failure = lexicon.Find("failure reason");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->length, 256);
    EXPECT_EQ(failure->Text(), "Corrupted Data: Unexpected Token at byte 4");
    EXPECT_EQ(lexicon.GetString("failure reason"), "Corrupted Data: Unexpected Token at byte 4");
    uint8_t buffer[256];
    EXPECT_TRUE(lexicon.GetBytes("failure reason", buffer, sizeof buffer));
    uint8_t small[255];
    EXPECT_FALSE(lexicon.GetBytes("failure reason", small, sizeof small));
    EXPECT_EQ(lexicon.GetInt("count"), 2);
    EXPECT_EQ(lexicon.GetInt("anything else"), 0);
}

// GetInt keeps the low 32 bits: 3000000000 - 2^32 = -1294967296, 5368709120 mod 2^32 = 1073741824,
// and -2147483649 wraps to 2147483647. Leading whitespace and a '+' are skipped, reading stops at
// the first non-digit, and text with no digits or a missing key gives 0. GetInt64 reads the same
// way without the wrap.
TEST(LexiconTest, GetIntReadsTextAsAtoiDoesWith32BitWrapping) {
    Lexicon lexicon;
    lexicon.Parse(
        "d"
        "3:big"
        "i3000000000e"
        "4:five"
        "i5368709120e"
        "3:neg"
        "i-2147483649e"
        "4:port"
        "4:6881"
        "5:space"
        "6: \t+12x"
        "5:minus"
        "3:-7a"
        "4:none"
        "3:abc"
        "4:huge"
        "i99999999999999999999e"
        "e");
    struct IntCase {
        const char* key;
        int32_t asInt;
        int64_t asInt64;
    };
    const IntCase cases[] = {
        {"big", -1294967296, 3000000000LL},
        {"five", 1073741824, 5368709120LL},  // 5 GiB: the 32-bit reading is its low half
        {"neg", 2147483647, -2147483649LL},
        {"port", 6881, 6881},
        {"space", 12, 12},
        {"minus", -7, -7},
        {"none", 0, 0},
        {"missing", 0, 0},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(lexicon.GetInt(c.key), c.asInt);
        EXPECT_EQ(lexicon.GetInt64(c.key), c.asInt64);
    }
    // Wrapping accumulation: no undefined behaviour, some value.
    (void)lexicon.GetInt("huge");
    (void)lexicon.GetInt64("huge");
    // An integer reads as text too.
    EXPECT_EQ(lexicon.GetString("big"), "3000000000");
}

// The value holds NUL bytes. GetString stops at the first NUL, while GetBytes copies exactly the
// five declared bytes and leaves the sixth buffer byte as it was.
TEST(LexiconTest, GetStringStopsAtNulAndGetBytesCopiesEveryDeclaredByte) {
    Lexicon lexicon;
    lexicon.Parse(std::string("d1:a5:x\0y\0ze", 13));
    EXPECT_EQ(lexicon.GetString("a"), "x");
    uint8_t buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_TRUE(lexicon.GetBytes("a", buffer, 5));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), std::string("x\0y\0z#", 6));
    EXPECT_EQ(lexicon.Find("a")->Bytes(), std::string_view("x\0y\0z", 5));
}

// GetBytes checks that the value fits before copying, so a buffer that is too small keeps its '#'
// fill.
TEST(LexiconTest, GetBytesFailsWithoutCopyingWhenTheValueIsLonger) {
    Lexicon lexicon;
    lexicon.Parse("d6:pieces20:AAAAAAAAAAAAAAAAAAAAe");
    uint8_t buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_FALSE(lexicon.GetBytes("pieces", buffer, 19));
    EXPECT_EQ(buffer[0], '#');
    EXPECT_TRUE(lexicon.GetBytes("pieces", buffer, 20));
    EXPECT_EQ(buffer[19], 'A');
    // A missing key copies nothing and is no error.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(lexicon.GetBytes("missing", buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], '#');
    // An integer's length counts its characters: "i007e" has length 4 and reads as "7".
    Lexicon numbers;
    numbers.Parse("d1:ai007ee");
    // The integer's four bytes are '7' followed by zero bytes up to its length.
    uint8_t digits[4] = {9, 9, 9, 9};
    ASSERT_TRUE(numbers.GetBytes("a", digits, 4));
    EXPECT_EQ(digits[0], '7');
    EXPECT_EQ(digits[1], 0);
    EXPECT_EQ(digits[3], 0);
}

TEST(LexiconTest, FirstEntryOfAKeyPathWins) {
    Lexicon lexicon;
    // Each duplicate key gets its own entry (three here), but lookups return the earliest. The
    // second Parse adds two more, for five in all.
    lexicon.Parse("d1:a1:x1:bi1e1:a1:ye");
    EXPECT_EQ(lexicon.GetString("a"), "x");
    // A second Parse appends; the earlier entries still win.
    lexicon.Parse("d1:a1:z1:ci3ee");
    EXPECT_EQ(lexicon.GetString("a"), "x");
    EXPECT_EQ(lexicon.GetInt("c"), 3);
    EXPECT_EQ(lexicon.Entries().size(), 5u);
    EXPECT_TRUE(lexicon.Has("b"));
    EXPECT_FALSE(lexicon.Has("B"));  // exact and case-sensitive
    EXPECT_FALSE(lexicon.Has("a "));
}

// GetInfoHash is the SHA-1 of the exact input bytes of a dictionary under an "info" key at any
// depth, including inside lists. With several such dictionaries, the one that ends last wins. One
// cut short by the end of the input or by a fault is hashed up to and including the byte where
// parsing stopped.
TEST(LexiconTest, InfoHashIsTheDigestOfTheRawInfoDictionary) {
    test::Metainfo metainfo;
    metainfo.name = "x";
    metainfo.singleFile = false;
    metainfo.files = {{{"a", "b"}, "hello", std::nullopt}};
    const std::string torrent = test::MetainfoWriter::Build(metainfo);
    Lexicon lexicon;
    lexicon.Parse(torrent);
    EXPECT_EQ(lexicon.GetInfoHash(), test::MetainfoWriter::InfoHashOf(metainfo));
    EXPECT_TRUE(lexicon.GetString("failure reason").empty());

    const std::string info = "d1:ai1ee";
    const Sha1Hash infoDigest = Sha1Of(info.data(), info.size());
    struct HashCase {
        const char* name;
        std::string input;
        std::string hashed;
    };
    const HashCase cases[] = {
        {"nested under another dictionary", "d1:xd4:info" + info + "ee", info},
        {"the later of two", "d4:infod1:bi2ee1:yd4:info" + info + "ee", info},
        {"the enclosing one ends last", "d4:infod1:ad4:infod1:bi1eeee", "d1:ad4:infod1:bi1eeee"},
        {"cut short by the end of the input", "d4:infod1:ai1e", "d1:ai1e"},
        {"cut short by a fault", "d4:infod1:ai1e1:b?", "d1:ai1e1:b?"},
        {"inside a list", "d1:lld4:info" + info + "eee", info},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.name);
        Lexicon one;
        one.Parse(c.input);
        EXPECT_EQ(one.GetInfoHash(), Sha1Of(c.hashed.data(), c.hashed.size()));
    }
    // A list under "info" is not hashed; neither is a top-level dictionary.
    Lexicon none;
    none.Parse("d4:infoli1eee");
    // With no info dictionary the hash stays value-initialised.
    EXPECT_EQ(none.GetInfoHash(), InfoHash{});
    (void)infoDigest;
}

// 200000 openings go past Lexicon::kMaxDepth, so parsing must stop with a failure entry instead of
// nesting that deep. The entries made before the limit stay within kMaxDepth + 2.
TEST(LexiconTest, DeepNestingEndsWithAFailureNotAStackOverflow) {
    for (const char* open : {"l", "d1:a"}) {
        SCOPED_TRACE(open);
        std::string input;
        for (int i = 0; i < 200000; ++i)
            input += open;
        Lexicon lexicon;
        lexicon.Parse(input);
        EXPECT_FALSE(lexicon.GetString("failure reason").empty());
        EXPECT_LE(lexicon.Entries().size(), static_cast<std::size_t>(Lexicon::kMaxDepth) + 2);
    }
    // Nesting within the limit reads normally.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "l";
    deep += "i7e";
    for (int i = 0; i < 100; ++i)
        deep += "e";
    Lexicon lexicon;
    lexicon.Parse(deep);
    EXPECT_TRUE(lexicon.GetString("failure reason").empty());
    std::string key;  // the top-level list adds no prefix; each of the 99 inner ones adds "0."
    for (int i = 0; i < 99; ++i)
        key += "0.";
    key += "0";
    EXPECT_EQ(lexicon.GetInt(key), 7);
}

TEST(LexiconTest, LongKeyPathsRepeatedManyTimesHitTheBudget) {
    // 1000 nested dictionaries under 1000-byte keys, then many small values: every value would
    // carry a key path of a megabyte.
    std::string input;
    const std::string longKey(1000, 'k');
    for (int i = 0; i < 1000; ++i)
        input += "d" + BencodeString(longKey);
    input += "d";
    for (int i = 0; i < 100000; ++i)
        input += "1:ai0e";
    Lexicon lexicon;
    lexicon.Parse(input);
    // Parsing must give up once the total key-path size passes a budget. The check allows 64 key
    // bytes per input byte plus 4 MiB, far below the roughly 100 GB the full paths would take.
    EXPECT_FALSE(lexicon.GetString("failure reason").empty());
    std::size_t keyBytes = 0;
    for (const auto& entry : lexicon.Entries())
        keyBytes += entry->key.size();
    EXPECT_LT(keyBytes, 64 * input.size() + (4u << 20));
}

// Each entry takes one tracked KV and one tracked char buffer, so two entries make four records.
// Every one of these records names the Lexicon source file as its location.
TEST(LexiconTest, EntriesAndValuesAreTrackedAndReleased) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const int64_t before = registry.TotalBytes64();
    const std::size_t recordsBefore = registry.RecordCount();
    {
        Lexicon lexicon;
        lexicon.Parse("d1:a3:xyz1:bi12ee");
        EXPECT_EQ(registry.RecordCount(), recordsBefore + 4);
        // Value buffers hold length + 1 bytes: "xyz\0", and "12\0\0" for the integer, whose
        // length counts the characters between "i" and "e" plus one.
        EXPECT_EQ(registry.TotalBytes64(), before + 2 * static_cast<int64_t>(sizeof(KV)) + 4 + 4);
        int kvs = 0;
        int chars = 0;
        for (const AllocationRecord& record : registry.Snapshot()) {
            if (record.typeName == "KV")
                ++kvs;
            if (record.typeName == "char")
                ++chars;
            if (record.typeName == "KV" || record.typeName == "char") {
                EXPECT_EQ(record.where.rfind("Lexicon.cpp: Line ", 0), 0u) << record.where;
            }
        }
        EXPECT_GE(kvs, 2);
        EXPECT_GE(chars, 2);
    }
    // Destroying the Lexicon returns both the record count and the byte total exactly to their
    // start.
    EXPECT_EQ(registry.RecordCount(), recordsBefore);
    EXPECT_EQ(registry.TotalBytes64(), before);
}

// After a move, lookups still work on the object moved into. Move assignment drops the target's
// own entries, which is why 'x' is gone.
TEST(LexiconTest, MovedLexiconKeepsItsLookups) {
    Lexicon original;
    original.Parse("d4:name5:helloe");
    Lexicon moved = std::move(original);
    EXPECT_EQ(moved.GetString("name"), "hello");
    Lexicon assigned;
    assigned.Parse("d1:xi1ee");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.GetString("name"), "hello");
    EXPECT_FALSE(assigned.Has("x"));
}

// 20000 files, each of length 1 in one of ten folders, check that every file's length, path count
// and name can be looked up. The hash of this large info dictionary must still match the one the
// writer computes.
TEST(LexiconTest, LargeMetainfoReadsEveryFile) {
    std::vector<test::MetainfoFile> files;
    for (int i = 0; i < 20000; ++i) {
        files.push_back({{"dir" + std::to_string(i % 10), "file" + std::to_string(i)}, "", 1});
    }
    test::Metainfo metainfo;
    metainfo.singleFile = false;
    metainfo.files = files;
    metainfo.piecesOverride = std::string(20, 'p');
    const std::string torrent = test::MetainfoWriter::Build(metainfo);
    Lexicon lexicon;
    lexicon.Parse(torrent);
    ASSERT_EQ(lexicon.GetInt("info.files.count"), 20000);
    for (int i = 0; i < 20000; ++i) {
        const std::string prefix = "info.files." + std::to_string(i);
        ASSERT_EQ(lexicon.GetInt64(prefix + ".length"), 1);
        ASSERT_EQ(lexicon.GetInt(prefix + ".path.count"), 2);
        ASSERT_EQ(lexicon.GetString(prefix + ".path.1"), "file" + std::to_string(i));
    }
    EXPECT_EQ(lexicon.GetInfoHash(), test::MetainfoWriter::InfoHashOf(metainfo));
}

}  // namespace
}  // namespace zelvora
