#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/Tracked.h"
#include "engine/PieceBook.h"

namespace zelvora {

// Chooses the next block to ask a peer for. A piece already in progress comes first; then the
// piece order the user chose (rarest first, random or sequential, each behind the file ranks
// while priorities are on); when fewer than kEndgameBelow pieces are missing, the endgame:
// any block not yet received that this peer has not been asked for, even one asked of
// another peer.
class PiecePicker {
  public:
    // The values of the DownloadAlgorithm setting; anything else means rarest first.
    enum Order : int32_t { kRarityOrder = 0, kRandomOrder = 1, kSequentialOrder = 2 };
    static constexpr uint32_t kEndgameBelow = 10;

    // What the picker needs to know of the peer it chooses for.
    class Peer {
      public:
        virtual bool HasPiece(uint32_t piece) const = 0;
        virtual bool IsOutstanding(uint32_t piece, uint32_t block) const = 0;

      protected:
        ~Peer() = default;
    };

    // How far a peer's search got: positions below `position` held nothing this peer could be
    // asked for, as long as the book's selection epoch and the chosen order stay the same.
    struct SearchMark {
        bool valid = false;
        uint64_t epoch = 0;
        int32_t order = 0;
        uint32_t position = 0;
    };
    // One per peer, kept by the peer between its requests.
    struct Search {
        SearchMark order;
        SearchMark endgame;
        // The peer announced a piece we lack, which may sit below where the search stopped.
        void RestartOrder() { order.valid = false; }
    };

    struct Pick {
        uint32_t piece = 0;
        uint32_t block = 0;
        friend bool operator==(const Pick&, const Pick&) = default;
    };

    // The pieces a file touches, in the order of the torrent's files.
    struct FileSpan {
        uint32_t firstPiece = 0;
        uint32_t pieceCount = 0;
    };

    explicit PiecePicker(PieceBook& book) : book_(book) {}

    // Identity orders for `pieceCount` pieces; the random order shuffled once for the torrent.
    void Reset(uint32_t pieceCount);
    uint32_t GetRarityOrder(uint32_t position) const;
    uint32_t GetRandomOrder(uint32_t position) const;
    uint32_t GetSequentialOrder(uint32_t position) const;

    // While on, the file ranks go before availability and index in every order.
    void UseFileRanks(bool on) { useFileRanks_ = on; }
    // Sorts the orders by the current ranks and availability (engine thread).
    void Resort();
    // Gives each piece the rank of the best-placed file it touches; `fileOrder` lists file
    // indices, best first.
    void AssignFileRanks(const std::vector<FileSpan>& files, std::span<const uint32_t> fileOrder);

    // The next block to ask `peer` for with the order `order`, or none. A piece chosen from
    // the order becomes active.
    std::optional<Pick> PickNext(const Peer& peer, Search& search, int32_t order);

  private:
    bool PieceIsWanted(const Peer& peer, uint32_t piece) const;
    std::optional<uint32_t> FindMissingBlock(uint32_t piece) const;
    std::optional<Pick> FromActivePieces(const Peer& peer) const;
    std::optional<Pick> InOrder(const Peer& peer, SearchMark& mark, int32_t order);
    std::optional<Pick> Endgame(const Peer& peer, SearchMark& mark) const;
    uint32_t OrderAt(int32_t order, uint32_t position) const;

    PieceBook& book_;
    bool useFileRanks_ = false;
    TrackedArray<uint32_t> rarityOrder_;  // "DWORD"
    TrackedArray<uint32_t> randomOrder_;
    TrackedArray<uint32_t> sequentialOrder_;
};

}  // namespace zelvora
