#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/Tracked.h"
#include "engine/DataSocket.h"
#include "engine/PeerStatus.h"
#include "engine/Torrent.h"
#include "engine/UploadRequests.h"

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
    int32_t UploadRate() const;  // mean of the last 30 one-second samples
    int32_t DownloadRate() const;
    int32_t CurrentUploadRate() const { return static_cast<int32_t>(sentLastSecond_); }
    int32_t CurrentDownloadRate() const { return static_cast<int32_t>(receivedLastSecond_); }
    void UpdateRow();  // once a second: time-out, rate sample, peer list row
    PeerStatus Status() const;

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
    uint64_t PeerDataAmount() const { return peerDataAmount_; }
    bool IsTimedOut() const { return timedOut_; }
    uint32_t RequestDeadline() const { return requestDeadline_; }
    std::size_t OutstandingRequestCount() const { return outstanding_.size(); }
    bool IsOutstanding(uint32_t piece, uint32_t block) const;
    std::size_t UploadRequestCount() const { return uploads_.Size(); }
    const DataSocket& Socket() const { return *socket_; }

    // The millisecond clock of request deadlines; tests replace it to pass 120 s at once.
    using TickSource = uint32_t (*)();
    static void SetTickSourceForTesting(TickSource source);

    // Wire limit: the longest message a peer may send (a piece message of one block, or a
    // bitfield of this torrent). What a peer may ask of us is bounded in UploadRequests.
    uint32_t MaxMessageLength() const;

  private:
    struct Outstanding {
        uint32_t piece;
        uint32_t block;
    };

    static void OnConnect(DataSocket& socket, void* self, int error);
    static void OnReceive(DataSocket& socket, void* self, int error);
    static void OnClose(DataSocket& socket, void* self, int error);
    static void OnSent(DataSocket& socket, void* self, int error);
    void HandleConnect(int error);
    void HandleReceive();
    void HandleClose();
    void HandleSent();

    void AttachSocket();
    void CreatePeerPieces();
    void Remove();
    bool HandshakeAcceptable(const uint8_t* handshake) const;
    void SendHandshake();
    void SendBitfield();
    void SendMessage(uint8_t id, std::initializer_list<uint32_t> fields);
    void ProcessMessages();
    void HandleMessage(const uint8_t* body, uint32_t length);
    void HandleUnchoke();
    void HandleInterested();
    void HandleNotInterested();
    void HandleHave(const uint8_t* payload, uint32_t length);
    void HandleBitfield(const uint8_t* payload, uint32_t length, bool first);
    void HandleRequest(const uint8_t* payload, uint32_t length);
    void HandlePiece(const uint8_t* payload, uint32_t length);
    void HandleCancel(const uint8_t* payload, uint32_t length);
    bool AddPeerPiece(uint32_t piece);
    void FinishPiece(uint32_t piece);
    bool CheckRequestDeadline();
    void ServeNext();
    bool SendBlock(const UploadRequests::Request& request);
    void GiveUpRequests();
    void SetBlockMissing(uint32_t piece, uint32_t block);
    bool IsPieceComplete(uint32_t piece) const;
    bool PieceIsWanted(uint32_t piece) const;
    uint32_t Now() const;
    void ArmDeadline();

    // Implementation detail of the peer-wire helper; free to change.
    Torrent& torrent_;
    PieceBook& book_;
    const PieceGeometry& geometry_;  // fixed once the torrent is loaded, before any peer
    std::string address_;
    uint16_t port_ = 0;
    PeerId peerId_{};
    bool hasPeerId_ = false;
    State state_ = New;
    bool shutDown_ = false;
    bool handshakeDone_ = false;
    bool messageSeen_ = false;  // a message other than a keep-alive came after the handshake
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
    TrackedArray<uint8_t> peerPieces_;  // "BYTE": kPieceComplete where the peer has the piece
    uint32_t peerPieceCount_ = 0;
    uint64_t peerDataAmount_ = 0;
    std::vector<Outstanding> outstanding_;
    UploadRequests uploads_;
    std::array<uint32_t, 30> uploadSamples_{};
    std::array<uint32_t, 30> downloadSamples_{};
    uint32_t sampleIndex_ = 0;
    PiecePicker::Search search_;
    // A piece that made us interested; while it stays wanted there is no need to search.
    uint32_t interestWitness_ = 0;
};

}  // namespace zelvora
