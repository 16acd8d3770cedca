/*
 * Drives the peer wire protocol from a raw socket peer against a torrent loaded as downloading or
 * seeding. Each test connects a RawPeer through ClientWireFixture, writes hand-built bytes, then
 * runs the event loop until the peer set, the piece availability or the messages sent back show
 * the result. Parameterized suites cover handshake checks, the connection limit, malformed or
 * hostile messages and bitfields that arrive late. The remaining tests cover choking, interest,
 * pause and resume, and keep-alives.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Settings.h"
#include "engine/ClientWireFixture.h"

namespace zelvora::test {
namespace {

// Twelve pieces of one block each: normal mode for a torrent that has none of them.
Metainfo TwelvePieces() {
    // 12*16384 bytes in 16384-byte pieces gives twelve pieces, so its bitfield is two bytes with
    // four spare bits.
    return OneFile("twelve.bin", MetainfoWriter::PatternData(12 * 16384, 3), 16384);
}

// --- Handshake -------------------------------------------------------------------------------

enum class Sent { Recorded, Other, Own, WrongHash, WrongLengthByte, WrongName };

// One handshake scenario: what the tracker recorded, what the raw peer puts in its handshake, and
// whether the torrent should accept it.
struct HandshakeCase {
    const char* label;
    bool recordId;  // the tracker listed a peer id
    Sent sent;
    bool accepted;
};

class HandshakeTest : public ClientWireFixture,
                      public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, OutgoingConnectionChecksThePeersHandshake) {
    const HandshakeCase& c = GetParam();
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer listener = RawPeer::ListenOnAnyPort();
    const PeerId recorded = ToPeerId(kPeerId);
    std::optional<RawPeer> peer =
        ConnectOutgoing(*torrent, listener, c.recordId ? &recorded : nullptr);
    ASSERT_TRUE(peer);

    std::string hash = HashOf(*torrent);
    std::string id = kPeerId;
    if (c.sent == Sent::Other)
        id = "-LT0D60-zzzzzzzzzzzz";
    if (c.sent == Sent::Own)
        id = OwnIdOf(*torrent);
    if (c.sent == Sent::WrongHash)
        hash[7] = static_cast<char>(hash[7] ^ 1);
    std::string handshake = RawPeer::Handshake(hash, id);
    if (c.sent == Sent::WrongLengthByte)
        handshake[0] = 18;
    if (c.sent == Sent::WrongName)
        handshake[19] = 'L';
    ASSERT_TRUE(peer->Send(handshake));

    if (c.accepted) {
        std::optional<RawPeer::Message> message = peer->ReadMessage();
        ASSERT_TRUE(message);
        // An accepted handshake is answered first with the torrent's bitfield.
        EXPECT_EQ(message->id, kWireBitfield);
        ASSERT_EQ(torrent->GetPeers().size(), 1u);
        EXPECT_TRUE(PeerOf(*torrent).IsHandshakeDone());
    } else {
        EXPECT_TRUE(peer->WaitClosed());
        EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent); }, 5s));
        // Nothing was left to read after the close, so a refused peer got no bitfield.
        EXPECT_EQ(peer->Pending(), "");  // no bitfield went out
    }
}

// Cases: a listed id must match exactly; any id passes when none was listed; our own id and any
// damage to the hash, the length byte or the name are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeTest,
    ::testing::Values(HandshakeCase{"RecordedId", true, Sent::Recorded, true},
                      HandshakeCase{"IdOtherThanListed", true, Sent::Other, false},
                      HandshakeCase{"NoIdOnRecordAnyId", false, Sent::Other, true},
                      HandshakeCase{"OurOwnId", false, Sent::Own, false},
                      HandshakeCase{"WrongInfoHash", false, Sent::WrongHash, false},
                      HandshakeCase{"ProtocolLength18", false, Sent::WrongLengthByte, false},
                      HandshakeCase{"WrongProtocolName", false, Sent::WrongName, false}),
    [](const ::testing::TestParamInfo<HandshakeCase>& test) { return test.param.label; });

using ClientProtocolTest = ClientWireFixture;

TEST_F(ClientProtocolTest, BitfieldGoesOutEvenWhenEmpty) {
    Metainfo nine = OneFile("nine.bin", MetainfoWriter::PatternData(9 * 16384 - 100, 4), 16384);
    Torrent* downloading = LoadDownloading(nine);
    ASSERT_NE(downloading, nullptr);
    RawPeer peer = ConnectAccepted(*downloading);
    // Nine pieces need ceil(9/8) = 2 bytes. A torrent holding no pieces still sends both, as
    // zeros.
    EXPECT_EQ(bitfield, std::string(2, '\0'));
    EXPECT_EQ(PeerOf(*downloading).ClientName(), "Azureus 2.1.0.4");
}

TEST_F(ClientProtocolTest, SeedSendsEveryBitWithSpareBitsClear) {
    Metainfo nine = OneFile("nine.bin", MetainfoWriter::PatternData(9 * 16384 - 100, 4), 16384);
    Torrent* seeding = LoadSeeding(nine);
    ASSERT_NE(seeding, nullptr);
    RawPeer peer = ConnectAccepted(*seeding);
    // Nine set bits fill the first byte and the top bit of the second (0x80); the seven spare bits
    // stay clear.
    EXPECT_EQ(bitfield, std::string("\xFF\x80", 2));
}

struct LimitCase {
    int otherPeers;
    bool accepted;
};

class ConnectionLimitTest : public ClientWireFixture,
                            public ::testing::WithParamInterface<LimitCase> {};

// Peers that never sent a byte count as well: the others here are connected but silent.
TEST_P(ConnectionLimitTest, HandshakeIsRefusedWhileThePeerSetIsFull) {
    // With the limit at 25, 23 silent peers plus the newcomer still fit, but 24 fill the set and
    // the newcomer's handshake is refused.
    SetInt("MaxConnections", 25);
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer silent = RawPeer::ListenOnAnyPort();
    // Distinct address texts that all mean 127.0.0.1 ("127.0.0.01", "127.0.0.001", ...), none
    // of them the text an accepted connection gets.
    for (int i = 1; i <= GetParam().otherPeers; ++i) {
        torrent->AddTrackerPeer("127.0.0." + std::string(static_cast<std::size_t>(i), '0') + "1",
                                silent.LocalPort(), nullptr);
    }
    // Starts the listed peers so they are in the peer set before the incoming handshake arrives.
    torrent->StartNewPeers();
    const auto others = static_cast<std::size_t>(GetParam().otherPeers);
    RawPeer peer = ConnectIncoming(RawPeer::Handshake(HashOf(*torrent), kPeerId));
    if (GetParam().accepted) {
        // 68 bytes is one full handshake in reply.
        EXPECT_TRUE(peer.Read(68));
        EXPECT_TRUE(
            ProcessEventsUntil([&] { return torrent->GetPeers().size() == others + 1; }, 5s));
    } else {
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_EQ(torrent->GetPeers().size(), others);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ConnectionLimitTest,
                         ::testing::Values(LimitCase{23, true}, LimitCase{24, false}));

// --- Framing and control messages --------------------------------------------------------------

TEST_F(ClientProtocolTest, SplitMessageIsHandledOnceItsLastByteArrives) {
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    ASSERT_TRUE(peer.Send(RawPeer::Uint32(0)));  // keep-alive
    // A 5-byte message with id 9 between the keep-alive and the have, which must be skipped
    // without losing the framing.
    ASSERT_TRUE(peer.Send(RawPeer::Uint32(5) + std::string("\x09\x00\x00\x1a\xe1", 5)));  // id 9
    const std::string have = RawPeer::MessageBytes(kWireHave, {3});
    // The 9-byte have is sent in three 3-byte pieces. After the first six bytes availability stays
    // 0, and it changes only once the last chunk arrives.
    ASSERT_TRUE(peer.Send(have.substr(0, 3)));
    peer.Idle(50ms);
    ASSERT_TRUE(peer.Send(have.substr(3, 3)));
    peer.Idle(50ms);
    EXPECT_EQ(torrent->Pieces().GetAvailability(3), 0u);
    ASSERT_TRUE(peer.Send(have.substr(6)));
    EXPECT_TRUE(ProcessEventsUntil([&] { return torrent->Pieces().GetAvailability(3) == 1; }, 5s));
    // The peer now has a piece the torrent lacks, so the torrent answers with interested.
    std::optional<RawPeer::Message> interested = peer.ReadMessage();
    ASSERT_TRUE(interested);
    EXPECT_EQ(interested->id, kWireInterested);
    EXPECT_TRUE(PeerOf(*torrent).WeAreInterested());
    // One piece of 16384 bytes is all the data the peer is known to hold.
    EXPECT_EQ(PeerOf(*torrent).PeerDataAmount(), 16384u);
}

struct HostileCase {
    const char* label;
    std::string bytes;
    bool removed;
};

class HostileMessageTest : public ClientWireFixture,
                           public ::testing::WithParamInterface<HostileCase> {};

// Either the peer is dropped, or the message is skipped and a have that follows it still works.
TEST_P(HostileMessageTest, PeerIsDroppedOrMessageSkipped) {
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    // A have for piece 1 follows each case's bytes. Its effect tells apart a peer that was dropped
    // from a message that was skipped.
    ASSERT_TRUE(peer.Send(GetParam().bytes + RawPeer::MessageBytes(kWireHave, {1})));
    if (GetParam().removed) {
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent); }, 5s));
        EXPECT_EQ(torrent->Pieces().GetAvailability(1), 0u);
    } else {
        EXPECT_TRUE(
            ProcessEventsUntil([&] { return torrent->Pieces().GetAvailability(1) == 1; }, 5s));
        ASSERT_EQ(torrent->GetPeers().size(), 1u);
        EXPECT_EQ(PeerOf(*torrent).PeerDataAmount(), 16384u);
    }
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Running);
}

// The length prefix need not match the body, so a message can claim far more bytes than are sent.
std::string Framed(uint32_t length, const std::string& body) {
    return RawPeer::Uint32(length) + body;
}

// Oversized lengths, a request or cancel longer than their fixed size, text that is not framed,
// and a have for piece 12 or beyond of twelve pieces drop the peer. Short messages, unknown ids
// and unwanted or out-of-range pieces are skipped. 9+16384+1 is one byte more than a piece message
// carrying a full 16384-byte block.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileMessageTest,
    ::testing::Values(
        HostileCase{"LengthAllOnes", Framed(0xFFFFFFFF, "\x07"), true},
        HostileCase{"LongerThanABlockMessage", Framed(9 + 16384 + 1, "\x07"), true},
        HostileCase{"LongRequest", Framed(14, std::string("\x06", 1) + std::string(13, '\0')),
                    true},
        HostileCase{"LongCancel", Framed(17, std::string("\x08", 1) + std::string(16, '\0')), true},
        HostileCase{"HttpRequest", "GET /announce HTTP/1.1\r\n\r\n", true},
        HostileCase{"HaveOutOfRange", RawPeer::MessageBytes(kWireHave, {12}), true},
        HostileCase{"HaveFarOutOfRange", RawPeer::MessageBytes(kWireHave, {0xFFFFFFFF}), true},
        HostileCase{"ShortHave", Framed(3, std::string("\x04\x00\x00", 3)), false},
        HostileCase{"ShortBitfield", Framed(1, "\x05"), false},
        HostileCase{"ShortRequest", Framed(5, std::string("\x06\x00\x00\x00\x00", 5)), false},
        HostileCase{"ShortPiece", Framed(8, std::string("\x07", 1) + std::string(7, '\0')), false},
        HostileCase{"ShortCancel", Framed(1, "\x08"), false},
        HostileCase{"UnknownId", Framed(100, std::string("\xC8", 1) + std::string(99, 'x')), false},
        HostileCase{"PieceNobodyAskedForPastTheEnd",
                    RawPeer::PieceMessage(11, 16384, std::string(16384, 'x')), false},
        HostileCase{"PieceIndexOutOfRange", RawPeer::PieceMessage(0xFFFFFFF0, 0, "abc"), false},
        HostileCase{"PieceOffsetWrapsAround",
                    RawPeer::PieceMessage(11, 0xFFFFC000, std::string(16384, 'x')), false}),
    [](const ::testing::TestParamInfo<HostileCase>& test) { return test.param.label; });

struct LaterBitfieldCase {
    const char* label;
    std::string before;  // what the peer sends ahead of its bitfield of pieces 0 to 5
    bool resorts;
};

class LaterBitfieldTest : public ClientWireFixture,
                          public ::testing::WithParamInterface<LaterBitfieldCase> {};

// Only a bitfield that comes first (keep-alives aside) re-sorts the piece orders; a later one
// counts as haves, so the rarity order stays as it was while the availabilities move.
TEST_P(LaterBitfieldTest, OnlyTheFirstMessageReSortsThePieceOrders) {
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    // 0xFC then a zero byte sets pieces 0 to 5 of twelve. The length prefix of 3 covers the id and
    // these two bytes.
    std::string bits = "\xFC";
    bits += '\0';
    ASSERT_TRUE(peer.Send(GetParam().before + RawPeer::Uint32(3) + "\x05" + bits));
    // Waiting for piece 5 ensures the whole bitfield has been handled.
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent->Pieces().GetAvailability(5) == 1; }, 5s));
    for (uint32_t piece = 0; piece < 6; ++piece)
        EXPECT_EQ(torrent->Pieces().GetAvailability(piece), 1u) << piece;
    EXPECT_EQ(torrent->Pieces().GetAvailability(6), 0u);
    // Sorted by availability, the six pieces the peer lacks come first.
    EXPECT_EQ(torrent->Picker().GetRarityOrder(0), GetParam().resorts ? 6u : 0u);
    ASSERT_EQ(torrent->GetPeers().size(), 1u);
    EXPECT_TRUE(PeerOf(*torrent).WeAreInterested());
}

// An empty bitfield or an unknown message sent first uses up the first-message slot, so the later
// bitfield no longer re-sorts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaterBitfieldTest,
    ::testing::Values(LaterBitfieldCase{"FirstMessage", "", true},
                      LaterBitfieldCase{"AfterAKeepAlive", RawPeer::Uint32(0), true},
                      LaterBitfieldCase{"AfterAnEmptyBitfield", RawPeer::BitfieldMessage(12, false),
                                        false},
                      LaterBitfieldCase{"AfterAnUnknownMessage",
                                        RawPeer::Uint32(2) + std::string("\x09\x01", 2), false}),
    [](const ::testing::TestParamInfo<LaterBitfieldCase>& test) { return test.param.label; });

TEST_F(ClientProtocolTest, PeerThatClosesNoLongerCountsInAvailability) {
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    ASSERT_TRUE(peer.Send(RawPeer::BitfieldMessage(12, true)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent->Pieces().GetAvailability(11) == 1; }, 5s));
    // A full bitfield marks the peer as a seed with completion 1.0. Once it closes, its count is
    // removed from every piece.
    EXPECT_TRUE(PeerOf(*torrent).IsSeed());
    EXPECT_DOUBLE_EQ(PeerOf(*torrent).PeerCompletion(), 1.0);
    peer.Close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return NoPeers(*torrent); }, 5s));
    for (uint32_t piece = 0; piece < 12; ++piece)
        EXPECT_EQ(torrent->Pieces().GetAvailability(piece), 0u);
}

TEST_F(ClientProtocolTest, NotInterestedFromAnUnchokedPeerChokesItAndQueuesIt) {
    Torrent* torrent = LoadSeeding(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    // The torrent is seeding, so an interested peer waits in the upload queue until Rechoke gives
    // it a slot.
    ASSERT_TRUE(peer.SendMessage(kWireInterested));
    ASSERT_TRUE(ProcessEventsUntil([&] { return PeerOf(*torrent).PeerInterested(); }, 5s));
    EXPECT_EQ(torrent->GetUploadQueue().size(), 1u);
    torrent->Rechoke();  // a free slot goes to the head of the queue
    std::optional<RawPeer::Message> unchoke = peer.ReadMessage();
    ASSERT_TRUE(unchoke);
    EXPECT_EQ(unchoke->id, kWireUnchoke);
    EXPECT_TRUE(torrent->GetUploadQueue().empty());
    EXPECT_EQ(torrent->GetUnchokedCount(), 1);

    // Not-interested from an unchoked peer brings a choke back. The peer rejoins the queue and the
    // unchoked count drops to 0.
    ASSERT_TRUE(peer.SendMessage(kWireNotInterested));
    std::optional<RawPeer::Message> choke = peer.ReadMessage();
    ASSERT_TRUE(choke);
    EXPECT_EQ(choke->id, kWireChoke);
    EXPECT_TRUE(PeerOf(*torrent).WeChoke());
    EXPECT_EQ(torrent->GetUploadQueue().size(), 1u);
    EXPECT_EQ(torrent->GetUnchokedCount(), 0);
}

// An interested peer that is unchoked already does not wait for a slot, and a slot pass that
// meets it at the head of the queue moves on to the peers that do wait.
TEST_F(ClientProtocolTest, UnchokedPeerNeverBlocksTheHeadOfTheUploadQueue) {
    Torrent* torrent = LoadSeeding(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    Client* client = &PeerOf(*torrent);
    // Unchoked before it shows interest, so the peer never needs to wait in the upload queue.
    client->Unchoke();
    ASSERT_TRUE(peer.SendMessage(kWireInterested));
    ASSERT_TRUE(ProcessEventsUntil([&] { return client->PeerInterested(); }, 5s));
    EXPECT_TRUE(torrent->GetUploadQueue().empty());
}

TEST_F(ClientProtocolTest, PauseChokesAndWithdrawsInterestResumeRestoresIt) {
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    ASSERT_TRUE(peer.Send(RawPeer::BitfieldMessage(12, true)));
    std::optional<RawPeer::Message> interested = peer.ReadMessage();
    ASSERT_TRUE(interested && interested->id == kWireInterested);
    Client* client = &PeerOf(*torrent);
    client->Unchoke();
    ASSERT_TRUE(peer.ReadMessage());  // unchoke
    // Pause sends choke first, then not-interested, in that order.
    torrent->Pause();
    std::optional<RawPeer::Message> choke = peer.ReadMessage();
    std::optional<RawPeer::Message> notInterested = peer.ReadMessage();
    ASSERT_TRUE(choke && notInterested);
    EXPECT_EQ(choke->id, kWireChoke);
    EXPECT_EQ(notInterested->id, kWireNotInterested);
    // While paused an unchoke brings no requests.
    ASSERT_TRUE(peer.SendMessage(kWireUnchoke));
    // After 100 ms idle nothing is pending, so a paused torrent sends no requests even when
    // unchoked.
    peer.Idle(100ms);
    EXPECT_EQ(peer.Pending(), "");
    torrent->Resume();
    std::optional<RawPeer::Message> again = peer.ReadMessage();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, kWireInterested);
}

TEST_F(ClientProtocolTest, KeepAliveIsFourZeroBytes) {
    Torrent* torrent = LoadDownloading(TwelvePieces());
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    // A keep-alive is a zero length prefix with no id or body.
    torrent->SendKeepAlives();
    EXPECT_EQ(peer.Read(4), std::string(4, '\0'));
}

}  // namespace
}  // namespace zelvora::test
