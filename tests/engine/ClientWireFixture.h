#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/Client.h"
#include "engine/Session.h"
#include "engine/Torrent.h"
#include "engine/TorrentTestFixture.h"
#include "support/RawPeer.h"

namespace zelvora::test {

using namespace std::chrono_literals;

// Ids of the peer wire messages, as a scripted peer writes and reads them.
enum WireId : uint8_t {
    kWireChoke = 0,
    kWireUnchoke = 1,
    kWireInterested = 2,
    kWireNotInterested = 3,
    kWireHave = 4,
    kWireBitfield = 5,
    kWireRequest = 6,
    kWirePiece = 7,
    kWireCancel = 8,
};

// A session listening on an ephemeral port with a torrent loaded, and raw peers scripted by the
// test on either side of the connection.
class ClientWireFixture : public TorrentFixture {
  protected:
    static constexpr const char* kPeerId = "-AZ2104-abcdefghijkl";

    ClientWireFixture() {
        SetInt("Port", 0);
        session_->StartListening();
    }
    ~ClientWireFixture() override { Client::SetTickSourceForTesting(nullptr); }

    // A torrent whose data is absent: every piece Missing, mode Running once the (failing)
    // first announce is over.
    Torrent* LoadDownloading(const Metainfo& metainfo, const std::string& folder = "down") {
        dir_.MakeFolder(folder);
        Torrent* torrent = Open(WriteTorrent(metainfo, folder + "/t.torrent"));
        if (torrent != nullptr)
            WaitForMode(*torrent, TorrentMode::Running);
        return torrent;
    }

    // A torrent whose data is in place: every piece Complete, mode Finished.
    Torrent* LoadSeeding(const Metainfo& metainfo, const std::string& folder = "seed") {
        dir_.MakeFolder(folder);
        const std::string base = folder + "/" + metainfo.name;
        if (metainfo.singleFile) {
            dir_.WriteFile(base, metainfo.files[0].contents);
        } else {
            for (const MetainfoFile& file : metainfo.files) {
                std::string path = base;
                for (const std::string& part : file.path)
                    path += "/" + part;
                dir_.WriteFile(path, file.contents);
            }
        }
        Torrent* torrent = Open(WriteTorrent(metainfo, folder + "/t.torrent"));
        if (torrent != nullptr)
            WaitForMode(*torrent, TorrentMode::Finished);
        return torrent;
    }

    static void WaitForMode(const Torrent& torrent, TorrentMode mode) {
        ProcessEventsUntil([&] { return torrent.GetMode() == mode; }, 30s);
        WaitForWorkers(torrent);
        EXPECT_EQ(torrent.GetMode(), mode);
    }

    static std::string HashOf(const Torrent& torrent) {
        return std::string(reinterpret_cast<const char*>(torrent.GetInfoHash().data()), 20);
    }
    static std::string OwnIdOf(const Torrent& torrent) {
        return std::string(reinterpret_cast<const char*>(torrent.GetPeerId().data()), 20);
    }
    static PeerId ToPeerId(const std::string& text) {
        PeerId id{};
        std::copy_n(text.begin(), std::min<std::size_t>(20, text.size()), id.begin());
        return id;
    }

    // A raw peer that connects to the session's listening port and sends `handshake`.
    RawPeer ConnectIncoming(const std::string& handshake) {
        RawPeer peer = RawPeer::ConnectTo(session_->ListeningPort());
        EXPECT_TRUE(peer.IsOpen());
        EXPECT_TRUE(peer.Send(handshake));
        return peer;
    }

    // An incoming peer whose handshake the torrent accepts; our handshake and bitfield have
    // been read off the wire, the bitfield kept in `bitfield`.
    RawPeer ConnectAccepted(Torrent& torrent, const std::string& peerId = kPeerId) {
        RawPeer peer = ConnectIncoming(RawPeer::Handshake(HashOf(torrent), peerId));
        const std::optional<std::string> reply = peer.Read(68);
        EXPECT_TRUE(reply);
        if (reply) {
            EXPECT_EQ(reply->substr(28, 20), HashOf(torrent));
        }
        std::optional<RawPeer::Message> first = peer.ReadMessage();
        EXPECT_TRUE(first && first->id == kWireBitfield);
        if (first)
            bitfield = first->payload;
        EXPECT_TRUE(ProcessEventsUntil([&] { return HandshakeDone(torrent); }, 5s));
        return peer;
    }

    // Adds a tracker peer for a raw listener, starts it and returns the accepted connection,
    // with our handshake already read.
    std::optional<RawPeer> ConnectOutgoing(Torrent& torrent, RawPeer& listener,
                                           const PeerId* recorded,
                                           const std::string& address = "127.0.0.1") {
        torrent.AddTrackerPeer(address, listener.LocalPort(), recorded);
        torrent.StartNewPeers();
        std::optional<RawPeer> accepted = listener.Accept();
        if (!accepted)
            return accepted;
        const std::optional<std::string> handshake = accepted->Read(68);
        EXPECT_TRUE(handshake);
        if (handshake) {
            EXPECT_EQ(handshake->substr(48, 20), OwnIdOf(torrent));
        }
        return accepted;
    }

    // The torrent's first peer; throws (and so fails the test) when it has none.
    // A further peer on our side of the torrent. Incoming connections all come from 127.0.0.1,
    // and a second one from a connected address is refused, so this one is a tracker peer
    // under another text for the same address ("127.0.0.01", ...) that we connect to.
    RawPeer ConnectAnother(Torrent& torrent, const std::string& peerId, int index) {
        listeners_.push_back(RawPeer::ListenOnAnyPort());
        const std::string address =
            "127.0.0." + std::string(static_cast<std::size_t>(index), '0') + "1";
        std::optional<RawPeer> peer = ConnectOutgoing(torrent, listeners_.back(), nullptr, address);
        EXPECT_TRUE(peer);
        if (!peer)
            return RawPeer();
        EXPECT_TRUE(peer->Send(RawPeer::Handshake(HashOf(torrent), peerId)));
        std::optional<RawPeer::Message> first = peer->ReadMessage();
        EXPECT_TRUE(first && first->id == kWireBitfield);
        return std::move(*peer);
    }

    static Client& PeerOf(const Torrent& torrent) { return *torrent.GetPeers().at(0); }
    // Every peer of the torrent has finished its handshake.
    static bool HandshakeDone(const Torrent& torrent) {
        const auto& peers = torrent.GetPeers();
        return !peers.empty() && std::all_of(peers.begin(), peers.end(), [](const auto& peer) {
            return peer->IsHandshakeDone();
        });
    }
    static bool NoPeers(const Torrent& torrent) { return torrent.GetPeers().empty(); }

    // The bytes of `length` at `offset` of piece `piece` of a torrent laid out from `data`.
    static std::string Slice(const std::string& data, uint32_t pieceLength, uint32_t piece,
                             uint32_t offset, uint32_t length) {
        return data.substr(std::size_t{piece} * pieceLength + offset, length);
    }

    std::string bitfield;  // the last bitfield read by ConnectAccepted
    std::vector<RawPeer> listeners_;
};

// Waits for the next request and returns (piece, offset, length).
inline std::optional<std::array<uint32_t, 3>> NextRequest(RawPeer& peer,
                                                          std::chrono::milliseconds timeout = 5s) {
    std::optional<RawPeer::Message> message =
        peer.ReadMessageExcept({kWireInterested, kWireNotInterested, kWireHave}, timeout);
    if (!message || message->id != kWireRequest)
        return std::nullopt;
    return std::array<uint32_t, 3>{message->Field(0), message->Field(1), message->Field(2)};
}

// A single-file metainfo named `name` over `contents`.
inline Metainfo OneFile(const std::string& name, std::string contents, int64_t pieceLength) {
    Metainfo metainfo;
    metainfo.name = name;
    metainfo.pieceLength = pieceLength;
    metainfo.files.push_back(MetainfoFile{{}, std::move(contents), std::nullopt});
    return metainfo;
}

// A clock for request deadlines that tests move by hand.
struct ManualClock {
    static inline uint32_t now = 0;
    static uint32_t Tick() { return now; }
    static void Install(uint32_t start) {
        now = start;
        Client::SetTickSourceForTesting(&ManualClock::Tick);
    }
};

}  // namespace zelvora::test
