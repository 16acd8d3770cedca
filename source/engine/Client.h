#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Tracked.h"
#include "engine/DataSocket.h"
#include "engine/Torrent.h"

namespace zelvora {

// One connection of a torrent to one remote peer: the peer wire protocol over a DataSocket,
// the four choke and interest flags, the pieces the peer has, block requests in both
// directions and the per-second statistics of the peer list.
class Client {
public:
    enum State : int32_t { New = 0, Connecting = 1, Connected = 2 };

    // From a tracker entry: `peerId` is the id on record, or nullptr when the tracker gave none
    // (compact replies); then any peer id but our own is accepted in the handshake.
    Client(Torrent& torrent, std::string address, uint16_t port, const PeerId* peerId);
    ~Client();  // chokes the peer, closes the socket, takes back availability, leaves the queue

    void Connect();
    void Adopt(TrackedPtr<DataSocket> socket);  // accepted socket; peer id from its handshake
    // Called by Torrent::RemovePeer before the memory is released: every effect of destruction
    // happens here, at once; afterwards the client ignores every event.
    void Shutdown();
    bool IsShutDown() const { return shutDown_; }

    // Messages and policy.
    void SendKeepAlive();
    void Choke();
    void Unchoke();
    void UpdateInterest();
    void SendHave(uint32_t piece);
    void Pause();
    void Resume();

    // Block transfer.
    void RequestNext();
    void Request(uint32_t piece, uint32_t block);
    void CancelRequest(uint32_t piece, uint32_t block, bool again);
    void SetUploadLimit(uint32_t bytesPerSecond);
    uint32_t GetUploadLimit() const;
    int32_t UploadRate() const;    // mean of the last 30 one-second samples
    int32_t DownloadRate() const;
    int32_t CurrentUploadRate() const { return static_cast<int32_t>(sentLastSecond_); }
    int32_t CurrentDownloadRate() const { return static_cast<int32_t>(receivedLastSecond_); }
    void UpdateRow();  // once a second: time-out, rate sample, peer list texts

    static std::string IdentifyClient(const uint8_t peerId[20]);

    // Accessors.
    State GetState() const { return state_; }
    bool IsHandshakeDone() const { return handshakeDone_; }
    bool WeChoke() const { return weChoke_; }
    bool WeAreInterested() const { return weInterested_; }
    bool PeerChokes() const { return peerChokes_; }
    bool PeerInterested() const { return peerInterested_; }
    bool IsSeed() const { return peerIsSeed_; }
    bool IsIncoming() const { return incoming_; }
    bool HasPiece(uint32_t piece) const;
    double PeerCompletion() const;  // fraction of pieces the peer has; 0 unless Connected
    const std::string& Address() const { return address_; }
    uint16_t Port() const { return port_; }
    uint64_t Uploaded() const { return uploaded_; }
    uint64_t Downloaded() const { return downloaded_; }
    const std::string& ClientName() const { return clientName_; }

private:
    // Implementation detail of the peer-wire helper; free to change.
    Torrent& torrent_;
    std::string address_;
    uint16_t port_ = 0;
    PeerId peerId_{};
    bool hasPeerId_ = false;
    State state_ = New;
    bool shutDown_ = false;
    bool handshakeDone_ = false;
    bool weInterested_ = false;
    bool weChoke_ = true;
    bool peerInterested_ = false;
    bool peerChokes_ = true;
    bool peerIsSeed_ = false;
    bool incoming_ = false;
    bool timedOut_ = false;
    uint32_t requestDeadline_ = 0;
    uint32_t receivedLastSecond_ = 0;
    uint32_t sentLastSecond_ = 0;
    uint64_t uploaded_ = 0;
    uint64_t downloaded_ = 0;
    std::string clientName_ = "Desconocido";
    TrackedPtr<DataSocket> socket_;
};

}  // namespace zelvora
