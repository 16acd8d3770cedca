/*
 * Keeps per-piece and per-block download state, and the availability reported by peers. Running
 * totals are updated on every change, so selection and progress queries never walk the whole
 * table. The host supplies piece and block lengths and draws cells. Mutators assert they run on
 * the engine thread. Every piece state change must pass through StorePieceState, or the atomic
 * counters drift. CheckInvariants recounts everything from scratch to prove them.
 */
#include "engine/PieceBook.h"

#include <algorithm>

#include "core/Format.h"
#include "engine/ThreadChecks.h"

namespace zelvora {

PieceBook::PieceBook(Host& host, const QObject& engineThreadOwner)
    : host_(host), engineThreadOwner_(engineThreadOwner) {}

PieceBook::~PieceBook() {
    // Newest records first keeps every release at the head of the registry's list.
    for (std::size_t i = pieces_.size(); i > 0; --i)
        pieces_[i - 1].blockStates = {};
}

void PieceBook::Reset(uint32_t pieceCount, uint32_t blocksPerPiece) {
    pieces_.Reset(TrackTag("BLOCK"), pieceCount);
    for (auto& piece : pieces_) {
        piece.blockStates.Reset(TrackTag("BYTE"), blocksPerPiece);
        std::fill(piece.blockStates.begin(), piece.blockStates.end(), kBlockMissing);
    }
    // After a reset every piece has availability 0, so the only bucket holds the full piece count.
    availabilityCounts_.Reset(TrackTag("DWORD"), 1);
    availabilityCounts_[0] = pieceCount;
    highestAvailability_ = 0;
    peakAvailability_ = 0;
    missingPieces_ = 0;
    completePieces_ = 0;
    completeBytes_ = 0;
    unavailableMissingPieces_ = 0;
    missingBytes_ = 0;
    partialBytes_ = 0;
    receivedPartialBytes_ = 0;
    activePieces_.clear();
    InvalidateSelection();
}

PieceInfo* PieceBook::Piece(uint32_t piece) {
    return piece < pieces_.size() ? &pieces_[piece] : nullptr;
}

const PieceInfo* PieceBook::Piece(uint32_t piece) const {
    return piece < pieces_.size() ? &pieces_[piece] : nullptr;
}

uint8_t PieceBook::GetPieceState(uint32_t piece) const {
    const PieceInfo* info = Piece(piece);
    // Out-of-range pieces and blocks read as 0 instead of failing.
    return info != nullptr ? info->state.load() : 0;
}

uint8_t PieceBook::GetBlockState(uint32_t piece, uint32_t block) const {
    const PieceInfo* info = Piece(piece);
    if (info == nullptr || block >= GetBlockCount(piece))
        return 0;
    return info->blockStates[block];
}

uint32_t PieceBook::GetAvailability(uint32_t piece) const {
    const PieceInfo* info = Piece(piece);
    return info != nullptr ? info->availability : 0;
}

uint32_t PieceBook::GetFileRank(uint32_t piece) const {
    const PieceInfo* info = Piece(piece);
    return info != nullptr ? info->fileRank : 0;
}

void PieceBook::SetFileRank(uint32_t piece, uint32_t rank) {
    if (PieceInfo* info = Piece(piece))
        info->fileRank = rank;
}

void PieceBook::SetPieceState(uint32_t piece, uint8_t state) {
    ZELVORA_ASSERT_ENGINE_THREAD(engineThreadOwner_);
    if (Piece(piece) == nullptr)
        return;
    // A piece that leaves Complete or returns to Missing may be wanted again.
    if (StorePieceState(piece, state) == kPieceComplete || state == kPieceMissing) {
        InvalidateSelection();
    }
    if (state == kPiecePartial) {
        host_.DrawPartialCell(piece);
    } else {
        host_.DrawPieceCell(piece);
    }
}

void PieceBook::SetBlockState(uint32_t piece, uint32_t block, uint8_t state) {
    ZELVORA_ASSERT_ENGINE_THREAD(engineThreadOwner_);
    PieceInfo* info = Piece(piece);
    const uint32_t blocks = GetBlockCount(piece);
    if (info == nullptr || block >= blocks)
        return;
    const uint8_t previous = info->blockStates[block];
    info->blockStates[block] = state;
    // Received bytes are tracked only while the piece is Partial, and only when a block crosses
    // into or out of Received. Going from Requested to Received adds the block's length; going
    // from Received to Received adds nothing.
    if (info->state.load() == kPiecePartial &&
        (previous == kBlockReceived) != (state == kBlockReceived)) {
        if (state == kBlockReceived)
            receivedPartialBytes_.fetch_add(host_.BlockLengthOf(piece, block));
        else
            receivedPartialBytes_.fetch_sub(host_.BlockLengthOf(piece, block));
    }
    if (state == kBlockMissing)
        InvalidateSelection();
    uint32_t received = 0;
    bool allMissing = true;
    // The whole piece is rescanned: for example, 3 of 8 blocks received draws a fraction of 0.375.
    for (uint32_t j = 0; j < blocks; ++j) {
        received += info->blockStates[j] == kBlockReceived ? 1 : 0;
        allMissing = allMissing && info->blockStates[j] == kBlockMissing;
    }
    host_.DrawBlockFraction(piece, static_cast<float>(received) / static_cast<float>(blocks));
    // A piece whose blocks have all fallen back to Missing becomes Missing itself.
    if (allMissing)
        SetPieceState(piece, kPieceMissing);
}

void PieceBook::AdjustAvailabilityCount(uint32_t from, uint32_t to) {
    if (availabilityCounts_.size() <= to)
        availabilityCounts_.Grow(TrackTag("DWORD"), to + 1);
    --availabilityCounts_[from];
    ++availabilityCounts_[to];
    // highestAvailability_ is only an upper bound. It rises here at once and is lowered lazily by
    // HighestAvailability. For example, with counts [2,0,1], moving the one piece from 2 to 1
    // leaves the bound at 2 until the next query walks it down.
    highestAvailability_ = std::max(highestAvailability_, to);
}

// The count per availability value makes the largest availability cheap to find, which matters
// when a seed of a torrent with many pieces disconnects and every piece loses one.
uint32_t PieceBook::HighestAvailability() {
    while (highestAvailability_ > 0 && availabilityCounts_[highestAvailability_] == 0)
        --highestAvailability_;
    return highestAvailability_;
}

void PieceBook::AddAvailability(uint32_t piece) {
    ZELVORA_ASSERT_ENGINE_THREAD(engineThreadOwner_);
    PieceInfo* info = Piece(piece);
    if (info == nullptr)
        return;
    // A missing piece that gains its first source stops counting as unavailable.
    if (info->availability == 0 && info->state.load() == kPieceMissing)
        unavailableMissingPieces_.fetch_sub(1);
    AdjustAvailabilityCount(info->availability, info->availability + 1);
    ++info->availability;
    if (info->availability > peakAvailability_) {
        // A new peak redraws every cell, not only this piece's cell.
        RecomputePeakAvailability();
    } else if (peakAvailability_ > 0) {
        host_.DrawPieceCell(piece);
    }
}

void PieceBook::RemoveAvailability(uint32_t piece) {
    ZELVORA_ASSERT_ENGINE_THREAD(engineThreadOwner_);
    PieceInfo* info = Piece(piece);
    // A zero availability is left alone, so an unmatched removal cannot wrap the count.
    if (info == nullptr || info->availability == 0)
        return;
    AdjustAvailabilityCount(info->availability, info->availability - 1);
    --info->availability;
    if (info->availability == 0 && info->state.load() == kPieceMissing)
        unavailableMissingPieces_.fetch_add(1);
    // The peak falls only when no piece still holds it, and that also redraws every cell.
    if (HighestAvailability() < peakAvailability_) {
        RecomputePeakAvailability();
    } else {
        host_.DrawPieceCell(piece);
    }
}

void PieceBook::RecomputePeakAvailability() {
    ZELVORA_ASSERT_ENGINE_THREAD(engineThreadOwner_);
    peakAvailability_ = HighestAvailability();
    for (uint32_t i = 0; i < GetPieceCount(); ++i)
        host_.DrawPieceCell(i);
}

// Every piece state change goes through here, so that the counts piece selection asks for on
// each request stay exact without walking the piece table.
uint8_t PieceBook::StorePieceState(uint32_t piece, uint8_t state) {
    const uint8_t previous = pieces_[piece].state.exchange(state);
    // An unchanged state touches no counter, so repeated stores are harmless.
    if (previous == state)
        return previous;
    const uint64_t length = host_.PieceLengthOf(piece);
    // Availability only changes once peers are connected, which is after any check.
    const bool unavailable = pieces_[piece].availability == 0;
    if (previous == kPieceMissing && unavailable)
        unavailableMissingPieces_.fetch_sub(1);
    if (state == kPieceMissing && unavailable)
        unavailableMissingPieces_.fetch_add(1);
    if (previous == kPieceMissing) {
        missingPieces_.fetch_sub(1);
        missingBytes_.fetch_sub(length);
    }
    if (previous == kPieceComplete) {
        completePieces_.fetch_sub(1);
        completeBytes_.fetch_sub(length);
    }
    // Partial bytes are removed using the blocks marked received at this moment, the same measure
    // that added them when the piece entered Partial.
    if (previous == kPiecePartial) {
        partialBytes_.fetch_sub(length);
        receivedPartialBytes_.fetch_sub(ReceivedBytesOf(piece));
    }
    if (state == kPieceMissing) {
        missingPieces_.fetch_add(1);
        missingBytes_.fetch_add(length);
    }
    if (state == kPieceComplete) {
        completePieces_.fetch_add(1);
        completeBytes_.fetch_add(length);
    }
    if (state == kPiecePartial) {
        partialBytes_.fetch_add(length);
        receivedPartialBytes_.fetch_add(ReceivedBytesOf(piece));
    }
    return previous;
}

uint32_t PieceBook::CountIncompletePieces() const {
    // Pieces that are Missing or Partial both count as incomplete here.
    return GetPieceCount() - completePieces_.load();
}

uint64_t PieceBook::GetBytesLeft() const {
    // For example, 32768 missing bytes plus a 16384-byte partial piece with 4096 received leaves
    // 45056.
    return missingBytes_.load() + partialBytes_.load() - receivedPartialBytes_.load();
}

uint64_t PieceBook::GetDoneBytes() const {
    return completeBytes_.load() + receivedPartialBytes_.load();
}

uint64_t PieceBook::ReceivedBytesOf(uint32_t piece) const {
    uint64_t received = 0;
    const uint32_t blocks = GetBlockCount(piece);
    for (uint32_t j = 0; j < blocks; ++j) {
        if (pieces_[piece].blockStates[j] == kBlockReceived)
            received += host_.BlockLengthOf(piece, j);
    }
    return received;
}

void PieceBook::AddActivePiece(uint32_t piece) {
    // The list never holds a piece twice; both lookup and removal scan it linearly.
    if (std::find(activePieces_.begin(), activePieces_.end(), piece) == activePieces_.end()) {
        activePieces_.push_back(piece);
    }
}

void PieceBook::RemoveActivePiece(uint32_t piece) {
    auto found = std::find(activePieces_.begin(), activePieces_.end(), piece);
    if (found != activePieces_.end())
        activePieces_.erase(found);
}

// Returns the first counter that differs from a full recount, or empty when all of them agree.
std::string PieceBook::CheckInvariants() const {
    uint32_t missing = 0;
    uint32_t complete = 0;
    uint32_t unavailableMissing = 0;
    uint64_t completeBytes = 0;
    uint64_t missingBytes = 0;
    uint64_t partialBytes = 0;
    uint64_t receivedPartial = 0;
    uint32_t highest = 0;
    std::vector<uint32_t> perAvailability(availabilityCounts_.size(), 0);
    for (uint32_t piece = 0; piece < GetPieceCount(); ++piece) {
        const PieceInfo& info = pieces_[piece];
        const uint8_t state = info.state.load();
        const uint64_t length = host_.PieceLengthOf(piece);
        missing += state == kPieceMissing ? 1 : 0;
        missingBytes += state == kPieceMissing ? length : 0;
        complete += state == kPieceComplete ? 1 : 0;
        completeBytes += state == kPieceComplete ? length : 0;
        unavailableMissing += state == kPieceMissing && info.availability == 0 ? 1 : 0;
        if (state == kPiecePartial) {
            partialBytes += length;
            receivedPartial += ReceivedBytesOf(piece);
        }
        // Tested before indexing, so an availability beyond the bucket table is reported instead
        // of overrunning it.
        if (info.availability >= perAvailability.size())
            return StringPrintf("piece %u: availability %u beyond the counts", piece,
                                info.availability);
        ++perAvailability[info.availability];
        highest = std::max(highest, info.availability);
    }
    auto differ = [](const char* name, uint64_t kept, uint64_t counted) {
        return StringPrintf("%s: kept %llu, counted %llu", name,
                            static_cast<unsigned long long>(kept),
                            static_cast<unsigned long long>(counted));
    };
    const std::pair<const char*, std::pair<uint64_t, uint64_t>> counters[] = {
        {"missing pieces", {missingPieces_.load(), missing}},
        {"complete pieces", {completePieces_.load(), complete}},
        {"unavailable missing pieces", {unavailableMissingPieces_.load(), unavailableMissing}},
        {"missing bytes", {missingBytes_.load(), missingBytes}},
        {"complete bytes", {completeBytes_.load(), completeBytes}},
        {"partial bytes", {partialBytes_.load(), partialBytes}},
        {"received partial bytes", {receivedPartialBytes_.load(), receivedPartial}},
        {"peak availability", {peakAvailability_, highest}},
    };
    for (const auto& [name, values] : counters) {
        if (values.first != values.second)
            return differ(name, values.first, values.second);
    }
    for (std::size_t value = 0; value < perAvailability.size(); ++value) {
        if (perAvailability[value] != availabilityCounts_[value])
            return differ(StringPrintf("pieces of availability %zu", value).c_str(),
                          availabilityCounts_[value], perAvailability[value]);
    }
    // Because the bound is lowered lazily, it only has to be at least the true highest, unlike the
    // peak, which must match exactly.
    if (highestAvailability_ < highest)
        return differ("highest availability bound", highestAvailability_, highest);
    for (uint32_t piece : activePieces_) {
        if (piece >= GetPieceCount())
            return StringPrintf("active piece %u out of range", piece);
    }
    return {};
}

}  // namespace zelvora
