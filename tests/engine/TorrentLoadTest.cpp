/*
 * Loads .torrent files through the test fixture's session and checks what comes of them: the
 * piece, block and file tables worked out from the lengths, the details, labels and title given to
 * the recording view, peer ids, and the refusal of duplicates, unreadable, huge, malformed or
 * unsafe files. Open hands a path to the session and returns the new Torrent or nullptr, while
 * View() exposes what the window was told, errors included. Settings set before Open choose the
 * destination, the save and folder dialogs and the history copy; the view's configure hook decides
 * how those dialogs answer. Each test that loads a torrent waits for its workers before finishing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/Format.h"
#include "engine/TorrentTestFixture.h"

namespace zelvora::test {
namespace {

namespace fs = std::filesystem;

using LoadTest = TorrentFixture;

// Expected tables for one torrent; the per-file vectors run in file order.
struct GeometryCase {
    const char* label;
    std::vector<int64_t> fileLengths;  // one entry: a single-file torrent (a table of one)
    int64_t pieceLength;
    uint64_t totalSize;
    uint32_t pieceCount;
    uint32_t blocksPerPiece;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> firstPieces;
    std::vector<uint32_t> filePieceCounts;
    uint32_t lastPieceLength;
    uint32_t lastPieceBlocks;
    uint32_t lastBlockLength;  // of the last piece
};

class GeometryTest : public TorrentFixture, public ::testing::WithParamInterface<GeometryCase> {};

// Builds the torrent from lengths alone, then checks every piece and block size and each file's
// place in the tables.
TEST_P(GeometryTest, TablesFollowFileLengthsAndPieceLength) {
    const GeometryCase& c = GetParam();
    std::vector<MetainfoFile> files;
    for (std::size_t i = 0; i < c.fileLengths.size(); ++i) {
        files.push_back(MetainfoFile{{"f" + std::to_string(i)}, "", c.fileLengths[i]});
    }
    // One length yields a single-file torrent with no contents; its declared length is then set
    // directly, so large sizes such as 1000000 need no data string.
    Metainfo metainfo = c.fileLengths.size() == 1 ? SingleFile("one", "", c.pieceLength)
                                                  : MultiFile(files, c.pieceLength);
    if (c.fileLengths.size() == 1)
        metainfo.files[0].length = c.fileLengths[0];
    Torrent* torrent = Open(WriteTorrent(metainfo));
    ASSERT_NE(torrent, nullptr);

    EXPECT_EQ(torrent->GetTotalSize(), c.totalSize);
    EXPECT_EQ(torrent->GetPieceCount(), c.pieceCount);
    EXPECT_EQ(torrent->GetBlocksPerPiece(), c.blocksPerPiece);
    // Every case has at least one piece, so last never wraps.
    const uint32_t last = c.pieceCount - 1;
    EXPECT_EQ(torrent->GetPieceLength(last), c.lastPieceLength);
    EXPECT_EQ(torrent->GetBlockCount(last), c.lastPieceBlocks);
    // The final block of the final piece, index lastPieceBlocks - 1.
    EXPECT_EQ(torrent->GetBlockLength(last, c.lastPieceBlocks - 1), c.lastBlockLength);
    for (uint32_t i = 0; i < last; ++i) {
        EXPECT_EQ(torrent->GetPieceLength(i), static_cast<uint32_t>(c.pieceLength)) << i;
        EXPECT_EQ(torrent->GetBlockCount(i), c.blocksPerPiece) << i;
    }
    ASSERT_EQ(torrent->GetFiles().size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
        const TorrentFile& file = torrent->GetFiles()[i];
        EXPECT_EQ(file.offset, c.offsets[i]) << i;
        EXPECT_EQ(file.firstPiece, c.firstPieces[i]) << i;
        EXPECT_EQ(file.pieceCount, c.filePieceCounts[i]) << i;
    }
    // The view is told one block per piece.
    EXPECT_EQ(View().blockCount, c.pieceCount);
    EXPECT_TRUE(WaitForWorkers(*torrent));
}

// Worked cases: 5 + 0 + 16384 = 16389 bytes make two pieces, the last of 5 bytes, and the third
// file (bytes 5 to 16388) crosses both; 98305 bytes leave a last piece of 1 byte; 100000 in pieces
// of 40000 leave 20000 = 16384 + 3616; 1000000 - 3 * 262144 = 213568 = 13 * 16384 + 576, giving 14
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Examples, GeometryTest,
    ::testing::Values(
        GeometryCase{"empty_file_between",
                     {5, 0, 16384},
                     16384,
                     16389,
                     2,
                     1,
                     {0, 5, 5},
                     {0, 0, 0},
                     {1, 0, 2},
                     5,
                     1,
                     5},
        GeometryCase{"three_pieces_exactly",
                     {3 * 32768},
                     32768,
                     98304,
                     3,
                     2,
                     {0},
                     {0},
                     {3},
                     32768,
                     2,
                     16384},
        GeometryCase{"one_byte_more", {3 * 32768 + 1}, 32768, 98305, 4, 2, {0}, {0}, {4}, 1, 1, 1},
        GeometryCase{
            "piece_length_40000", {100000}, 40000, 100000, 3, 3, {0}, {0}, {3}, 20000, 2, 3616},
        GeometryCase{
            "short_last_piece", {1000000}, 262144, 1000000, 4, 16, {0}, {0}, {4}, 213568, 14, 576}),
    [](const auto& test) { return std::string(test.param.label); });

// Blocks are 16384 bytes except the last: 40000 - 2 * 16384 = 7232; index 3 lies past the last
// block and gives 0.
TEST_F(LoadTest, PieceLength40000HasBlocksOf16384And7232) {
    Torrent* torrent = Open(WriteTorrent(SingleFile("x", std::string(80000, 'a'), 40000)));
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(torrent->GetBlockLength(0, 0), 16384u);
    EXPECT_EQ(torrent->GetBlockLength(0, 1), 16384u);
    EXPECT_EQ(torrent->GetBlockLength(0, 2), 7232u);
    EXPECT_EQ(torrent->GetBlockLength(0, 3), 0u);
    EXPECT_TRUE(WaitForWorkers(*torrent));
}

TEST_F(LoadTest, MultiFileDetailsLabelsTitleAndOrders) {
    Metainfo metainfo = MultiFile({{{"a.bin"}, std::string(5, 'x'), std::nullopt},
                                   {{"sub", "b.bin"}, std::string(40000, 'y'), std::nullopt}},
                                  16384);
    std::string path = WriteTorrent(metainfo);
    Torrent* torrent = Open(path);
    ASSERT_NE(torrent, nullptr);
    RecordingView& view = View();

    // Multi-file details come in this order: directory, a name and size per file, then tracker,
    // info hash, piece length and piece count.
    std::vector<std::string> labels = {"Directory",        "Archivo 0 Nombre",  "Archivo 0 Tamaño",
                                       "Archivo 1 Nombre", "Archivo 1 Tamaño",  "Tracker",
                                       "Info Hash",        "Tamaño del bloque", "Bloques"};
    EXPECT_EQ(view.DetailLabels(), labels);
    EXPECT_EQ(view.Detail("Directory"), "set");
    EXPECT_EQ(view.Detail("Archivo 1 Nombre"), "sub/b.bin");
    // A size shows the exact byte count followed by FormatSize's text in parentheses.
    EXPECT_EQ(view.Detail("Archivo 1 Tamaño"), "40000 (" + FormatSize(40000) + ")");
    EXPECT_EQ(view.Detail("Tracker"), kDeadTracker);
    EXPECT_EQ(view.Detail("Tamaño del bloque"), "16384 (" + FormatSize(16384) + ")");
    // 5 + 40000 = 40005 bytes in pieces of 16384 need three pieces.
    EXPECT_EQ(view.Detail("Bloques"), "3");

    // The info hash is shown as two lowercase hex digits per byte.
    Sha1Hash hash = MetainfoWriter::InfoHashOf(metainfo);
    std::string hex;
    for (uint8_t byte : hash)
        hex += StringPrintf("%.2x", byte);
    EXPECT_EQ(view.Detail("Info Hash"), hex);
    EXPECT_EQ(torrent->GetInfoHash(), hash);

    using Label = std::pair<uint32_t, std::string>;
    // Each file is labelled at its first piece; "a.bin" holds bytes 0-4 and "sub/b.bin" starts at
    // byte 5, so both begin in piece 0.
    EXPECT_EQ(view.blockLabels, (std::vector<Label>{{0, "a.bin"}, {0, "sub/b.bin"}}));
    EXPECT_EQ(view.title, "set");
    EXPECT_EQ(view.rowCells[kColumnName], "set");
    // A multi-file torrent leaves the priorities command unset.
    EXPECT_FALSE(view.prioritiesCommandEnabled.has_value());
    // The destination ends with a separator after the torrent's folder name.
    EXPECT_EQ(torrent->GetDestination(), dir_.Folder() + "set/");

    // At load the sequential and rarity orders are the identity, and the random order is a
    // permutation: its three values are 0, 1 and 2 in some order.
    std::set<uint32_t> random;
    for (uint32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(torrent->Picker().GetSequentialOrder(n), n);
        EXPECT_EQ(torrent->Picker().GetRarityOrder(n), n);
        random.insert(torrent->Picker().GetRandomOrder(n));
    }
    EXPECT_EQ(random, (std::set<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(WaitForWorkers(*torrent));
}

TEST_F(LoadTest, SingleFileDetailsAndDisabledPriorities) {
    Torrent* torrent =
        Open(WriteTorrent(SingleFile("movie_file.bin", std::string(20000, 'm'), 16384)));
    ASSERT_NE(torrent, nullptr);
    RecordingView& view = View();
    std::vector<std::string> labels = {
        "Nombre", "Tamaño", "Tracker", "Info Hash", "Tamaño del bloque", "Bloques"};
    EXPECT_EQ(view.DetailLabels(), labels);
    EXPECT_EQ(view.Detail("Nombre"), "movie_file.bin");  // the metainfo's text, unchanged
    EXPECT_EQ(view.Detail("Tamaño"), "20000 (" + FormatSize(20000) + ")");
    // 20 hash bytes give 40 hex digits.
    EXPECT_EQ(view.Detail("Info Hash").size(), 40u);
    // A single-file torrent disables the priorities command outright.
    EXPECT_EQ(view.prioritiesCommandEnabled, std::optional<bool>(false));
    EXPECT_EQ(torrent->GetName(), "movie file.bin");  // RemoveUnderscores is on by default
    using Label = std::pair<uint32_t, std::string>;
    EXPECT_EQ(view.blockLabels, (std::vector<Label>{{0, "movie file.bin"}}));
    EXPECT_FALSE(torrent->IsMultiFile());
    EXPECT_TRUE(WaitForWorkers(*torrent));
}

TEST_F(LoadTest, PeerIdsShareThePrefixAndDifferAfterIt) {
    Torrent* first = Open(WriteTorrent(SingleFile("a", "aaaa", 16384), "a.torrent"));
    Torrent* second = Open(WriteTorrent(SingleFile("b", "bbbb", 16384), "b.torrent"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string prefix = "XCALB302-";
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), first->GetPeerId().begin()));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), second->GetPeerId().begin()));
    // Two torrents in one session share the prefix yet must not share an id.
    EXPECT_NE(first->GetPeerId(), second->GetPeerId());
    EXPECT_TRUE(WaitForWorkers(*first));
    EXPECT_TRUE(WaitForWorkers(*second));
}

TEST_F(LoadTest, SameInfoHashIsRefusedUnlessQuiet) {
    Metainfo metainfo = SingleFile("same", "data", 16384);
    std::string path = WriteTorrent(metainfo, "one.torrent");
    Torrent* first = Open(path);
    ASSERT_NE(first, nullptr);

    // A second load of the same path is refused with one message naming it.
    EXPECT_EQ(Open(path), nullptr);
    ASSERT_EQ(View().errors.size(), 1u);
    EXPECT_EQ(View().errors[0], path + " ya está cargado.");

    // Identity is the info dictionary alone: another tracker does not make another torrent.
    metainfo.announce = "http://127.0.0.1:2/other";
    std::string other = WriteTorrent(metainfo, "two.torrent");
    EXPECT_EQ(Open(other), nullptr);
    // Only this refusal's message is recorded.
    EXPECT_EQ(View().errors, std::vector<std::string>{other + " ya está cargado."});

    // The third argument marks a quiet load: the duplicate is still refused, but nothing is
    // reported.
    EXPECT_EQ(Open(path, true, true), nullptr);
    EXPECT_TRUE(View().errors.empty());
    EXPECT_EQ(session_->Torrents(), std::vector<Torrent*>{first});
    EXPECT_TRUE(WaitForWorkers(*first));
}

TEST_F(LoadTest, UnreadableAndMalformedFilesAreReported) {
    std::string missing = dir_.Join("missing.torrent");
    // A file that cannot be opened gets the "Error Abriendo" message with no reason.
    EXPECT_EQ(Open(missing), nullptr);
    EXPECT_EQ(View().errors, std::vector<std::string>{"Error Abriendo '" + missing + "'"});

    std::string garbage = dir_.WriteFile("garbage.torrent", "this is no bencode");
    EXPECT_EQ(Open(garbage), nullptr);
    ASSERT_EQ(View().errors.size(), 1u);
    // A file that opens but is not a metainfo gets a prefix and then a non-empty reason.
    EXPECT_EQ(View().errors[0].rfind("Error cargando '" + garbage + "'\nMotivo: ", 0), 0u)
        << View().errors[0];
    EXPECT_GT(View().errors[0].size(), ("Error cargando '" + garbage + "'\nMotivo: ").size());
}

// A file far larger than any metainfo (a disk image, a sparse 1 TiB file) is refused with a
// reason before it is read, whatever its contents; the torrents already loaded go on.
TEST_F(LoadTest, HugeFilesAreRefusedUnread) {
    // Loaded first, so the test can show the refusals leave it in the session.
    Torrent* loaded = Open(WriteTorrent(SingleFile("ok.bin", "ok", 16384)));
    ASSERT_NE(loaded, nullptr);
    const std::string valid = MetainfoWriter::Build(SingleFile("big.bin", "abc", 16384));
    // One byte past 64 << 20, then 1 TiB; truncate extends the file sparsely, so neither takes
    // real disk space.
    for (const uint64_t size : {(uint64_t{64} << 20) + 1, uint64_t{1} << 40}) {
        // A valid metainfo at the start: only the size can make the loader refuse it.
        const std::string path = dir_.WriteFile("huge.torrent", valid);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << std::strerror(errno);
        // Cleared each round so each check sees that size's message alone.
        View().errors.clear();
        EXPECT_EQ(Open(path), nullptr) << size;
        EXPECT_EQ(
            View().errors,
            std::vector<std::string>{"Error cargando '" + path +
                                     "'\nMotivo: el archivo ocupa más de 64 MB y no puede ser "
                                     "un torrent"})
            << size;
    }
    EXPECT_EQ(session_->Torrents(), std::vector<Torrent*>{loaded});
    EXPECT_TRUE(WaitForWorkers(*loaded));
}

// Everything the loader must refuse before it creates a single folder or file.
struct RefusedCase {
    const char* label;
    // Changes the metainfo before it is written out.
    std::function<void(Metainfo&)> spoil;
};

class RefusedTest : public TorrentFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, IsReportedAndCreatesNothing) {
    // "dir/a.bin" gives the first file a folder component for the path cases to spoil.
    Metainfo metainfo = MultiFile({{{"dir", "a.bin"}, std::string(100, 'a'), std::nullopt},
                                   {{"b.bin"}, std::string(100, 'b'), std::nullopt}},
                                  16384);
    GetParam().spoil(metainfo);
    // Kept under "src", so any folder or file the loader made elsewhere in the temporary folder
    // would show in the listing below.
    std::string torrentFile = dir_.WriteFile("src/bad.torrent", MetainfoWriter::Build(metainfo));
    // History points inside the temporary folder, so a copy made before the refusal would show as
    // well.
    SetBool("History", true);
    SetString("HistoryDir", dir_.Join("history"));

    EXPECT_EQ(Open(torrentFile), nullptr);
    ASSERT_EQ(View().errors.size(), 1u);
    const std::string prefix = "Error cargando '" + torrentFile + "'\nMotivo: ";
    EXPECT_EQ(View().errors[0].rfind(prefix, 0), 0u) << View().errors[0];
    EXPECT_GT(View().errors[0].size(), prefix.size());

    // A recursive iterator yields a folder before its contents, so "src" precedes
    // "src/bad.torrent".
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
        entries.push_back(fs::relative(entry.path(), dir_.Path()).string());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"src", "src/bad.torrent"}));
    EXPECT_TRUE(session_->Torrents().empty());
}

// Replaces the first path component of the first file, the "dir" of "dir/a.bin".
void SetComponent(Metainfo& m, std::string text) {
    m.files[0].path[0] = std::move(text);
}

// The NUL case passes a length of 8 so the embedded zero stays in the string; 19 bytes of hashes
// are not a whole 20-byte hash, and 40 bytes are two hashes where 200 bytes in pieces of 16384
// need one.
INSTANTIATE_TEST_SUITE_P(
    UnsafeOrImpossible, RefusedTest,
    ::testing::Values(
        RefusedCase{"parent_component", [](Metainfo& m) { SetComponent(m, ".."); }},
        RefusedCase{"dot_component", [](Metainfo& m) { SetComponent(m, "."); }},
        RefusedCase{"empty_component", [](Metainfo& m) { SetComponent(m, ""); }},
        RefusedCase{"slash_in_component", [](Metainfo& m) { SetComponent(m, "x/../../y"); }},
        RefusedCase{"absolute_component", [](Metainfo& m) { SetComponent(m, "/etc"); }},
        RefusedCase{"backslash_in_component", [](Metainfo& m) { SetComponent(m, "..\\x"); }},
        RefusedCase{"nul_in_component",
                    [](Metainfo& m) { SetComponent(m, std::string("ok\0/../x", 8)); }},
        RefusedCase{"no_path_at_all", [](Metainfo& m) { m.files[1].path.clear(); }},
        RefusedCase{"parent_name", [](Metainfo& m) { m.name = ".."; }},
        RefusedCase{"name_with_slash", [](Metainfo& m) { m.name = "../escape"; }},
        RefusedCase{"empty_name", [](Metainfo& m) { m.name = ""; }},
        RefusedCase{"zero_piece_length", [](Metainfo& m) { m.pieceLength = 0; }},
        RefusedCase{"negative_piece_length", [](Metainfo& m) { m.pieceLength = -16384; }},
        RefusedCase{"no_data",
                    [](Metainfo& m) {
                        // With both files empty the torrent has no bytes at all.
                        m.files[0].contents.clear();
                        m.files[1].contents.clear();
                    }},
        RefusedCase{"negative_length", [](Metainfo& m) { m.files[1].length = -1; }},
        RefusedCase{"too_few_hashes", [](Metainfo& m) { m.piecesOverride = std::string(19, 'h'); }},
        RefusedCase{"too_many_hashes",
                    [](Metainfo& m) { m.piecesOverride = std::string(40, 'h'); }}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(LoadTest, UnsafeSingleFileNameIsRefused) {
    Metainfo metainfo = SingleFile("..", "abc", 16384);
    std::string torrentFile = WriteTorrent(metainfo);
    EXPECT_EQ(Open(torrentFile), nullptr);
    ASSERT_EQ(View().errors.size(), 1u);
    EXPECT_EQ(View().errors[0].rfind("Error cargando '" + torrentFile + "'\nMotivo: ", 0), 0u);
}

struct DestinationCase {
    bool useDefault;
    bool subFolders;
    bool multiFile;
    const char* expected;  // relative to the temporary folder
};

class DestinationTest : public TorrentFixture,
                        public ::testing::WithParamInterface<DestinationCase> {};

// Each row pairs the two settings with the kind of torrent and the folder it must land in.
TEST_P(DestinationTest, FollowsSettings) {
    const DestinationCase& c = GetParam();
    SetBool("UseDefaultSaveDir", c.useDefault);
    SetBool("CreateSubDirs", c.subFolders);
    // The expected folders end in "/", so the loader must add the separator itself.
    SetString("DefaultSaveDir", dir_.MakeFolder("default"));  // no trailing "/"
    Metainfo metainfo = c.multiFile
                            ? MultiFile({{{"f.bin"}, std::string(10, 'f'), std::nullopt}}, 16384)
                            : SingleFile("f.bin", std::string(10, 'f'), 16384);
    // The underscore becomes a space in the folder or file name the data gets.
    metainfo.name = "my_data";
    Torrent* torrent = Open(dir_.WriteFile("src/t.torrent", MetainfoWriter::Build(metainfo)));
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(torrent->GetDestination(), dir_.Folder() + c.expected);
    EXPECT_TRUE(WaitForWorkers(*torrent));
    // A multi-file torrent's file keeps its own name; a single file is named after the torrent.
    const std::string dataFile = c.multiFile ? "f.bin" : "my data";
    EXPECT_TRUE(fs::exists(torrent->GetDestination() + dataFile));
}

// Sub-folders apply to multi-file torrents only; without the default folder, data goes next to the
// .torrent in "src".
INSTANTIATE_TEST_SUITE_P(Table, DestinationTest,
                         ::testing::Values(DestinationCase{false, false, true, "src/"},
                                           DestinationCase{false, true, true, "src/my data/"},
                                           DestinationCase{true, false, true, "default/"},
                                           DestinationCase{true, true, true, "default/my data/"},
                                           DestinationCase{false, false, false, "src/"},
                                           DestinationCase{false, true, false, "src/"},
                                           DestinationCase{true, false, false, "default/"},
                                           DestinationCase{true, true, false, "default/"}));

// "Use the default folder" switched on with no folder chosen: the user is asked where the data
// goes, exactly as without the setting, and nothing is stored under "/".
TEST_F(LoadTest, EmptyDefaultSaveDirCountsAsNotSet) {
    SetBool("UseDefaultSaveDir", true);
    SetString("DefaultSaveDir", "");
    const std::string chosen = dir_.MakeFolder("chosen");
    // Decides what the recording view answers when the loader shows the folder or save dialog.
    sessionView_.configure = [&chosen](RecordingView& view) {
        view.folderChoice = chosen;
        view.saveChoice = chosen + "/single.bin";
    };
    // The second argument opens as if from outside the open dialog, which is what asks for a
    // folder.
    Torrent* multi =
        Open(WriteTorrent(MultiFile({File({"f.bin"}, "0123456789")}, 16384), "m.torrent"), true);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(View().folderTitles.size(), 1u);
    EXPECT_EQ(multi->GetDestination(), chosen + "/set/");  // with the sub-folder, as usual
    ASSERT_TRUE(WaitForWorkers(*multi));

    // A single file gets the save dialog instead, its suggestion being the file name; the chosen
    // path's folder becomes the destination.
    Torrent* single = Open(WriteTorrent(SingleFile("single.bin", "abc", 16384), "s.torrent"), true);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(View().saveSuggestions, std::vector<std::string>{"single.bin"});
    EXPECT_EQ(single->GetDestination(), chosen + "/");
    ASSERT_TRUE(WaitForWorkers(*single));

    // Opened from the open dialog: next to the .torrent, as without a default folder.
    Torrent* local =
        Open(WriteTorrent(SingleFile("local.bin", "abc", 16384), "src/l.torrent"), false);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetDestination(), dir_.Folder() + "src/");
    EXPECT_TRUE(WaitForWorkers(*local));
}

TEST_F(LoadTest, ExternalOriginAsksForAFolderAndCancelRefuses) {
    Metainfo metainfo = MultiFile({{{"f.bin"}, "0123456789", std::nullopt}}, 16384);
    std::string path = WriteTorrent(metainfo);
    // No folder chosen means the dialog was cancelled.
    sessionView_.configure = [](RecordingView& view) { view.folderChoice.reset(); };
    // Cancelling refuses the load without an error message, and the window is brought forward once
    // for the question.
    EXPECT_EQ(Open(path, true), nullptr);
    EXPECT_EQ(View().folderTitles,
              std::vector<std::string>{"Selecciona la carpeta de destino para la descarga."});
    EXPECT_EQ(View().bringToFrontCount, 1);
    EXPECT_TRUE(View().errors.empty());

    std::string chosen = dir_.MakeFolder("chosen");
    sessionView_.configure = [&chosen](RecordingView& view) { view.folderChoice = chosen; };
    Torrent* torrent = Open(path, true);
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(torrent->GetDestination(), chosen + "/set/");

    // Through the open dialog the same file needs no question.
    ASSERT_TRUE(WaitForWorkers(*torrent));
    // Removal must finish, events included, before the same info hash is loaded again; otherwise
    // it would be refused as a duplicate.
    session_->RemoveTorrent(torrent);
    ProcessEventsFor(std::chrono::milliseconds(0));
    torrent = Open(path, false);
    ASSERT_NE(torrent, nullptr);
    EXPECT_TRUE(View().folderTitles.empty());
    EXPECT_EQ(torrent->GetDestination(), dir_.Folder() + "set/");
    EXPECT_TRUE(WaitForWorkers(*torrent));
}

TEST_F(LoadTest, SingleFileSaveDialogSetsFolderAndName) {
    SetBool("AskToSave", true);
    // The chosen path sets both the folder and a new file name.
    std::string chosen = dir_.MakeFolder("elsewhere") + "/renamed.bin";
    sessionView_.configure = [&chosen](RecordingView& view) { view.saveChoice = chosen; };
    Torrent* torrent = Open(WriteTorrent(SingleFile("orig_name.bin", "abcdef", 16384)));
    ASSERT_NE(torrent, nullptr);
    // The suggestion already has its underscore replaced.
    EXPECT_EQ(View().saveSuggestions, std::vector<std::string>{"orig name.bin"});
    EXPECT_EQ(torrent->GetDestination(), dir_.Folder() + "elsewhere/");
    EXPECT_EQ(torrent->GetName(), "renamed.bin");
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_TRUE(dir_.Exists("elsewhere/renamed.bin"));

    // Cancelling the save dialog refuses the torrent.
    sessionView_.configure = [](RecordingView& view) { view.saveChoice.reset(); };
    EXPECT_EQ(Open(WriteTorrent(SingleFile("other", "xyz", 16384), "o.torrent")), nullptr);
}

TEST_F(LoadTest, UnderscoresBecomeSpacesInFoldersAndFiles) {
    Metainfo metainfo =
        MultiFile({{{"a_b", "c_d", "e_f.txt"}, std::string(3000, 'e'), std::nullopt}}, 16384);
    Torrent* torrent = Open(WriteTorrent(metainfo));
    ASSERT_NE(torrent, nullptr);
    // Every component is changed, folders as well as the file name.
    EXPECT_EQ(torrent->GetFiles()[0].path, "a b/c d/e f.txt");
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(fs::file_size(dir_.Join("set/a b/c d/e f.txt")), 3000u);
}

TEST_F(LoadTest, HistoryCopyIsMadeOnceAndNeverOverwritten) {
    SetBool("History", true);
    SetString("HistoryDir", dir_.Join("history"));
    Metainfo metainfo = SingleFile("x", "first", 16384);
    std::string path = WriteTorrent(metainfo, "x1.torrent");
    std::string original = TempDir::ReadWholeFile(path);
    Torrent* torrent = Open(path);
    ASSERT_NE(torrent, nullptr);
    // The copy is named after the torrent's name, not after the .torrent file it came from.
    EXPECT_EQ(dir_.ReadFile("history/x.torrent"), original);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    session_->RemoveTorrent(torrent);
    ProcessEventsFor(std::chrono::milliseconds(0));

    // The same name with other contents gives another info hash, so the load is not refused as a
    // duplicate, yet the copy of that name already exists.
    Metainfo changed = SingleFile("x", "other contents", 16384);
    Torrent* again = Open(WriteTorrent(changed, "x2.torrent"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dir_.ReadFile("history/x.torrent"), original);
    ASSERT_TRUE(WaitForWorkers(*again));

    // Files from the auto-load folder (quiet) are not copied.
    Torrent* quiet = Open(WriteTorrent(SingleFile("y", "quiet", 16384), "y.torrent"), false, true);
    ASSERT_NE(quiet, nullptr);
    EXPECT_FALSE(dir_.Exists("history/y.torrent"));
    EXPECT_TRUE(WaitForWorkers(*quiet));
}

// "History" on with no folder chosen makes no copy at all (the empty folder is not "/").
TEST_F(LoadTest, EmptyHistoryDirMakesNoCopy) {
    SetBool("History", true);
    SetString("HistoryDir", "");
    // A name no other file in "/" has, so that its absence there means something.
    const std::string name = "zelvora-history-" + fs::path(dir_.Path()).filename().string();
    ASSERT_FALSE(fs::exists("/" + name + ".torrent"));
    Torrent* torrent = Open(WriteTorrent(SingleFile(name, "contents", 16384)));
    ASSERT_NE(torrent, nullptr);
    // Recorded before the stray file is removed, so "/" is cleaned up even when the check fails.
    const bool copiedToRoot = fs::exists("/" + name + ".torrent");
    std::error_code ignored;
    fs::remove("/" + name + ".torrent", ignored);
    EXPECT_FALSE(copiedToRoot);
    EXPECT_TRUE(WaitForWorkers(*torrent));
}

}  // namespace
}  // namespace zelvora::test
