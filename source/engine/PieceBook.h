#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Tracked.h"

namespace zelvora {

enum PieceState : uint8_t {
    kPieceUnchecked = 0,
    kPieceMissing = 1,
    kPiecePartial = 2,
    kPieceComplete = 3
};
enum BlockState : uint8_t { kBlockMissing = 1, kBlockRequested = 2, kBlockReceived = 3 };

struct PieceInfo {
    std::atomic<uint8_t> state{kPieceUnchecked};  // read by worker threads while the UI writes
    TrackedArray<uint8_t> blockStates;            // "BYTE", blocks per piece entries
    uint32_t availability = 0;
    uint32_t fileRank = 0;
};

// The state of every piece and block of one torrent, how many peers have each piece, and the
// counts derived from them. The counts are kept as states change, because progress and piece
// selection ask for them after every block; CheckInvariants recounts them from scratch.
//
// Piece and block states change on the engine thread, with one exception: the check thread
// stores piece states (StorePieceState) before any peer is connected. That is why the piece
// state and the counters workers read are atomic.
class PieceBook {
  public:
    // What the book needs from its torrent: the geometry, and the cells to redraw when a state
    // or an availability changed.
    class Host {
      public:
        virtual uint32_t PieceLengthOf(uint32_t piece) const = 0;
        virtual uint32_t BlockCountOf(uint32_t piece) const = 0;
        virtual uint32_t BlockLengthOf(uint32_t piece, uint32_t block) const = 0;
        // A Missing or Complete piece, shaded by its availability against the peak.
        virtual void DrawPieceCell(uint32_t piece) = 0;
        virtual void DrawPartialCell(uint32_t piece) = 0;
        virtual void DrawBlockFraction(uint32_t piece, float received) = 0;

      protected:
        ~Host() = default;
    };

    // `engineThreadOwner` is the object whose thread may change states (debug checks).
    PieceBook(Host& host, const QObject& engineThreadOwner);
    ~PieceBook();
    PieceBook(const PieceBook&) = delete;
    PieceBook& operator=(const PieceBook&) = delete;

    // Every piece Unchecked with all its blocks Missing, no availability.
    void Reset(uint32_t pieceCount, uint32_t blocksPerPiece);
    uint32_t GetPieceCount() const { return static_cast<uint32_t>(pieces_.size()); }
    uint32_t GetBlockCount(uint32_t piece) const { return host_.BlockCountOf(piece); }

    // --- States (0 for a piece or block out of range) ---
    uint8_t GetPieceState(uint32_t piece) const;
    uint8_t GetBlockState(uint32_t piece, uint32_t block) const;
    // Engine thread: keeps the counters, redraws the cell and reopens the selection.
    void SetPieceState(uint32_t piece, uint8_t state);
    // Engine thread. The last block of a piece going back to Missing makes the piece Missing.
    void SetBlockState(uint32_t piece, uint32_t block, uint8_t state);
    // The counters only, no drawing: the check thread's way in. Returns the previous state.
    uint8_t StorePieceState(uint32_t piece, uint8_t state);

    // --- Availability (engine thread) ---
    void AddAvailability(uint32_t piece);
    void RemoveAvailability(uint32_t piece);
    // Takes the peak from the counts and redraws every cell against it.
    void RecomputePeakAvailability();
    uint32_t GetAvailability(uint32_t piece) const;
    uint32_t GetPeakAvailability() const { return peakAvailability_; }

    // --- Counters (any thread) ---
    uint32_t CountIncompletePieces() const;
    uint32_t CountMissingPieces() const { return missingPieces_.load(); }
    uint64_t GetBytesLeft() const;
    uint64_t GetDoneBytes() const;  // complete pieces and received blocks of partial ones
    uint64_t GetCompleteBytes() const { return completeBytes_.load(); }
    bool SomeMissingPieceUnavailable() const { return unavailableMissingPieces_.load() > 0; }

    // --- File ranks: the position of the piece's best file in the download order ---
    uint32_t GetFileRank(uint32_t piece) const;
    void SetFileRank(uint32_t piece, uint32_t rank);

    // --- Active pieces: partial pieces peers finish before they start new ones ---
    uint32_t GetActivePieceCount() const { return static_cast<uint32_t>(activePieces_.size()); }
    uint32_t GetActivePiece(uint32_t position) const { return activePieces_[position]; }
    void AddActivePiece(uint32_t piece);
    void RemoveActivePiece(uint32_t piece);
    void ClearActivePieces() { activePieces_.clear(); }

    // Peers remember how far their search for the next block got. Whatever can make a piece
    // eligible again (a re-sort, a block back to Missing, a piece no longer Complete) must
    // call InvalidateSelection so that they search from the start.
    uint64_t GetSelectionEpoch() const { return selectionEpoch_.load(std::memory_order_relaxed); }
    void InvalidateSelection() { selectionEpoch_.fetch_add(1, std::memory_order_relaxed); }

    // Recounts every kept counter from the piece table and compares: empty when all agree,
    // otherwise the first disagreement. For tests and debugging; walks every block.
    std::string CheckInvariants() const;

    // The object whose thread may change states (for the debug thread checks of its users).
    const QObject& EngineThreadOwner() const { return engineThreadOwner_; }

  private:
    PieceInfo* Piece(uint32_t piece);
    const PieceInfo* Piece(uint32_t piece) const;
    void AdjustAvailabilityCount(uint32_t from, uint32_t to);
    uint32_t HighestAvailability();
    uint64_t ReceivedBytesOf(uint32_t piece) const;

    Host& host_;
    const QObject& engineThreadOwner_;
    TrackedArray<PieceInfo> pieces_;             // "BLOCK"
    TrackedArray<uint32_t> availabilityCounts_;  // "DWORD": pieces per availability value
    uint32_t highestAvailability_ = 0;           // no count above this one is above 0
    uint32_t peakAvailability_ = 0;
    // Kept by StorePieceState; read by worker threads for the announce.
    std::atomic<uint32_t> missingPieces_{0};
    std::atomic<uint32_t> completePieces_{0};
    std::atomic<uint64_t> completeBytes_{0};
    std::atomic<uint32_t> unavailableMissingPieces_{0};  // Missing and held by no peer
    // Progress counters, kept as states change because progress is shown after every block.
    std::atomic<uint64_t> missingBytes_{0};
    std::atomic<uint64_t> partialBytes_{0};          // whole length of the Partial pieces
    std::atomic<uint64_t> receivedPartialBytes_{0};  // their blocks already Received
    std::vector<uint32_t> activePieces_;
    std::atomic<uint64_t> selectionEpoch_{0};
};

}  // namespace zelvora
