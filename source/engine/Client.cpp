#include "engine/Client.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include "core/Clock.h"
#include "core/Format.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "engine/PeerAddress.h"
#include "engine/TorrentPresenter.h"

namespace zelvora {

namespace {

constexpr uint32_t kHandshakeLength = 68;
constexpr uint8_t kProtocolNameLength = 19;
constexpr char kProtocolName[] = "BitTorrent protocol";
constexpr uint32_t kRequestTimeout = 120000;
constexpr std::size_t kRequestsOnUnchoke = 5;
constexpr uint32_t kRequestLength = 13;  // id and three integers
constexpr uint32_t kPieceHeaderLength = 9;
// A piece message of one block: the length prefix, the header and the data.
constexpr uint32_t kBlockMessageLength = 4 + kPieceHeaderLength + kBlockSize;
constexpr uint32_t kServeLowWater =
    static_cast<uint32_t>(UploadRequests::kMostInFlight - 1) * kBlockMessageLength;

enum MessageId : uint8_t {
    kChoke = 0,
    kUnchoke = 1,
    kInterested = 2,
    kNotInterested = 3,
    kHave = 4,
    kBitfield = 5,
    kRequest = 6,
    kPiece = 7,
    kCancel = 8,
};

Client::TickSource tickSource = &TickCount;

uint32_t ReadUint32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

void WriteUint32(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

std::string Text(const char* label, std::initializer_list<char> bytes) {
    std::string text(label);
    text.append(bytes.begin(), bytes.end());
    return text;
}

// What the piece picker may know of this peer.
class PickerPeer final : public PiecePicker::Peer {
  public:
    explicit PickerPeer(const Client& client) : client_(client) {}
    bool HasPiece(uint32_t piece) const override { return client_.HasPiece(piece); }
    bool IsOutstanding(uint32_t piece, uint32_t block) const override {
        return client_.IsOutstanding(piece, block);
    }

  private:
    const Client& client_;
};

}  // namespace

Client::Client(Torrent& torrent, std::string address, uint16_t port, const PeerId* peerId)
    : torrent_(torrent),
      book_(torrent.Pieces()),
      geometry_(torrent.GetGeometry()),
      address_(std::move(address)),
      port_(port),
      socket_(MakeTracked<DataSocket>("DataSocket")) {
    if (peerId != nullptr) {
        peerId_ = *peerId;
        hasPeerId_ = true;
    }
}

Client::~Client() {
    Shutdown();
}

void Client::SetTickSourceForTesting(TickSource source) {
    tickSource = source != nullptr ? source : &TickCount;
}

uint32_t Client::Now() const {
    return tickSource();
}

// ---------------------------------------------------------------------------------------------
// Connection life

void Client::Connect() {
    if (shutDown_ || state_ != New)
        return;
    state_ = Connecting;
    torrent_.View().AddPeerRow(this, address_);
    CreatePeerPieces();
    // A socket that cannot be opened, or an address that does not resolve, leaves the peer
    // "Conectando" until someone removes it.
    if (!socket_->Open(0))
        return;
    AttachSocket();
    socket_->Connect(address_, port_);
}

void Client::Adopt(TrackedPtr<DataSocket> socket) {
    if (shutDown_ || state_ != New || !socket)
        return;
    socket_ = std::move(socket);
    AttachSocket();
    torrent_.View().AddPeerRow(this, address_);
    CreatePeerPieces();
    incoming_ = true;
    state_ = Connected;
    SendHandshake();
    // The peer's handshake is already buffered; a peer that waits for our bitfield before
    // saying more would otherwise never have it read.
    socket_->NotifyReceiveLater();
}

void Client::Shutdown() {
    if (shutDown_)
        return;
    Choke();
    shutDown_ = true;
    GiveUpRequests();
    // Whatever this peer had leaves the piece orders (the torrent re-sorts them next), so the
    // other peers' searches start over.
    book_.InvalidateSelection();
    socket_->Close();
    for (uint32_t piece = 0; piece < peerPieces_.size(); ++piece) {
        if (peerPieces_[piece] == kPieceComplete)
            book_.RemoveAvailability(piece);
    }
    peerPieces_ = TrackedArray<uint8_t>();
    peerPieceCount_ = 0;
    peerDataAmount_ = 0;
    torrent_.DequeueWaiting(this);
    uploads_.Clear();
    outstanding_.clear();
}

void Client::AttachSocket() {
    socket_->SetCallbacks(nullptr, &Client::OnClose, &Client::OnConnect, &Client::OnReceive,
                          &Client::OnSent, this);
    // Told as soon as the queue is down to one block less than the most we keep in flight,
    // the next block is read while the others are still going out.
    socket_->SetSendLowWater(kServeLowWater);
}

void Client::CreatePeerPieces() {
    peerPieces_.Reset(TrackTag("BYTE"), geometry_.PieceCount());
    peerPieceCount_ = 0;
    peerDataAmount_ = 0;
    peerIsSeed_ = false;
}

void Client::Remove() {
    torrent_.RemovePeer(this);
    // A client the torrent does not hold (yet) still stops here.
    Shutdown();
}

void Client::OnConnect(DataSocket& /*socket*/, void* self, int error) {
    static_cast<Client*>(self)->HandleConnect(error);
}
void Client::OnReceive(DataSocket& /*socket*/, void* self, int /*error*/) {
    static_cast<Client*>(self)->HandleReceive();
}
void Client::OnClose(DataSocket& /*socket*/, void* self, int /*error*/) {
    static_cast<Client*>(self)->HandleClose();
}
void Client::OnSent(DataSocket& /*socket*/, void* self, int /*error*/) {
    static_cast<Client*>(self)->HandleSent();
}

void Client::HandleConnect(int error) {
    if (shutDown_)
        return;
    if (error != 0) {
        Remove();
        return;
    }
    state_ = Connected;
    SendHandshake();
}

void Client::HandleClose() {
    if (shutDown_)
        return;
    GiveUpRequests();
    Remove();
}

// ---------------------------------------------------------------------------------------------
// Handshake and framing

void Client::SendHandshake() {
    uint8_t handshake[kHandshakeLength] = {};
    handshake[0] = kProtocolNameLength;
    std::memcpy(handshake + 1, kProtocolName, kProtocolNameLength);
    handshake[27] = 1;
    std::memcpy(handshake + 28, torrent_.GetInfoHash().data(), 20);
    std::memcpy(handshake + 48, torrent_.GetPeerId().data(), 20);
    socket_->Send(handshake, sizeof handshake);
}

bool Client::HandshakeAcceptable(const uint8_t* handshake) const {
    if (handshake[0] != kProtocolNameLength ||
        std::memcmp(handshake + 1, kProtocolName, kProtocolNameLength) != 0) {
        return false;
    }
    if (std::memcmp(handshake + 28, torrent_.GetInfoHash().data(), 20) != 0)
        return false;
    const uint8_t* id = handshake + 48;
    if (std::memcmp(id, torrent_.GetPeerId().data(), 20) == 0)
        return false;  // ourselves
    return !hasPeerId_ || std::memcmp(id, peerId_.data(), 20) == 0;
}

void Client::HandleReceive() {
    if (shutDown_)
        return;
    if (handshakeDone_) {
        ProcessMessages();
        return;
    }
    if (static_cast<int64_t>(torrent_.GetPeerCount()) >= GetInt(setting::kMaxConnections)) {
        Remove();
        return;
    }
    if (socket_->ReceivedLength() < kHandshakeLength)
        return;
    const uint8_t* handshake = socket_->ReceiveData();
    if (!HandshakeAcceptable(handshake)) {
        Remove();
        return;
    }
    std::memcpy(peerId_.data(), handshake + 48, peerId_.size());
    hasPeerId_ = true;
    handshakeDone_ = true;
    socket_->Consume(kHandshakeLength);
    SendBitfield();
    ProcessMessages();
    if (!shutDown_)
        clientName_ = IdentifyClient(peerId_.data());
}

uint32_t Client::MaxMessageLength() const {
    const uint32_t bitfield = 1 + (geometry_.PieceCount() + 7) / 8;
    return std::max(kPieceHeaderLength + kBlockSize, bitfield);
}

void Client::ProcessMessages() {
    const uint32_t longest = MaxMessageLength();
    while (!shutDown_) {
        const uint32_t available = socket_->ReceivedLength();
        if (available < 4)
            return;
        const uint8_t* message = socket_->ReceiveData();
        const uint32_t length = ReadUint32(message);
        // No legal message is longer; waiting for one would buffer whatever the peer sends.
        const bool isRequest =
            length > 0 && available > 4 && (message[4] == kRequest || message[4] == kCancel);
        if (length > longest || (isRequest && length > kRequestLength)) {
            Remove();
            return;
        }
        if (available - 4 < length)
            return;
        if (length != 0)
            HandleMessage(message + 4, length);
        if (shutDown_)
            return;
        socket_->Consume(4 + length);
    }
}

// Messages too short for their id are skipped: nothing past the message is ever read.
void Client::HandleMessage(const uint8_t* body, uint32_t length) {
    const uint8_t* payload = body + 1;
    const uint32_t size = length - 1;
    const bool first = !messageSeen_;
    messageSeen_ = true;
    switch (body[0]) {
        case kChoke:
            peerChokes_ = true;
            GiveUpRequests();
            break;
        case kUnchoke:
            HandleUnchoke();
            break;
        case kInterested:
            HandleInterested();
            break;
        case kNotInterested:
            HandleNotInterested();
            break;
        case kHave:
            if (size >= 4)
                HandleHave(payload, size);
            break;
        case kBitfield:
            HandleBitfield(payload, size, first);
            break;
        case kRequest:
            if (size >= 12)
                HandleRequest(payload, size);
            break;
        case kPiece:
            if (size >= 8)
                HandlePiece(payload, size);
            break;
        case kCancel:
            if (size >= 12)
                HandleCancel(payload, size);
            break;
        default:
            break;
    }
}

void Client::SendMessage(uint8_t id, std::initializer_list<uint32_t> fields) {
    // Control messages carry at most three numbers (request and cancel); the bound is explicit
    // so that no caller can write past the buffer.
    constexpr std::size_t kMaxFields = 3;
    std::array<uint8_t, 4 + 1 + kMaxFields * 4> message{};
    const std::size_t count = std::min(fields.size(), kMaxFields);
    const auto length = static_cast<uint32_t>(1 + 4 * count);
    WriteUint32(message.data(), length);
    message[4] = id;
    for (std::size_t i = 0; i < count; ++i)
        WriteUint32(message.data() + 5 + 4 * i, fields.begin()[i]);
    socket_->Send(message.data(), 4 + length);
}

void Client::SendBitfield() {
    const uint32_t pieces = geometry_.PieceCount();
    const uint32_t bytes = (pieces + 7) / 8;
    TrackedArray<uint8_t> message(TrackTag("BYTE"), 5 + bytes);
    WriteUint32(message.data(), 1 + bytes);
    message[4] = kBitfield;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        if (IsPieceComplete(piece))
            message[5 + piece / 8] |= static_cast<uint8_t>(0x80 >> (piece % 8));
    }
    socket_->Send(message.data(), message.size());
}

// ---------------------------------------------------------------------------------------------
// Control messages

void Client::SendKeepAlive() {
    if (shutDown_)
        return;
    const uint8_t keepAlive[4] = {};
    socket_->Send(keepAlive, sizeof keepAlive);
}

void Client::Choke() {
    if (shutDown_ || weChoke_)
        return;
    weChoke_ = true;
    torrent_.OnPeerChoked();
    uploads_.Clear();
    SendMessage(kChoke, {});
    torrent_.EnqueueWaiting(this);
}

void Client::Unchoke() {
    if (shutDown_)
        return;
    // A peer unchoked already must not stay at the head of the upload queue either: the slot
    // pass would offer the free slots to it again and again.
    if (weChoke_) {
        weChoke_ = false;
        torrent_.OnPeerUnchoked();
        SendMessage(kUnchoke, {});
    }
    torrent_.DequeueWaiting(this);
}

void Client::Pause() {
    if (shutDown_)
        return;
    Choke();
    if (weInterested_) {
        weInterested_ = false;
        SendMessage(kNotInterested, {});
    }
    // A peer that keeps us unchoked would go on sending what we asked for: take it all back,
    // and the blocks are asked for again once the torrent resumes.
    const std::vector<Outstanding> asked = outstanding_;
    for (const Outstanding& entry : asked)
        CancelRequest(entry.piece, entry.block, false);
    requestDeadline_ = 0;
}

void Client::Resume() {
    UpdateInterest();
    // A peer that unchoked us before or during the pause sends no new unchoke: ask it now. One
    // that timed out still waits for its unchoke or its next block.
    if (shutDown_ || !handshakeDone_ || peerChokes_ || timedOut_ || torrent_.IsPaused())
        return;
    for (std::size_t asked = outstanding_.size(); asked < kRequestsOnUnchoke && !shutDown_;
         ++asked) {
        RequestNext();
    }
}

bool Client::IsPieceComplete(uint32_t piece) const {
    return book_.GetPieceState(piece) == kPieceComplete;
}

bool Client::PieceIsWanted(uint32_t piece) const {
    return HasPiece(piece) && !IsPieceComplete(piece);
}

void Client::UpdateInterest() {
    if (shutDown_ || peerPieces_.empty() || torrent_.IsPaused())
        return;
    bool wanted = PieceIsWanted(interestWitness_);
    // Search onwards from the last witness: pieces complete in rough order, so the search
    // seldom passes the same pieces twice.
    const auto count = static_cast<uint32_t>(peerPieces_.size());
    for (uint32_t step = 1; !wanted && step < count; ++step) {
        const uint32_t piece = (interestWitness_ + step) % count;
        if (PieceIsWanted(piece)) {
            interestWitness_ = piece;
            wanted = true;
        }
    }
    if (wanted && !weInterested_) {
        weInterested_ = true;
        SendMessage(kInterested, {});
    } else if (!wanted && weInterested_) {
        weInterested_ = false;
        SendMessage(kNotInterested, {});
    }
}

void Client::SendHave(uint32_t piece) {
    if (shutDown_)
        return;
    // Before the handshake the bitfield, sent later, carries the piece.
    if (handshakeDone_)
        SendMessage(kHave, {piece});
    UpdateInterest();
}

void Client::HandleUnchoke() {
    peerChokes_ = false;
    timedOut_ = false;
    if (torrent_.IsPaused())
        return;
    for (std::size_t i = 0; i < kRequestsOnUnchoke && !shutDown_; ++i)
        RequestNext();
}

void Client::HandleInterested() {
    peerInterested_ = true;
    // Only a choked peer waits for a slot.
    if (weChoke_)
        torrent_.EnqueueWaiting(this);
}

void Client::HandleNotInterested() {
    peerInterested_ = false;
    torrent_.DequeueWaiting(this);
    Choke();
}

bool Client::HasPiece(uint32_t piece) const {
    return piece < peerPieces_.size() && peerPieces_[piece] == kPieceComplete;
}

double Client::PeerCompletion() const {
    const uint32_t pieces = geometry_.PieceCount();
    if (state_ != Connected || pieces == 0)
        return 0.0;
    return static_cast<double>(peerPieceCount_) / static_cast<double>(pieces);
}

// Records that the peer has `piece`; false when it was known already.
bool Client::AddPeerPiece(uint32_t piece) {
    if (piece >= peerPieces_.size() || peerPieces_[piece] == kPieceComplete)
        return false;
    peerPieces_[piece] = kPieceComplete;
    ++peerPieceCount_;
    peerDataAmount_ += geometry_.PieceLength(piece);
    peerIsSeed_ = peerPieceCount_ == peerPieces_.size();
    book_.AddAvailability(piece);
    if (!IsPieceComplete(piece)) {
        // The piece may sit anywhere in the order, below where our search stopped.
        search_.RestartOrder();
        interestWitness_ = piece;
    }
    return true;
}

void Client::HandleHave(const uint8_t* payload, uint32_t /*size*/) {
    const uint32_t piece = ReadUint32(payload);
    if (piece >= geometry_.PieceCount()) {
        Remove();
        return;
    }
    if (!AddPeerPiece(piece))
        return;
    // A piece we hold changes nothing about our interest; skipping the evaluation keeps a
    // seed cheap when its peers announce thousands of pieces.
    if (PieceIsWanted(piece) || weInterested_)
        UpdateInterest();
}

void Client::HandleBitfield(const uint8_t* payload, uint32_t size, bool first) {
    const uint32_t pieces = geometry_.PieceCount();
    if (size < (pieces + 7) / 8)
        return;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        if ((payload[piece / 8] & (0x80 >> (piece % 8))) != 0)
            AddPeerPiece(piece);
    }
    UpdateInterest();
    // Only the bitfield that opens the conversation re-sorts the piece orders. Some clients
    // send a later one in place of many haves; it counts as those haves, which re-sort
    // nothing, so that a peer cannot make us sort again and again at will.
    if (!first)
        return;
    torrent_.Picker().Resort();
    book_.InvalidateSelection();
    torrent_.UpdateProgress();
}

// ---------------------------------------------------------------------------------------------
// Piece selection

void Client::RequestNext() {
    if (shutDown_ || peerChokes_ || peerPieces_.empty() || torrent_.IsPaused() ||
        !torrent_.AcceptsData())
        return;
    const PickerPeer peer(*this);
    const std::optional<PiecePicker::Pick> pick =
        torrent_.Picker().PickNext(peer, search_, GetInt(setting::kDownloadAlgorithm));
    if (pick)
        Request(pick->piece, pick->block);
}

bool Client::IsOutstanding(uint32_t piece, uint32_t block) const {
    return std::any_of(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& entry) {
        return entry.piece == piece && entry.block == block;
    });
}

// ---------------------------------------------------------------------------------------------
// Block transfer

void Client::ArmDeadline() {
    requestDeadline_ = Now() + kRequestTimeout;
    if (requestDeadline_ == 0)
        requestDeadline_ = 1;  // 0 means no deadline
}

void Client::SetBlockMissing(uint32_t piece, uint32_t block) {
    book_.SetBlockState(piece, block, kBlockMissing);
    book_.InvalidateSelection();
}

void Client::Request(uint32_t piece, uint32_t block) {
    if (shutDown_ || piece >= geometry_.PieceCount() || block >= geometry_.BlockCount(piece) ||
        book_.GetBlockState(piece, block) == kBlockReceived) {
        return;
    }
    book_.SetBlockState(piece, block, kBlockRequested);
    book_.SetPieceState(piece, kPiecePartial);
    if (outstanding_.empty())
        ArmDeadline();
    outstanding_.push_back({piece, block});
    SendMessage(kRequest, {piece, block * kBlockSize, geometry_.BlockLength(piece, block)});
}

void Client::CancelRequest(uint32_t piece, uint32_t block, bool again) {
    if (shutDown_)
        return;
    const auto found = std::find_if(
        outstanding_.begin(), outstanding_.end(),
        [&](const Outstanding& entry) { return entry.piece == piece && entry.block == block; });
    if (found == outstanding_.end())
        return;
    SendMessage(kCancel, {piece, block * kBlockSize, geometry_.BlockLength(piece, block)});
    outstanding_.erase(found);
    if (book_.GetBlockState(piece, block) != kBlockReceived)
        SetBlockMissing(piece, block);
    if (again)
        RequestNext();
}

void Client::GiveUpRequests() {
    for (const Outstanding& entry : outstanding_) {
        if (book_.GetBlockState(entry.piece, entry.block) != kBlockReceived) {
            SetBlockMissing(entry.piece, entry.block);
        }
    }
    outstanding_.clear();
    requestDeadline_ = 0;
}

void Client::HandlePiece(const uint8_t* payload, uint32_t size) {
    const uint32_t piece = ReadUint32(payload);
    const uint32_t offset = ReadUint32(payload + 4);
    const uint8_t* data = payload + 8;
    const uint32_t length = size - 8;
    // Only whole blocks are taken: data that is not exactly a block of ours could be written
    // over pieces already verified, or mark a block received that was only partly written.
    if (piece >= geometry_.PieceCount() || offset % kBlockSize != 0) {
        torrent_.AddWasted(length);
        return;
    }
    const uint32_t block = offset / kBlockSize;
    if (block >= geometry_.BlockCount(piece) || length != geometry_.BlockLength(piece, block)) {
        torrent_.AddWasted(length);
        return;
    }

    // Only a block this peer was asked for, and still is, is taken: a peer that was never
    // asked, or whose request was given up, could otherwise write over blocks that another
    // peer is fetching.
    const auto answered = std::erase_if(outstanding_, [&](const Outstanding& entry) {
        return entry.piece == piece && entry.block == block;
    });
    const uint64_t end = uint64_t{piece} * geometry_.PieceLength(0) + offset + length;
    const bool wanted = answered > 0 && !IsPieceComplete(piece) &&
                        book_.GetBlockState(piece, block) != kBlockReceived &&
                        end <= geometry_.TotalSize();
    if (wanted) {
        if (!torrent_.WriteData(data, piece, offset, length)) {
            // Not on disk, so not received; the torrent asks for nothing more.
            SetBlockMissing(piece, block);
            return;
        }
        book_.SetBlockState(piece, block, kBlockReceived);
        torrent_.RecordBlockSender(piece, *this);
        downloaded_ += length;
        torrent_.AddDownloaded(length);
    } else {
        torrent_.AddWasted(length);
    }
    // The other peers cancel once the block is ours, so that none of them asks for it again
    // in the endgame search that follows its cancel.
    for (std::size_t i = 0; i < answered && !shutDown_; ++i)
        torrent_.BroadcastCancel(piece, block);
    if (shutDown_ || !wanted)
        return;

    bool pieceDone = false;
    const uint32_t blocks = geometry_.BlockCount(piece);
    bool allReceived = true;
    for (uint32_t b = 0; b < blocks && allReceived; ++b) {
        allReceived = book_.GetBlockState(piece, b) == kBlockReceived;
    }
    if (allReceived) {
        FinishPiece(piece);
        pieceDone = IsPieceComplete(piece);
    }
    if (shutDown_)
        return;
    // Only a piece that just completed can have completed the torrent.
    if (pieceDone && torrent_.CountIncompletePieces() == 0) {
        torrent_.OnDownloadComplete();
    } else {
        ArmDeadline();
        RequestNext();
        // The next request leaves now: the peer serves it while we handle the rest of what
        // this read brought, instead of waiting until all of it is handled.
        if (!shutDown_)
            socket_->SendQueuedNow();
        // A peer with nothing left to ask for has nothing to be late with.
        if (outstanding_.empty())
            requestDeadline_ = 0;
    }
    if (!shutDown_)
        torrent_.UpdateProgress();
}

void Client::FinishPiece(uint32_t piece) {
    if (torrent_.VerifyPiece(piece)) {
        torrent_.ForgetBlockSenders(piece);
        book_.SetPieceState(piece, kPieceComplete);
        torrent_.BroadcastHave(piece);
        book_.RemoveActivePiece(piece);
        return;
    }
    // The piece stays active and is fetched again, from any peer but those it is blamed on
    // (which may be this one).
    book_.SetPieceState(piece, kPieceMissing);
    const uint32_t blocks = geometry_.BlockCount(piece);
    for (uint32_t block = 0; block < blocks; ++block)
        SetBlockMissing(piece, block);
    // When our own storage failed (a data file removed underneath), the senders are not at
    // fault.
    if (torrent_.AcceptsData())
        torrent_.BlameFailedPiece(piece);
    else
        torrent_.ForgetBlockSenders(piece);
}

void Client::HandleRequest(const uint8_t* payload, uint32_t /*size*/) {
    if (weChoke_)
        return;
    const UploadRequests::Request request{ReadUint32(payload), ReadUint32(payload + 4),
                                          ReadUint32(payload + 8)};
    const bool valid =
        request.piece < geometry_.PieceCount() &&
        uint64_t{request.piece} * geometry_.PieceLength(0) + request.offset + request.length <=
            geometry_.TotalSize() &&
        uint64_t{request.offset} + request.length <= geometry_.PieceLength(request.piece);
    // A peer that asks for more than any client does would make us hold whole pieces in its
    // send queue.
    if (!valid || request.length > UploadRequests::kLongestRequest) {
        Remove();
        return;
    }
    // We never announced such a piece; a peer that asks anyway gets nothing for it.
    if (!IsPieceComplete(request.piece))
        return;
    // Nor may a peer make us remember requests without end; dropped, it knows where it stands.
    if (!uploads_.Add(request)) {
        Remove();
        return;
    }
    ServeNext();
}

void Client::HandleCancel(const uint8_t* payload, uint32_t /*size*/) {
    uploads_.Cancel({ReadUint32(payload), ReadUint32(payload + 4), ReadUint32(payload + 8)});
}

// Reads waiting requests into the send queue while fewer than UploadRequests::kMostInFlight
// blocks are on their way: the socket always has the next block at hand, and a peer costs a
// few blocks of memory however many requests it has waiting. A piece we no longer hold is not
// served, nor a block that cannot be read from the files: bytes that were not read never go
// out.
void Client::ServeNext() {
    while (!shutDown_) {
        const std::optional<UploadRequests::Request> request = uploads_.StartNext();
        if (!request)
            return;
        if (!IsPieceComplete(request->piece)) {
            uploads_.Drop();
            continue;
        }
        if (SendBlock(*request)) {
            uploads_.Queued(socket_->SentTotal() + socket_->QueuedBytes());
            continue;
        }
        if (uploads_.ReadFailed()) {
            Remove();
            return;
        }
    }
}

// The block is read straight into the socket's send queue, behind its header: no buffer of
// its own to allocate, register and copy for every block. It counts as queued only once read.
bool Client::SendBlock(const UploadRequests::Request& request) {
    const std::size_t size = std::size_t{request.length} + 13;
    if (uint8_t* message = socket_->ReserveSend(size)) {
        StorageFault fault;
        if (!torrent_.ReadData(message + 13, request.piece, request.offset, request.length,
                               &fault)) {
            torrent_.ReportReadFailure(fault);
            return false;
        }
        WriteUint32(message, request.length + kPieceHeaderLength);
        message[4] = kPiece;
        WriteUint32(message + 5, request.piece);
        WriteUint32(message + 9, request.offset);
        socket_->CommitSend(size);
    }
    uploaded_ += request.length;
    torrent_.AddUploaded(request.length);
    return true;
}

void Client::HandleSent() {
    if (shutDown_)
        return;
    // Blocks queued before a choke still go out and still count until they have.
    uploads_.SentUpTo(socket_->SentTotal());
    if (!weChoke_)
        ServeNext();
}

void Client::SetUploadLimit(uint32_t bytesPerSecond) {
    if (bytesPerSecond > 0 && bytesPerSecond < 1024)
        bytesPerSecond = 1024;
    socket_->SetSendLimit(bytesPerSecond);
}

uint32_t Client::GetUploadLimit() const {
    return socket_->SendLimit();
}

int32_t Client::UploadRate() const {
    const uint64_t sum = std::accumulate(uploadSamples_.begin(), uploadSamples_.end(), uint64_t{0});
    return static_cast<int32_t>(sum / uploadSamples_.size());
}

int32_t Client::DownloadRate() const {
    const uint64_t sum =
        std::accumulate(downloadSamples_.begin(), downloadSamples_.end(), uint64_t{0});
    return static_cast<int32_t>(sum / downloadSamples_.size());
}

// ---------------------------------------------------------------------------------------------
// Statistics and the peer list row

bool Client::CheckRequestDeadline() {
    if (requestDeadline_ == 0 || !TickReached(Now(), requestDeadline_))
        return false;
    requestDeadline_ = 0;
    timedOut_ = true;
    const std::vector<Outstanding> expired = outstanding_;
    for (const Outstanding& entry : expired) {
        if (book_.GetBlockState(entry.piece, entry.block) != kBlockReceived) {
            SetBlockMissing(entry.piece, entry.block);
        }
        CancelRequest(entry.piece, entry.block, false);
    }
    return true;
}

void Client::UpdateRow() {
    if (shutDown_)
        return;
    CheckRequestDeadline();
    socket_->TakeRateSample();
    receivedLastSecond_ = socket_->LastReceived();
    sentLastSecond_ = socket_->LastSent();
    uploadSamples_[sampleIndex_] = sentLastSecond_;
    downloadSamples_[sampleIndex_] = receivedLastSecond_;
    sampleIndex_ = (sampleIndex_ + 1) % uploadSamples_.size();
    if (state_ == New)
        return;  // no row until the connection starts
    torrent_.View().SetPeerRow(this, TorrentPresenter::PeerRowOf(Status()));
}

PeerStatus Client::Status() const {
    PeerStatus status;
    const bool fromSocket = !socket_->Address().empty();
    status.address = fromSocket ? socket_->Address() : address_;
    status.port = fromSocket ? socket_->Port() : port_;
    status.incoming = incoming_;
    status.connected = state_ == Connected;
    if (timedOut_)
        status.activity = PeerActivity::TimedOut;
    else if (state_ == Connecting)
        status.activity = PeerActivity::Connecting;
    else if (peerChokes_ || !weInterested_)
        status.activity = weChoke_ ? PeerActivity::Idle : PeerActivity::Uploading;
    else
        status.activity = PeerActivity::Downloading;
    status.peerChokes = peerChokes_;
    status.peerInterested = peerInterested_;
    status.weChoke = weChoke_;
    status.weInterested = weInterested_;
    status.downloadRate = DownloadRate();
    status.uploadRate = UploadRate();
    status.downloaded = downloaded_;
    status.uploaded = uploaded_;
    status.peerHas = peerDataAmount_;
    status.totalSize = geometry_.TotalSize();
    status.clientName = clientName_;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Client identification

std::string Client::IdentifyClient(const uint8_t peerId[20]) {
    auto at = [peerId](int index) { return static_cast<char>(peerId[index]); };
    auto starts = [peerId](const char* prefix) {
        return std::memcmp(peerId, prefix, std::strlen(prefix)) == 0;
    };
    std::string name = "Desconocido";
    if (at(0) == 'X' && at(7) == '-') {
        name = Text("Calbrex ", {at(1), '.', at(2), '.', at(3), at(4), at(5), at(6)});
    }
    if (at(0) == 'S' && at(4) == '-')
        name = Text("Graywick's ", {at(1), '.', at(2), '.', at(3)});
    if (at(0) == 'U' && at(4) == '-')
        name = Text("UPnP ", {at(1), '.', at(2), '.', at(3)});
    const std::pair<const char*, const char*> dashed[] = {
        {"-AZ", "Azureus "},
        {"-MT", "MoonLightTorrent "},
        {"-LT", "libtorrent "},
        {"-BX", "Bittorrent X "},
    };
    for (const auto& [prefix, label] : dashed) {
        if (starts(prefix) && at(7) == '-') {
            name = Text(label, {at(3), '.', at(4), '.', at(5), '.', at(6)});
        }
    }
    if (starts("Plus"))
        name = "Plus";
    return name;
}

}  // namespace zelvora
