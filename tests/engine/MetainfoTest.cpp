/*
 * Checks how zelvora::Metainfo reads a torrent dictionary: each test describes a torrent as a
 * test::Metainfo, serializes it with MetainfoWriter, parses it with a Lexicon and calls Read,
 * which returns an empty string on success or a reason. A table of refusals spoils one field of a
 * two-file baseline at a time and expects an exact reason, plus an object that holds no files,
 * pieces or hashes afterwards. Further tests check file offsets and piece hashes, the single-file
 * form, a dictionary read without the "info." prefix, and that a refusal clears an earlier
 * successful read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Lexicon.h"
#include "engine/Metainfo.h"
#include "support/MetainfoWriter.h"

namespace zelvora::test {
namespace {

// Two files, 100 and 200 bytes, in pieces of 64: five pieces.
test::Metainfo TwoFiles() {
    // 100 + 200 = 300 bytes in 64-byte pieces gives ceil(300 / 64) = 5 pieces; the last holds 300
    // - 4 * 64 = 44 bytes.
    test::Metainfo metainfo;
    metainfo.name = "set";
    metainfo.singleFile = false;
    metainfo.pieceLength = 64;
    metainfo.files = {{{"dir", "a.bin"}, std::string(100, 'a'), std::nullopt},
                      {{"b.bin"}, std::string(200, 'b'), std::nullopt}};
    return metainfo;
}

// The Lexicon's parse result is not checked here, because a parse failure reaches the caller
// through Read's reason, as ReaderFailureComesFirst shows.
std::string ReadFrom(const test::Metainfo& source, zelvora::Metainfo& info) {
    Lexicon lexicon;
    lexicon.Parse(MetainfoWriter::Build(source));
    return info.Read(lexicon);
}

// label names the generated test, spoil edits the baseline in place, and reason is compared as an
// exact string.
struct RefusalCase {
    const char* label;
    std::function<void(test::Metainfo&)> spoil;
    const char* reason;
};

class MetainfoRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MetainfoRefusalTest, NamesTheFirstFaultAndKeepsNothing) {
    test::Metainfo source = TwoFiles();
    GetParam().spoil(source);
    zelvora::Metainfo info;
    EXPECT_EQ(ReadFrom(source, info), GetParam().reason);
    // A refusal must leave the object empty, not partly filled from the keys read before the
    // fault.
    EXPECT_TRUE(info.GetFiles().empty());
    EXPECT_EQ(info.GetGeometry().PieceCount(), 0u);
    EXPECT_TRUE(info.GetPieceHash(0).empty());
}

// Replaces "a.bin" in the first file's path {"dir", "a.bin"}, so each name case hits a component
// that is not the first.
void SetComponent(test::Metainfo& m, std::string text) {
    m.files[0].path[1] = std::move(text);
}

// Five pieces need 5 * 20 = 100 bytes of hashes; 99 bytes and 120 bytes (six hashes) are both
// refused with this reason.
constexpr const char* kBadHashes =
    "el número de resúmenes de pieza no corresponde al tamaño de los datos";

// In the NUL case the component is "ok", NUL, "/x", five bytes, but the reason shows only 'ok', so
// the printed name stops at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, MetainfoRefusalTest,
    ::testing::Values(
        RefusalCase{"parent_component", [](test::Metainfo& m) { SetComponent(m, ".."); },
                    "el nombre '..' no es válido como nombre de archivo o carpeta"},
        RefusalCase{"empty_component", [](test::Metainfo& m) { SetComponent(m, ""); },
                    "el nombre '' no es válido como nombre de archivo o carpeta"},
        RefusalCase{"backslash", [](test::Metainfo& m) { SetComponent(m, "a\\b"); },
                    "el nombre 'a\\b' no es válido como nombre de archivo o carpeta"},
        RefusalCase{"nul_cuts_the_shown_name",
                    [](test::Metainfo& m) { SetComponent(m, std::string("ok\0/x", 5)); },
                    "el nombre 'ok' no es válido como nombre de archivo o carpeta"},
        RefusalCase{"name_before_everything_else",
                    [](test::Metainfo& m) {
                        // The name and the piece length are both bad; only the name is reported,
                        // so the name is checked first.
                        m.name = "a/b";
                        m.pieceLength = 0;
                    },
                    "el nombre 'a/b' no es válido como nombre de archivo o carpeta"},
        RefusalCase{"zero_piece_length", [](test::Metainfo& m) { m.pieceLength = 0; },
                    "la longitud de pieza no es válida"},
        RefusalCase{"piece_length_over_1_GiB",
                    [](test::Metainfo& m) { m.pieceLength = (int64_t{1} << 30) + 1; },
                    "la longitud de pieza no es válida"},
        RefusalCase{"file_without_path", [](test::Metainfo& m) { m.files[1].path.clear(); },
                    "el archivo 1 no tiene ruta"},
        RefusalCase{"negative_file_length", [](test::Metainfo& m) { m.files[1].length = -1; },
                    "el tamaño del archivo 1 no es válido"},
        RefusalCase{"total_beyond_64_bits",
                    [](test::Metainfo& m) {
                        // INT64_MAX plus the second file's 200 bytes cannot be summed in 64 bits;
                        // the fault is reported against file 1, the file whose length pushes the
                        // total over.
                        m.files[0].length = INT64_MAX;
                        // The hashes would mismatch too, yet the size reason is expected, so sizes
                        // are checked before hashes.
                        m.piecesOverride = std::string();
                    },
                    "el tamaño del archivo 1 no es válido"},
        RefusalCase{"negative_single_length",
                    [](test::Metainfo& m) {
                        // In the single-file form the reason carries no file index.
                        m.singleFile = true;
                        m.files.resize(1);
                        m.files[0].length = -5;
                        m.piecesOverride = std::string();
                    },
                    "el tamaño del archivo no es válido"},
        RefusalCase{"no_data",
                    [](test::Metainfo& m) {
                        // With both files empty the total is zero, which is refused before any
                        // hash check.
                        m.files[0].contents.clear();
                        m.files[1].contents.clear();
                    },
                    "el torrent no contiene datos"},
        RefusalCase{"hash_short_by_one_byte",
                    [](test::Metainfo& m) { m.piecesOverride = std::string(99, 'h'); }, kBadHashes},
        RefusalCase{"one_hash_too_many",
                    [](test::Metainfo& m) { m.piecesOverride = std::string(120, 'h'); },
                    kBadHashes},
        RefusalCase{"more_pieces_than_32_bits_count",
                    [](test::Metainfo& m) {
                        // With 1-byte pieces the total of 100 + 2^33 bytes needs more pieces than
                        // a uint32_t count can hold.
                        m.pieceLength = 1;
                        m.files[1].length = int64_t{1} << 33;
                        m.piecesOverride = std::string();
                    },
                    kBadHashes}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(MetainfoReadTest, ReaderFailureComesFirst) {
    Lexicon lexicon;
    // Malformed input: Read must return the Lexicon's own failure reason rather than a complaint
    // about missing keys.
    lexicon.Parse(std::string_view("d4:infoX"));
    zelvora::Metainfo info;
    const std::string reason = info.Read(lexicon);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason, lexicon.GetString("failure reason"));
}

TEST(MetainfoReadTest, MultiFileTableFollowsTheListInOrder) {
    test::Metainfo source = TwoFiles();
    // An empty third file must still get a table entry, at offset 300.
    source.files.push_back({{"empty"}, std::string(), std::nullopt});
    zelvora::Metainfo info;
    ASSERT_EQ(ReadFrom(source, info), "");
    EXPECT_TRUE(info.IsMultiFile());
    EXPECT_EQ(info.GetName(), "set");
    ASSERT_EQ(info.GetFiles().size(), 3u);
    // Offsets are running sums of the earlier lengths in list order: 0, then 100, then 100 + 200 =
    // 300.
    const std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected = {
        {"dir/a.bin", 100, 0}, {"b.bin", 200, 100}, {"empty", 0, 300}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const zelvora::Metainfo::File& file = info.GetFiles()[i];
        EXPECT_EQ(std::tie(file.path, file.length, file.offset), expected[i]) << i;
    }
    EXPECT_EQ(info.GetGeometry().PieceCount(), 5u);
    EXPECT_EQ(info.GetGeometry().PieceLength(4), 44u);
    // Expected hashes are 20 bytes per piece, computed over the files' contents joined in order
    // with 64-byte pieces.
    const std::string hashes = MetainfoWriter::PieceHashes(source.files, 64);
    for (uint32_t piece = 0; piece < 5; ++piece) {
        std::span<const uint8_t> hash = info.GetPieceHash(piece);
        ASSERT_EQ(hash.size(), 20u);
        EXPECT_EQ(std::string(hash.begin(), hash.end()), hashes.substr(piece * 20, 20)) << piece;
    }
    // Piece 5 does not exist, so its hash is empty.
    EXPECT_TRUE(info.GetPieceHash(5).empty());
}

TEST(MetainfoReadTest, SingleFileIsATableOfOneNamedAfterTheTorrent) {
    zelvora::Metainfo info;
    Lexicon lexicon;
    // 40000 bytes in pieces of 16384 make 3 pieces: 16384, 16384 and 7232.
    lexicon.Parse(MetainfoWriter::SingleFile("movie.mkv", std::string(40000, 'm'), 16384));
    ASSERT_EQ(info.Read(lexicon), "");
    EXPECT_FALSE(info.IsMultiFile());
    ASSERT_EQ(info.GetFiles().size(), 1u);
    // With a single file, the file's path is the torrent's name.
    EXPECT_EQ(info.GetFiles()[0].path, "movie.mkv");
    EXPECT_EQ(info.GetFiles()[0].length, 40000u);
    EXPECT_EQ(info.GetGeometry().PieceCount(), 3u);
}

// A dictionary that arrives on its own (from peers) has no "info." around it.
TEST(MetainfoReadTest, DictionaryOnItsOwnReadsLikeTheOneInAFile) {
    // BuildInfo writes only the inner dictionary, so the bare read must match a read of the full
    // file field by field.
    const test::Metainfo source = TwoFiles();
    Lexicon bare;
    bare.Parse(MetainfoWriter::BuildInfo(source));
    zelvora::Metainfo fromBare;
    ASSERT_EQ(fromBare.Read(bare, zelvora::Metainfo::kOnItsOwn), "");
    zelvora::Metainfo fromFile;
    ASSERT_EQ(ReadFrom(source, fromFile), "");
    ASSERT_EQ(fromBare.GetFiles().size(), fromFile.GetFiles().size());
    for (std::size_t i = 0; i < fromFile.GetFiles().size(); ++i)
        EXPECT_EQ(fromBare.GetFiles()[i].path, fromFile.GetFiles()[i].path);
    EXPECT_EQ(fromBare.GetGeometry().TotalSize(), 300u);
    EXPECT_TRUE(std::ranges::equal(fromBare.GetPieceHash(4), fromFile.GetPieceHash(4)));
    // Read with the wrong prefix, the keys are simply not there.
    zelvora::Metainfo misread;
    // Read without kOnItsOwn looks for keys under "info." and finds none.
    EXPECT_NE(misread.Read(bare), "");
}

TEST(MetainfoReadTest, ARefusalForgetsAnEarlierDictionary) {
    zelvora::Metainfo info;
    ASSERT_EQ(ReadFrom(TwoFiles(), info), "");
    test::Metainfo bad = TwoFiles();
    // A negative piece length refuses the second read on the same object, which must also drop the
    // first read's files and sizes.
    bad.pieceLength = -1;
    EXPECT_NE(ReadFrom(bad, info), "");
    EXPECT_TRUE(info.GetFiles().empty());
    EXPECT_EQ(info.GetGeometry().TotalSize(), 0u);
}

}  // namespace
}  // namespace zelvora::test
