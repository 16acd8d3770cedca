/*
 * Drives the engine's peer wire code from the remote side. Each test loads a torrent through
 * ClientWireFixture, connects RawPeer sockets that speak the protocol byte by byte, and checks
 * both what the client sends back and the state it keeps. Downloads are steered by sending
 * bitfields, unchokes, chokes and pieces, then reading the requests, haves and cancels that
 * follow; serving is steered by sending requests and reading the piece messages that answer them.
 * State the engine reaches later, such as a piece turning complete or the upload list emptying, is
 * awaited with ProcessEventsUntil instead of checked at once, and the last tests read a peer's
 * list row from View().
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/Format.h"
#include "core/Settings.h"
#include "engine/ClientWireFixture.h"
#include "engine/SocketLayer.h"
#include "engine/UploadRequests.h"

namespace zelvora::test {
namespace {

// The length of every request in these tests. Pieces of the DownloadTest and FailedReadTest
// torrents are exactly this long, so there a piece index and its single block are the same thing.
constexpr uint32_t kBlock = 16384;

using TransferTest = ClientWireFixture;

// --- Downloading ------------------------------------------------------------------------------

class DownloadTest : public ClientWireFixture {
  protected:
    // Twelve one-block pieces: normal mode while ten or more are missing.
    void SetUp() override {
        // 12 × 16384 = 196608 bytes. The whole torrent is kept here so Answer can send the right
        // bytes for any piece.
        data_ = MetainfoWriter::PatternData(12 * kBlock, 11);
        torrent_ = LoadDownloading(OneFile("d.bin", data_, kBlock));
        ASSERT_NE(torrent_, nullptr);
        SetInt("DownloadAlgorithm", 2);
    }

    // A connected peer that has `pieces` (all when empty) and has unchoked us.
    RawPeer SeedPeer(const std::string& peerId, uint32_t havePieces = 12) {
        RawPeer peer = ConnectAccepted(*torrent_, peerId);
        // Two bitfield bytes hold 16 bits, enough for 12 pieces; the spare low bits of the second
        // byte stay zero.
        std::string bits(2, '\0');
        for (uint32_t piece = 0; piece < havePieces; ++piece) {
            // Sets the bit for `piece`, counting from the high bit of the first byte: piece 9
            // lands in byte 1 as 0x80 >> 1 = 0x40, and havePieces 7 gives bytes 0xFE, 0x00.
            bits[piece / 8] = static_cast<char>(bits[piece / 8] | (0x80 >> (piece % 8)));
        }
        // A bitfield message: length 3 (one id byte plus two bitfield bytes), id 5, then the bits.
        EXPECT_TRUE(peer.Send(RawPeer::Uint32(3) + "\x05" + bits));
        return peer;
    }

    void Answer(RawPeer& peer, uint32_t piece) {
        // Sends block 0 of `piece` with the pattern bytes, so it passes the hash check; since each
        // piece is one block, this completes the piece.
        ASSERT_TRUE(
            peer.Send(RawPeer::PieceMessage(piece, 0, Slice(data_, kBlock, piece, 0, kBlock))));
    }

    std::string data_;
    Torrent* torrent_ = nullptr;
};

TEST_F(DownloadTest, UnchokeBringsFiveRequestsAndEachBlockOneMore) {
    // Only pieces 0 to 6 are offered, so this peer can never be asked for more than seven pieces.
    RawPeer peer = SeedPeer(kPeerId, 7);
    ASSERT_TRUE(peer.SendMessage(kWireUnchoke));
    std::vector<uint32_t> asked;
    // Five requests follow the unchoke, each a whole one-block piece at offset 0, asked in piece
    // order.
    for (int i = 0; i < 5; ++i) {
        auto request = NextRequest(peer);
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)[1], 0u);
        EXPECT_EQ((*request)[2], kBlock);
        asked.push_back((*request)[0]);
    }
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // No sixth request until a block comes back: five is the most kept outstanding at this peer.
    EXPECT_FALSE(NextRequest(peer, 150ms));
    Client& client = PeerOf(*torrent_);
    EXPECT_EQ(client.OutstandingRequestCount(), 5u);
    // A requested block already makes its piece partial, although nothing has arrived yet.
    EXPECT_EQ(torrent_->Pieces().GetBlockState(0, 0), kBlockRequested);
    EXPECT_EQ(torrent_->Pieces().GetPieceState(0), kPiecePartial);

    // Each block that arrives frees one slot: block 0 brings a request for piece 5 and block 1 one
    // for piece 6; after block 2 every piece the peer has is already asked or received.
    Answer(peer, 0);
    auto sixth = NextRequest(peer);
    ASSERT_TRUE(sixth);
    EXPECT_EQ((*sixth)[0], 5u);
    Answer(peer, 1);
    auto seventh = NextRequest(peer);
    ASSERT_TRUE(seventh);
    EXPECT_EQ((*seventh)[0], 6u);
    Answer(peer, 2);
    EXPECT_FALSE(NextRequest(peer, 150ms));  // the peer has nothing more for us

    // The piece may be verified only after its block is read, so the test waits for the last
    // answered piece to complete before checking the others.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return torrent_->Pieces().GetPieceState(2) == kPieceComplete; }, 5s));
    EXPECT_EQ(torrent_->Pieces().GetPieceState(0), kPieceComplete);
    EXPECT_EQ(torrent_->Pieces().GetBlockState(1, 0), kBlockReceived);
    // Three blocks, 3 × 16384 = 49152 bytes, counted both at the peer and in the torrent's total.
    EXPECT_EQ(client.Downloaded(), 3u * kBlock);
    EXPECT_EQ(torrent_->GetDownloaded(), 3u * kBlock);
    // The file under down/ is read back, which shows the verified blocks reached the disk and were
    // not only counted.
    EXPECT_EQ(TempDir::ReadWholeFile(dir_.Join("down/d.bin")).substr(0, 3 * kBlock),
              data_.substr(0, 3 * kBlock));
}

TEST_F(DownloadTest, VerifiedPieceIsAnnouncedToEveryPeer) {
    RawPeer seed = SeedPeer(kPeerId);
    // The second peer sends no bitfield and is never asked for anything; it only listens for what
    // the client announces.
    RawPeer other = ConnectAnother(*torrent_, "-LT0D60-other-peer-1", 1);
    ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    ASSERT_TRUE(NextRequest(seed));
    Answer(seed, 0);
    // Its first message of any kind must be the have for piece 0, sent once the seed's piece
    // passes its hash.
    std::optional<RawPeer::Message> have = other.ReadMessageExcept({});
    ASSERT_TRUE(have);
    EXPECT_EQ(have->id, kWireHave);
    EXPECT_EQ(have->Field(0), 0u);
}

// The piece has one block, so the seed sent all of it: the seed goes (see LyingPeerTest) and
// the piece, still active, is the first one asked of the next peer.
TEST_F(DownloadTest, PieceFailingItsHashIsFetchedAgainAndNotAnnounced) {
    RawPeer seed = SeedPeer(kPeerId);
    RawPeer other = ConnectAnother(*torrent_, "-LT0D60-other-peer-1", 1);
    // The other peer has all 12 pieces but keeps choking us until after the bad piece, so every
    // request up to then goes to the seed.
    ASSERT_TRUE(other.Send(RawPeer::BitfieldMessage(12, true)));
    ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(NextRequest(seed));
    // Piece 0 answered with 'x' bytes: the right length, the wrong hash.
    ASSERT_TRUE(seed.Send(RawPeer::PieceMessage(0, 0, std::string(kBlock, 'x'))));
    EXPECT_TRUE(seed.WaitClosed());
    // The rejected piece goes back to missing, in both its block state and its piece state,
    // instead of being kept as received.
    EXPECT_EQ(torrent_->Pieces().GetBlockState(0, 0), kBlockMissing);
    EXPECT_EQ(torrent_->Pieces().GetPieceState(0), kPieceMissing);
    bool active = false;
    // Piece 0 must still be in the active list although it is missing again; that is what makes it
    // the first piece asked of the next peer.
    for (uint32_t i = 0; i < torrent_->Pieces().GetActivePieceCount(); ++i) {
        active = active || torrent_->Pieces().GetActivePiece(i) == 0;
    }
    EXPECT_TRUE(active);
    ASSERT_TRUE(other.SendMessage(kWireUnchoke));
    auto again = NextRequest(other);  // no have came before it
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0], 0u);
}

// Endgame: two peers ask for the same blocks; the first copy wins and the other peer cancels.
TEST_F(TransferTest, BlockFromOnePeerCancelsTheSameRequestAtAnother) {
    // Four one-block pieces, so four requests at one peer ask for every block and the next peer
    // can only get duplicates.
    const std::string data = MetainfoWriter::PatternData(4 * kBlock, 5);
    Torrent* torrent = LoadDownloading(OneFile("e.bin", data, kBlock));
    ASSERT_NE(torrent, nullptr);
    RawPeer a = ConnectAccepted(*torrent, "-AZ2104-aaaaaaaaaaaa");
    RawPeer b = ConnectAnother(*torrent, "-AZ2104-bbbbbbbbbbbb", 1);
    ASSERT_TRUE(a.Send(RawPeer::BitfieldMessage(4, true) + RawPeer::MessageBytes(kWireUnchoke)));
    std::set<uint32_t> fromA;
    for (int i = 0; i < 4; ++i) {
        auto request = NextRequest(a);
        ASSERT_TRUE(request);
        fromA.insert((*request)[0]);
    }
    // Four different pieces, and no fifth request because nothing is left unasked.
    EXPECT_EQ(fromA.size(), 4u);  // never the same block twice from one peer
    EXPECT_FALSE(NextRequest(a, 100ms));
    // B's four requests can only repeat blocks already asked of A, since no block is both missing
    // and unrequested.
    ASSERT_TRUE(b.Send(RawPeer::BitfieldMessage(4, true) + RawPeer::MessageBytes(kWireUnchoke)));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(NextRequest(b));

    // A answers piece 2 with the right bytes while B still holds a request for that same block.
    ASSERT_TRUE(a.Send(RawPeer::PieceMessage(2, 0, data.substr(2 * kBlock, kBlock))));
    // Haves for the finished piece may arrive first and are skipped; the next other message must
    // be the cancel of (2, 0, 16384).
    std::optional<RawPeer::Message> cancel = b.ReadMessageExcept({kWireHave});
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->id, kWireCancel);
    EXPECT_EQ(cancel->Field(0), 2u);
    EXPECT_EQ(cancel->Field(1), 0u);
    EXPECT_EQ(cancel->Field(2), kBlock);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return torrent->Pieces().GetPieceState(2) == kPieceComplete; }, 5s));
    EXPECT_EQ(torrent->Pieces().GetBlockState(2, 0), kBlockReceived);
    // B's copy arriving later is dropped.
    ASSERT_TRUE(b.Send(RawPeer::PieceMessage(2, 0, std::string(kBlock, 'z'))));
    // Gives the client time to take in B's late copy; the downloaded total below stays at one
    // block, so the duplicate is not counted.
    b.Idle(100ms);
    EXPECT_EQ(torrent->GetDownloaded(), kBlock);
}

TEST_F(DownloadTest, ChokeGivesUpOutstandingRequests) {
    RawPeer seed = SeedPeer(kPeerId);
    ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(NextRequest(seed));
    // A choke from the peer drops all five requests at once: none stay outstanding, the request
    // deadline is cleared to 0, and each block and piece goes back to missing so another peer can
    // be asked.
    ASSERT_TRUE(seed.SendMessage(kWireChoke));
    Client& client = PeerOf(*torrent_);
    // The choke counts only once the client has read it, so the test waits for PeerChokes before
    // checking.
    ASSERT_TRUE(ProcessEventsUntil([&] { return client.PeerChokes(); }, 5s));
    EXPECT_EQ(client.OutstandingRequestCount(), 0u);
    EXPECT_EQ(client.RequestDeadline(), 0u);
    for (uint32_t piece = 0; piece < 5; ++piece) {
        EXPECT_EQ(torrent_->Pieces().GetBlockState(piece, 0), kBlockMissing) << piece;
        EXPECT_EQ(torrent_->Pieces().GetPieceState(piece), kPieceMissing) << piece;
    }
}

TEST_F(DownloadTest, PeerClosingMidBlockReturnsItsBlocksAndTheTorrentGoesOn) {
    RawPeer seed = SeedPeer(kPeerId);
    ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(NextRequest(seed));
    // A full, valid piece message for piece 0, of which only the first half is sent before the
    // close.
    const std::string half = RawPeer::PieceMessage(0, 0, Slice(data_, kBlock, 0, 0, kBlock));
    ASSERT_TRUE(seed.Send(half.substr(0, half.size() / 2)));
    // The connection ends with the block half read, so those bytes must not count as downloaded.
    seed.Close();
    // Removing the peer returns all five requested blocks to missing.
    ASSERT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent_); }, 5s));
    for (uint32_t piece = 0; piece < 5; ++piece) {
        EXPECT_EQ(torrent_->Pieces().GetBlockState(piece, 0), kBlockMissing) << piece;
    }
    EXPECT_EQ(torrent_->GetDownloaded(), 0u);

    // Another peer gets the same blocks.
    RawPeer next = SeedPeer("-AZ2104-nextnextnext");
    ASSERT_TRUE(next.SendMessage(kWireUnchoke));
    // The new peer is asked for piece 0 first, the block the closed peer never finished.
    auto request = NextRequest(next);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)[0], 0u);
}

// A peer that says nothing for 120 s after our request loses its requests. The clock starts
// just before the 32-bit tick count wraps, so the deadline lies past the wrap.
TEST_F(DownloadTest, UnansweredRequestsTimeOutAcrossTheTickWrap) {
    // The tick count starts 50000 ticks before the 32-bit count wraps.
    ManualClock::Install(0xFFFFFFFFu - 50000);
    RawPeer seed = SeedPeer(kPeerId);
    ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(NextRequest(seed));
    Client& client = PeerOf(*torrent_);
    // 4294917295 + 120000 wraps to 69999: the deadline is 120000 ticks (120 s) after the requests,
    // computed modulo 2^32.
    EXPECT_EQ(client.RequestDeadline(), 0xFFFFFFFFu - 50000 + 120000);

    // One tick before the deadline: the count has already wrapped, yet RefreshStatistics must not
    // treat the peer as late.
    ManualClock::now += 119999;
    torrent_->RefreshStatistics();
    EXPECT_FALSE(client.IsTimedOut());
    EXPECT_EQ(client.OutstandingRequestCount(), 5u);

    // At exactly the deadline the peer times out; its five requests are dropped and a cancel is
    // sent for each one.
    ManualClock::now += 1;
    torrent_->RefreshStatistics();
    EXPECT_TRUE(client.IsTimedOut());
    EXPECT_EQ(client.OutstandingRequestCount(), 0u);
    std::set<uint32_t> cancelled;
    for (int i = 0; i < 5; ++i) {
        std::optional<RawPeer::Message> cancel = seed.ReadMessageExcept({});
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->id, kWireCancel);
        cancelled.insert(cancel->Field(0));
    }
    EXPECT_EQ(cancelled, (std::set<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(torrent_->Pieces().GetBlockState(3, 0), kBlockMissing);
    // The state column of the peer's row, texts[1], shows the timed-out text.
    EXPECT_EQ(View().peerRows[&client].texts[1], "Tiempo de espera agotado");
    EXPECT_FALSE(NextRequest(seed, 100ms));  // no new request until the peer unchokes again

    // A new unchoke clears the timeout and brings a request again; after the next refresh the
    // state column shows the downloading text.
    ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    EXPECT_TRUE(NextRequest(seed));
    EXPECT_FALSE(client.IsTimedOut());
    torrent_->RefreshStatistics();
    EXPECT_EQ(View().peerRows[&client].texts[1], "Bajando");
}

// --- Pause ------------------------------------------------------------------------------------

enum class WhilePaused { Nothing, PeerUnchokes, PeerChokes };

// One row of the pause table: label names the instance, unchokedBeforePause says whether five
// requests are out when Pause runs, whilePaused what the peer sends during the pause, and
// asksOnResume whether five requests must follow Resume.
struct PauseCase {
    const char* label;
    bool unchokedBeforePause;
    WhilePaused whilePaused;
    bool asksOnResume;
};

// Reuses DownloadTest's twelve-piece torrent and SeedPeer, with the scenario taken from GetParam.
class PauseTest : public DownloadTest, public ::testing::WithParamInterface<PauseCase> {};

// Pausing takes back every request; a block that was on its way is not written and brings no
// new request. Resuming asks at once wherever the peer lets us, without waiting for an unchoke.
TEST_P(PauseTest, PauseCancelsRequestsAndResumeAsksWhereThePeerLetsUs) {
    const PauseCase& c = GetParam();
    // The seed has all twelve pieces but is still choking us at this point.
    RawPeer seed = SeedPeer(kPeerId);
    Client& client = PeerOf(*torrent_);
    if (c.unchokedBeforePause) {
        ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(NextRequest(seed));
    }

    // Pause is called directly on the torrent; the cancels follow without the peer doing anything.
    torrent_->Pause();
    if (c.unchokedBeforePause) {
        std::set<uint32_t> cancelled;
        for (int i = 0; i < 5; ++i) {
            // Interested and not-interested messages are skipped so the loop finds the five
            // cancels whichever of them Pause also sends.
            std::optional<RawPeer::Message> cancel =
                seed.ReadMessageExcept({kWireInterested, kWireNotInterested});
            ASSERT_TRUE(cancel);
            ASSERT_EQ(cancel->id, kWireCancel);
            EXPECT_EQ(cancel->Field(2), kBlock);
            cancelled.insert(cancel->Field(0));
        }
        EXPECT_EQ(cancelled, (std::set<uint32_t>{0, 1, 2, 3, 4}));
        // The peer had sent a block before our cancel reached it.
        Answer(seed, 0);
        // The late block is counted as wasted, exactly 16384 bytes, while the downloaded total
        // checked below stays 0.
        ASSERT_TRUE(ProcessEventsUntil([&] { return torrent_->GetWasted() == kBlock; }, 5s));
    }
    // Every case ends in the same state: no requests, no deadline, blocks 0 to 4 missing and
    // nothing downloaded.
    EXPECT_EQ(client.OutstandingRequestCount(), 0u);
    EXPECT_EQ(client.RequestDeadline(), 0u);
    for (uint32_t piece = 0; piece < 5; ++piece)
        EXPECT_EQ(torrent_->Pieces().GetBlockState(piece, 0), kBlockMissing) << piece;
    EXPECT_EQ(torrent_->GetDownloaded(), 0u);
    if (c.whilePaused == WhilePaused::PeerUnchokes) {
        ASSERT_TRUE(seed.SendMessage(kWireUnchoke));
    }
    if (c.whilePaused == WhilePaused::PeerChokes) {
        ASSERT_TRUE(seed.SendMessage(kWireChoke));
    }
    // Nothing is asked while paused, whether the peer unchokes, chokes or stays as it was.
    EXPECT_FALSE(NextRequest(seed, 150ms));

    // No further unchoke is sent after this, so any request that follows comes from Resume itself.
    torrent_->Resume();
    if (c.asksOnResume) {
        std::set<uint32_t> asked;
        for (int i = 0; i < 5; ++i) {
            auto request = NextRequest(seed);
            ASSERT_TRUE(request);
            asked.insert((*request)[0]);
        }
        EXPECT_EQ(asked, (std::set<uint32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(client.OutstandingRequestCount(), 5u);
    }
    // Exactly five requests and no more, or none at all where the peer is choking; interest is
    // kept through the pause in every case.
    EXPECT_FALSE(NextRequest(seed, 150ms));
    EXPECT_TRUE(client.WeAreInterested());
}

// RequestsOutstanding: the peer stays unchoking through the pause, so Resume asks again.
// PeerUnchokesWhilePaused: the unchoke arrives during the pause and is acted on only at Resume.
// PeerChokesWhilePaused: the peer chokes during the pause, so Resume asks nothing. NeverUnchoked:
// the peer never lets us ask.
INSTANTIATE_TEST_SUITE_P(
    Cases, PauseTest,
    ::testing::Values(PauseCase{"RequestsOutstanding", true, WhilePaused::Nothing, true},
                      PauseCase{"PeerUnchokesWhilePaused", false, WhilePaused::PeerUnchokes, true},
                      PauseCase{"PeerChokesWhilePaused", true, WhilePaused::PeerChokes, false},
                      PauseCase{"NeverUnchoked", false, WhilePaused::Nothing, false}),
    [](const ::testing::TestParamInfo<PauseCase>& test) { return test.param.label; });

// --- Serving ----------------------------------------------------------------------------------

// Reads the next message and checks that it is the block (piece, offset, length) of a torrent
// laid out from `data` in pieces of `pieceLength` bytes.
void ExpectBlock(RawPeer& peer, const std::string& data, uint32_t pieceLength, uint32_t piece,
                 uint32_t offset, uint32_t length) {
    // The next message of any kind must be the piece message.
    std::optional<RawPeer::Message> message = peer.ReadMessageExcept({});
    ASSERT_TRUE(message);
    ASSERT_EQ(message->id, kWirePiece);
    EXPECT_EQ(message->Field(0), piece);
    EXPECT_EQ(message->Field(1), offset);
    // The payload holds 8 bytes of piece index and offset, then the block; the expected bytes
    // start at piece × pieceLength + offset, taken in size_t so the product cannot wrap at 32
    // bits.
    EXPECT_EQ(message->payload.substr(8),
              data.substr(std::size_t{piece} * pieceLength + offset, length));
}

class ServeTest : public ClientWireFixture {
  protected:
    // Two files and a piece length that is not a power of two: blocks cross file ends.
    void SetUp() override {
        // 50000 + 33001 = 83001 bytes in pieces of 40000: piece 0 is bytes 0 to 39999, piece 1 is
        // bytes 40000 to 79999 and spans the end of a.bin at 50000, piece 2 is the last 3001
        // bytes.
        first_ = MetainfoWriter::PatternData(50000, 21);
        second_ = MetainfoWriter::PatternData(33001, 22);
        data_ = first_ + second_;
        Metainfo metainfo;
        metainfo.name = "pair";
        metainfo.singleFile = false;
        metainfo.pieceLength = 40000;
        metainfo.files = {MetainfoFile{{"a.bin"}, first_, std::nullopt},
                          MetainfoFile{{"sub", "b.bin"}, second_, std::nullopt}};
        // LoadSeeding gives a torrent that already holds every piece.
        torrent_ = LoadSeeding(metainfo);
        ASSERT_NE(torrent_, nullptr);
        // The test waits until the client has read the peer's interest, because Unchoke expects
        // Rechoke to unchoke this peer as its very next message.
        peer_ = ConnectAccepted(*torrent_);
        ASSERT_TRUE(peer_.SendMessage(kWireInterested));
        ASSERT_TRUE(ProcessEventsUntil([&] { return PeerOf(*torrent_).PeerInterested(); }, 5s));
    }

    void Unchoke() {
        // Rechoke must send this peer an unchoke; any other message first fails the test.
        torrent_->Rechoke();
        std::optional<RawPeer::Message> unchoke = peer_.ReadMessage();
        ASSERT_TRUE(unchoke);
        ASSERT_EQ(unchoke->id, kWireUnchoke);
    }

    void ExpectPiece(uint32_t piece, uint32_t offset, uint32_t length) {
        // Pieces of this torrent are 40000 bytes long.
        ExpectBlock(peer_, data_, 40000, piece, offset, length);
    }

    std::string first_;
    std::string second_;
    std::string data_;
    Torrent* torrent_ = nullptr;
    RawPeer peer_;
};

TEST_F(ServeTest, RequestsAreServedInOrder) {
    Unchoke();
    // The first request crosses the file end: piece 1 offset 0 covers torrent bytes 40000 to
    // 56383, 10000 of them from a.bin and 6384 from sub/b.bin. 32768 + 7232 = 40000 ends piece 1
    // exactly.
    ASSERT_TRUE(peer_.Send(RawPeer::MessageBytes(kWireRequest, {1, 0, kBlock}) +
                           RawPeer::MessageBytes(kWireRequest, {1, 32768, 7232}) +
                           RawPeer::MessageBytes(kWireRequest, {2, 0, 3001})));
    ExpectPiece(1, 0, kBlock);  // crosses from a.bin into sub/b.bin
    ExpectPiece(1, 32768, 7232);
    ExpectPiece(2, 0, 3001);  // the short last piece
    Client& client = PeerOf(*torrent_);
    // 16384 + 7232 + 3001 = 26617 bytes uploaded, at the peer and in the torrent's total.
    EXPECT_EQ(client.Uploaded(), kBlock + 7232u + 3001u);
    EXPECT_EQ(torrent_->GetUploaded(), kBlock + 7232u + 3001u);
    // The upload list empties only after the last block has gone, so the test waits for it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return client.UploadRequestCount() == 0; }, 5s));
}

// The first few requests are read into the send queue at once, so a cancel reaches only the
// requests behind them; those it removes are never read.
TEST_F(ServeTest, CancelRemovesWaitingRequestsButNotTheBlocksAlreadyRead) {
    Unchoke();
    // The number of requests read from disk ahead of sending; the test is built around this count,
    // whatever its value.
    constexpr uint32_t kReadAhead = UploadRequests::kMostInFlight;
    // The four whole blocks of pieces 0 and 1, over and over; a cancel takes the oldest
    // waiting twin.
    const auto piece = [](uint32_t i) { return i / 2 % 2; };
    // i = 0, 1, 2, 3 give (0, 0), (0, 16384), (1, 0), (1, 16384), and i = 4 starts over.
    const auto offset = [](uint32_t i) { return i % 2 * kBlock; };
    std::string requests;
    std::string cancels;
    // kReadAhead + 2 requests and as many cancels; every cancel has the shape of some request, so
    // the two requests still waiting past the read-ahead are removed whichever cancels reach them.
    for (uint32_t i = 0; i < kReadAhead + 2; ++i) {
        requests += RawPeer::MessageBytes(kWireRequest, {piece(i), offset(i), kBlock});
        cancels += RawPeer::MessageBytes(kWireCancel, {piece(i), offset(i), kBlock});
    }
    // Requests and cancels go out in one write so the cancels arrive while the last two requests
    // still wait.
    ASSERT_TRUE(peer_.Send(requests + cancels));
    for (uint32_t i = 0; i < kReadAhead; ++i)
        ASSERT_NO_FATAL_FAILURE(ExpectPiece(piece(i), offset(i), kBlock));
    peer_.Idle(150ms);
    // No further piece message: the uploaded total is exactly kReadAhead blocks.
    EXPECT_EQ(peer_.Pending(), "");
    Client& client = PeerOf(*torrent_);
    EXPECT_EQ(client.Uploaded(), uint64_t{kBlock} * kReadAhead);
    EXPECT_TRUE(ProcessEventsUntil([&] { return client.UploadRequestCount() == 0; }, 5s));
}

// A peer held to an upload limit gets its blocks on the socket layer's beat, no faster, while
// the next blocks wait read in the send queue: never more than a few of them, and more than
// one as long as requests wait.
TEST_F(ServeTest, ALimitedPeerHasAFewBlocksReadAheadAndTheLimitHolds) {
    // 64 KiB per second for this peer.
    constexpr uint32_t kLimit = 64 * 1024;
    // One piece message: the 16384-byte block plus 13 header bytes (4 length, 1 id, 4 index, 4
    // offset).
    constexpr uint32_t kMessage = kBlock + 13;
    constexpr uint32_t kRequests = 10;
    SetBool("UnlimitedUploadRate", false);  // the one-second share keeps the limit
    SetInt("MaxUploadRate", kLimit / 1024);
    Unchoke();
    Client& client = PeerOf(*torrent_);
    // The peer's own limit matches the global rate set above.
    client.SetUploadLimit(kLimit);
    const DataSocket& socket = client.Socket();
    // Both counters are read before the requests so the bounds below measure only this transfer.
    const uint64_t sentBefore = socket.SentTotal();
    const uint64_t beatsBefore = SocketLayer::Instance().BeatCount();
    std::string requests;
    for (uint32_t i = 0; i < kRequests; ++i)
        requests += RawPeer::MessageBytes(kWireRequest, {0, 0, kBlock});
    ASSERT_TRUE(peer_.Send(requests));
    uint32_t mostQueued = 0;
    bool withinBounds = true;
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            // Sampled on each check while requests remain.
            mostQueued = std::max(mostQueued, socket.QueuedBytes());
            const uint64_t beats = SocketLayer::Instance().BeatCount() - beatsBefore;
            // Two bounds must hold at every sample: the send queue never holds more than
            // kMostInFlight piece messages, and the bytes sent never exceed half the per-second
            // limit for each socket-layer beat since the start.
            withinBounds = withinBounds &&
                           socket.QueuedBytes() <= UploadRequests::kMostInFlight * kMessage &&
                           socket.SentTotal() - sentBefore <= beats * (kLimit / 2);
            return client.UploadRequestCount() == 0;
        },
        20s));
    EXPECT_TRUE(withinBounds);
    // More than one message queued at some point shows blocks were read ahead while others waited.
    EXPECT_GT(mostQueued, kMessage);
    // 10 × 16397 = 163970 bytes in all, each request answered once.
    EXPECT_EQ(socket.SentTotal() - sentBefore, uint64_t{kRequests} * kMessage);
    for (uint32_t i = 0; i < kRequests; ++i)
        ASSERT_NO_FATAL_FAILURE(ExpectPiece(0, 0, kBlock));
}

TEST_F(ServeTest, RequestWhileChokedIsIgnoredAndThePeerStays) {
    // The peer is still choked, since Unchoke was not called.
    ASSERT_TRUE(peer_.SendMessage(kWireRequest, {0, 0, kBlock}));
    peer_.Idle(150ms);
    // No reply of any kind reached the peer, and the peer count below shows it was not removed.
    EXPECT_EQ(peer_.Pending(), "");
    EXPECT_EQ(torrent_->GetPeers().size(), 1u);
}

// A request the seeder must treat as a protocol error and answer by dropping the peer.
struct BadRequest {
    const char* label;
    uint32_t piece;
    uint32_t offset;
    uint32_t length;
};

class InvalidRequestTest : public ServeTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(InvalidRequestTest, RemovesThePeer) {
    Unchoke();
    const BadRequest& r = GetParam();
    ASSERT_TRUE(peer_.SendMessage(kWireRequest, {r.piece, r.offset, r.length}));
    EXPECT_TRUE(peer_.WaitClosed());
    EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent_); }, 5s));
    EXPECT_EQ(torrent_->GetUploaded(), 0u);
}

// Piece 0 ends at 40000, so 30000 + 10001 = 40001 is one byte over; index 3 equals the piece
// count; piece 2 is 3001 bytes, so 3000 + 2 = 3002 is over; an all-ones length exceeds any piece,
// and an all-ones offset plus 2 wraps to 1 in 32-bit arithmetic, so a bound taken from a 32-bit
// sum would let it through.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidRequestTest,
                         ::testing::Values(BadRequest{"OneByteBeyondThePiece", 0, 30000, 10001},
                                           BadRequest{"PieceIndexEqualToCount", 3, 0, 1},
                                           BadRequest{"PastTheEndOfTheTorrent", 2, 3000, 2},
                                           BadRequest{"LengthAllOnes", 0, 0, 0xFFFFFFFF},
                                           BadRequest{"OffsetAllOnes", 0, 0xFFFFFFFF, 2}),
                         [](const ::testing::TestParamInfo<BadRequest>& test) {
                             return test.param.label;
                         });

// libtorrent keeps hundreds of requests waiting at its seeder; each one is answered, and the
// blocks are read a few at a time as they are sent, never all at once.
TEST_F(ServeTest, HundredsOfRequestsAreAllServedAFewBlocksInMemoryAtATime) {
    Unchoke();
    // The last 7232 bytes of piece 0, the second block of piece 1 and the whole short piece 2,
    // besides a first block.
    const std::array<std::array<uint32_t, 3>, 4> blocks{
        {{0, 0, kBlock}, {0, 32768, 7232}, {1, kBlock, kBlock}, {2, 0, 3001}}};
    // 600 requests, 150 rounds of the four blocks: 150 × 43001 = 6450150 bytes expected in all.
    constexpr uint32_t kRequests = 600;
    std::string requests;
    for (uint32_t i = 0; i < kRequests; ++i) {
        const auto& [piece, offset, length] = blocks[i % blocks.size()];
        requests += RawPeer::MessageBytes(kWireRequest, {piece, offset, length});
    }
    ASSERT_TRUE(peer_.Send(requests));
    uint64_t expected = 0;
    for (uint32_t i = 0; i < kRequests; ++i) {
        // Names the failing block's index in any failure message.
        SCOPED_TRACE("block " + std::to_string(i));
        const auto& [piece, offset, length] = blocks[i % blocks.size()];
        ASSERT_NO_FATAL_FAILURE(ExpectPiece(piece, offset, length));
        expected += length;
    }
    Client& client = PeerOf(*torrent_);
    EXPECT_EQ(client.Uploaded(), expected);
    ASSERT_TRUE(ProcessEventsUntil([&] { return client.UploadRequestCount() == 0; }, 5s));
    // The socket's send capacity stays under kMostInFlight + 1 blocks, so the 600 blocks were
    // never all read into memory at once.
    EXPECT_LT(client.Socket().SendCapacity(), (UploadRequests::kMostInFlight + 1) * kBlock);
}

TEST_F(ServeTest, PeerThatFloodsRequestsIsDroppedNotStarved) {
    Unchoke();
    std::string flood;
    // Twice kMostWaiting requests at once, more than may wait at one peer.
    for (uint32_t i = 0; i < 2 * UploadRequests::kMostWaiting; ++i) {
        flood += RawPeer::MessageBytes(kWireRequest, {0, 0, kBlock});
    }
    ASSERT_TRUE(peer_.Send(flood));
    EXPECT_TRUE(peer_.WaitClosed(20s));
    EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent_); }, 5s));
    // Fewer than kMostWaiting blocks went out before the close, so the peer is dropped instead of
    // being served through the flood.
    EXPECT_LT(torrent_->GetUploaded(), uint64_t{kBlock} * UploadRequests::kMostWaiting);
}

// What a request gets by its shape: served, ignored (the peer stays and its next request is
// answered) or the peer dropped.
enum class Outcome { Served, Ignored, Dropped };

struct RequestCase {
    const char* label;
    uint32_t piece;
    uint32_t offset;
    uint32_t length;
    Outcome outcome;
};

class RequestOutcomeTest : public ClientWireFixture,
                           public ::testing::WithParamInterface<RequestCase> {
  protected:
    // 256 KiB pieces.
    static constexpr uint32_t kPiece = 262144;

    // Three pieces of 256 KiB, of which the last is damaged on disk: a downloading torrent
    // that holds pieces 0 and 1 only.
    void SetUp() override {
        data_ = MetainfoWriter::PatternData(3 * kPiece, 31);
        std::string onDisk = data_;
        // Flips bits in one byte of piece 2 on disk, so the check at open finds pieces 0 and 1
        // good and piece 2 missing.
        onDisk[2 * kPiece + 5] = static_cast<char>(onDisk[2 * kPiece + 5] ^ 0x55);
        dir_.MakeFolder("part");
        dir_.WriteFile("part/r.bin", onDisk);
        // The torrent opens over the file already in part/, so it starts by checking what is
        // there.
        torrent_ = Open(WriteTorrent(OneFile("r.bin", data_, kPiece), "part/t.torrent"));
        ASSERT_NE(torrent_, nullptr);
        // The piece states are read only after the torrent is running, once the check has
        // finished.
        WaitForMode(*torrent_, TorrentMode::Running);
        ASSERT_EQ(torrent_->Pieces().GetPieceState(1), kPieceComplete);
        ASSERT_EQ(torrent_->Pieces().GetPieceState(2), kPieceMissing);
        peer_ = ConnectAccepted(*torrent_);
        ASSERT_TRUE(peer_.SendMessage(kWireInterested));
        ASSERT_TRUE(ProcessEventsUntil([&] { return PeerOf(*torrent_).PeerInterested(); }, 5s));
        // Rechoke must unchoke the one interested peer; any other message first fails the test.
        torrent_->Rechoke();
        std::optional<RawPeer::Message> unchoke = peer_.ReadMessageExcept({});
        ASSERT_TRUE(unchoke);
        ASSERT_EQ(unchoke->id, kWireUnchoke);
    }

    void ExpectPiece(uint32_t piece, uint32_t offset, uint32_t length) {
        ExpectBlock(peer_, data_, kPiece, piece, offset, length);
    }

    std::string data_;
    Torrent* torrent_ = nullptr;
    RawPeer peer_;
};

// Ignored is shown by sending a valid request next: its block must be the first message back, with
// only its 16384 bytes uploaded and the peer still there.
TEST_P(RequestOutcomeTest, ServesIgnoresOrDrops) {
    const RequestCase& c = GetParam();
    ASSERT_TRUE(peer_.SendMessage(kWireRequest, {c.piece, c.offset, c.length}));
    switch (c.outcome) {
        case Outcome::Served:
            ExpectPiece(c.piece, c.offset, c.length);
            EXPECT_EQ(torrent_->GetUploaded(), c.length);
            break;
        case Outcome::Ignored:
            ASSERT_TRUE(peer_.SendMessage(kWireRequest, {0, 0, kBlock}));
            ExpectPiece(0, 0, kBlock);
            EXPECT_EQ(torrent_->GetUploaded(), kBlock);
            EXPECT_EQ(torrent_->GetPeers().size(), 1u);
            break;
        case Outcome::Dropped:
            EXPECT_TRUE(peer_.WaitClosed());
            EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent_); }, 5s));
            EXPECT_EQ(torrent_->GetUploaded(), 0u);
            break;
    }
}

// A 16384-byte block at offset 16384 is served; 131072 bytes (128 KiB) is the longest length
// served, while 131073 and a whole 262144-byte piece drop the peer; a request for piece 2, which
// we lack, is ignored when its length is allowed but drops the peer when too long, so length is
// judged whether or not we have the piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestOutcomeTest,
    ::testing::Values(RequestCase{"OneBlock", 0, kBlock, kBlock, Outcome::Served},
                      RequestCase{"OldClientsLongestRequest", 1, 65536, 131072, Outcome::Served},
                      RequestCase{"OneByteLonger", 0, 0, 131073, Outcome::Dropped},
                      RequestCase{"WholePiece", 1, 0, 262144, Outcome::Dropped},
                      RequestCase{"PieceWeLack", 2, 0, kBlock, Outcome::Ignored},
                      RequestCase{"PieceWeLackTooLong", 2, 0, 131073, Outcome::Dropped}),
    [](const ::testing::TestParamInfo<RequestCase>& test) { return test.param.label; });

// A data file cut short under a seeding torrent: a block that cannot be read is never sent
// (not even in part), the row names the file and the reason, and a peer whose requests keep
// failing goes.
struct FailedReadCase {
    const char* label;
    uint32_t keepBytes;               // the file is cut to this length
    std::vector<uint32_t> requested;  // one block at offset 0 of each of these pieces
    std::vector<uint32_t> served;     // the pieces that come back, in order
    // Whether the peer must be closed after the served blocks.
    bool dropped;
};

class FailedReadTest : public ClientWireFixture,
                       public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedReadTest, SendsOnlyBytesReadFromTheFile) {
    const FailedReadCase& c = GetParam();
    const std::string data = MetainfoWriter::PatternData(4 * kBlock, 41);
    // Four one-block pieces, all present, so the torrent seeds.
    Torrent* torrent = LoadSeeding(OneFile("s.bin", data, kBlock));
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    ASSERT_TRUE(peer.SendMessage(kWireInterested));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PeerOf(*torrent).PeerInterested(); }, 5s));
    torrent->Rechoke();
    ASSERT_TRUE(peer.ReadMessageExcept({}));  // unchoke
    // The file is cut only after the unchoke, so loading saw every piece and the requests are
    // accepted; the reads fail only now.
    ASSERT_EQ(::truncate(dir_.Join("seed/s.bin").c_str(), c.keepBytes), 0);

    std::string requests;
    for (uint32_t piece : c.requested)
        requests += RawPeer::MessageBytes(kWireRequest, {piece, 0, kBlock});
    ASSERT_TRUE(peer.Send(requests));
    for (uint32_t piece : c.served)
        ASSERT_NO_FATAL_FAILURE(ExpectBlock(peer, data, kBlock, piece, 0, kBlock));
    if (c.dropped) {
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent); }, 5s));
        EXPECT_FALSE(peer.ReadMessageExcept({}, 100ms));  // nothing came before the close
    } else {
        EXPECT_EQ(torrent->GetPeers().size(), 1u);
    }
    // Only whole blocks read from the file count as uploaded: 16384 bytes per served piece.
    EXPECT_EQ(torrent->GetUploaded(), uint64_t{kBlock} * c.served.size());
    // The status must begin with the read error text and end with the file name, the ENODATA
    // number and its system text, in every case here.
    const std::string reason =
        "s.bin': Error #" + std::to_string(ENODATA) + " Motivo: '" + std::strerror(ENODATA) + "'";
    EXPECT_TRUE(View().Status().starts_with("Error leyendo '")) << View().Status();
    EXPECT_TRUE(View().Status().ends_with(reason)) << View().Status();
}

// With 16384 bytes left, piece 0 is read and piece 1 fails and is skipped; with 0 bytes all three
// reads fail, nothing is sent and the peer is dropped; with 16484 bytes piece 1 has only 100 bytes
// and none of them is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReadTest,
    ::testing::Values(FailedReadCase{"AFailedReadSkipsOnlyItsRequest", kBlock, {1, 0}, {0}, false},
                      FailedReadCase{"ReadsThatKeepFailingDropThePeer", 0, {1, 2, 3}, {}, true},
                      FailedReadCase{
                          "ABlockCutHalfWayIsNotSent", kBlock + 100, {1, 0}, {0}, false}),
    [](const ::testing::TestParamInfo<FailedReadCase>& test) { return test.param.label; });

// --- Peer list row ----------------------------------------------------------------------------

TEST_F(TransferTest, RowShowsDashesUntilConnected) {
    // 20000 bytes in 16384-byte pieces: two pieces, the second 3616 bytes.
    Torrent* torrent = LoadDownloading(OneFile("r.bin", std::string(20000, 'r'), kBlock));
    ASSERT_NE(torrent, nullptr);
    torrent->AddTrackerPeer("", 6881, nullptr);  // does not resolve: stays connecting
    // The tracker peer's connection has only started, so the client is still Connecting.
    torrent->StartNewPeers();
    Client& client = PeerOf(*torrent);
    EXPECT_EQ(client.GetState(), Client::Connecting);
    client.UpdateRow();
    const PeerRow& row = View().peerRows.at(&client);
    EXPECT_EQ(row.texts[0], ":6881");
    EXPECT_EQ(row.texts[1], "Conectando");
    // Only the address and state are filled; every column from 2 to 11 shows a dash.
    for (std::size_t column = 2; column < 12; ++column)
        EXPECT_EQ(row.texts[column], "-") << column;
}

TEST_F(TransferTest, RowOfAConnectedPeer) {
    const std::string data = MetainfoWriter::PatternData(4 * kBlock, 8);
    Torrent* torrent = LoadSeeding(OneFile("s.bin", data, kBlock));
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    // A have for piece 1 makes the peer hold 1 of 4 pieces, shown as 25.00% in column 8.
    ASSERT_TRUE(
        peer.Send(RawPeer::MessageBytes(kWireHave, {1}) + RawPeer::MessageBytes(kWireInterested)));
    Client& client = PeerOf(*torrent);
    ASSERT_TRUE(ProcessEventsUntil([&] { return client.PeerInterested(); }, 5s));
    // Unchoke is called directly; the next message the peer reads is that unchoke.
    client.Unchoke();
    ASSERT_TRUE(peer.ReadMessage());
    // One request answered: 16384 bytes of the 65536-byte torrent uploaded.
    ASSERT_TRUE(peer.SendMessage(kWireRequest, {0, 0, kBlock}));
    ASSERT_TRUE(peer.ReadMessageExcept({}));
    client.UpdateRow();
    const PeerRow& row = View().peerRows.at(&client);
    EXPECT_EQ(row.texts[0], "127.0.0.1:" + std::to_string(client.Socket().Port()) + "*");
    EXPECT_EQ(row.texts[1], "Subiendo");  // the peer chokes us, we do not choke it
    EXPECT_EQ(row.texts[2], "Si");
    EXPECT_EQ(row.texts[3], "Si");
    EXPECT_EQ(row.texts[6], "No");
    EXPECT_EQ(row.texts[7], "No");
    EXPECT_EQ(row.texts[8], "25.00%");
    EXPECT_EQ(row.texts[9], FormatSize(0) + " (0.00%)");
    // 16384 / 65536 = 25.00% of the torrent next to the formatted size; downloaded is 0 (0.00%).
    EXPECT_EQ(row.texts[10], FormatSize(kBlock) + " (25.00%)");
    EXPECT_EQ(row.texts[11], "Azureus 2.1.0.4");
    // Column 5 is the current upload rate formatted the same way, whatever its value.
    EXPECT_EQ(row.texts[5], FormatRate(client.UploadRate()));
    EXPECT_EQ(row.uploaded, kBlock);
}

}  // namespace
}  // namespace zelvora::test
