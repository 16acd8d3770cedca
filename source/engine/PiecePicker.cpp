#include "engine/PiecePicker.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/Random.h"
#include "engine/ThreadChecks.h"

namespace zelvora {

void PiecePicker::Reset(uint32_t pieceCount) {
    for (auto* order : {&rarityOrder_, &randomOrder_, &sequentialOrder_}) {
        order->Reset(TrackTag("DWORD"), pieceCount);
        for (uint32_t i = 0; i < pieceCount; ++i)
            (*order)[i] = i;
    }
    for (uint32_t i = 0; i < pieceCount; ++i) {
        auto other = static_cast<uint32_t>(Random()) % pieceCount;
        std::swap(randomOrder_[i], randomOrder_[other]);
    }
}

uint32_t PiecePicker::GetRarityOrder(uint32_t position) const {
    return position < rarityOrder_.size() ? rarityOrder_[position] : 0;
}

uint32_t PiecePicker::GetRandomOrder(uint32_t position) const {
    return position < randomOrder_.size() ? randomOrder_[position] : 0;
}

uint32_t PiecePicker::GetSequentialOrder(uint32_t position) const {
    return position < sequentialOrder_.size() ? sequentialOrder_[position] : 0;
}

void PiecePicker::Resort() {
    ZELVORA_ASSERT_ENGINE_THREAD(book_.EngineThreadOwner());
    book_.InvalidateSelection();
    const PieceBook& book = book_;
    const bool ranked = useFileRanks_;
    auto rank = [&book, ranked](uint32_t piece) { return ranked ? book.GetFileRank(piece) : 0U; };
    std::sort(rarityOrder_.begin(), rarityOrder_.end(), [&](uint32_t a, uint32_t b) {
        return std::make_tuple(rank(a), book.GetAvailability(a), a) <
               std::make_tuple(rank(b), book.GetAvailability(b), b);
    });
    std::sort(sequentialOrder_.begin(), sequentialOrder_.end(), [&](uint32_t a, uint32_t b) {
        return std::make_pair(rank(a), a) < std::make_pair(rank(b), b);
    });
    // Without priorities every entry of the random order compares equal: it stays as shuffled.
    if (ranked) {
        std::sort(randomOrder_.begin(), randomOrder_.end(),
                  [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    }
}

void PiecePicker::AssignFileRanks(const std::vector<FileSpan>& files,
                                  std::span<const uint32_t> fileOrder) {
    // From the last place to the first, so that a piece two files share keeps the better rank.
    for (std::size_t position = fileOrder.size(); position > 0; --position) {
        uint32_t index = fileOrder[position - 1];
        if (index >= files.size())
            continue;
        const FileSpan& file = files[index];
        for (uint32_t i = 0; i < file.pieceCount && file.firstPiece + i < book_.GetPieceCount();
             ++i) {
            book_.SetFileRank(file.firstPiece + i, static_cast<uint32_t>(position - 1));
        }
    }
}

std::optional<PiecePicker::Pick> PiecePicker::PickNext(const Peer& peer, Search& search,
                                                       int32_t order) {
    if (book_.CountMissingPieces() < kEndgameBelow)
        return Endgame(peer, search.endgame);
    if (std::optional<Pick> pick = FromActivePieces(peer))
        return pick;
    return InOrder(peer, search.order, order);
}

bool PiecePicker::PieceIsWanted(const Peer& peer, uint32_t piece) const {
    return peer.HasPiece(piece) && book_.GetPieceState(piece) != kPieceComplete;
}

std::optional<uint32_t> PiecePicker::FindMissingBlock(uint32_t piece) const {
    const uint32_t blocks = book_.GetBlockCount(piece);
    for (uint32_t block = 0; block < blocks; ++block) {
        if (book_.GetBlockState(piece, block) == kBlockMissing)
            return block;
    }
    return std::nullopt;
}

std::optional<PiecePicker::Pick> PiecePicker::FromActivePieces(const Peer& peer) const {
    for (uint32_t position = 0; position < book_.GetActivePieceCount(); ++position) {
        const uint32_t piece = book_.GetActivePiece(position);
        if (!PieceIsWanted(peer, piece))
            continue;
        if (std::optional<uint32_t> block = FindMissingBlock(piece))
            return Pick{piece, *block};
    }
    return std::nullopt;
}

uint32_t PiecePicker::OrderAt(int32_t order, uint32_t position) const {
    switch (order) {
        case kRandomOrder:
            return GetRandomOrder(position);
        case kSequentialOrder:
            return GetSequentialOrder(position);
        default:
            return GetRarityOrder(position);
    }
}

// Walks the chosen order from where the last walk found its piece: positions before it hold
// nothing for this peer until the selection epoch moves (re-sort, a block back to Missing)
// or the peer announces a piece we lack. So a torrent of many pieces costs a walk of the
// order per change, not per block.
std::optional<PiecePicker::Pick> PiecePicker::InOrder(const Peer& peer, SearchMark& mark,
                                                      int32_t order) {
    const uint64_t epoch = book_.GetSelectionEpoch();
    const uint32_t pieces = book_.GetPieceCount();
    const bool markHolds = mark.valid && mark.epoch == epoch && mark.order == order;
    for (uint32_t position = markHolds ? mark.position : 0; position < pieces; ++position) {
        const uint32_t piece = OrderAt(order, position);
        if (!PieceIsWanted(peer, piece))
            continue;
        std::optional<uint32_t> block = FindMissingBlock(piece);
        if (!block)
            continue;
        mark = {true, epoch, order, position};
        book_.AddActivePiece(piece);
        return Pick{piece, *block};
    }
    mark = {true, epoch, order, pieces};
    return std::nullopt;
}

// Within a piece the first block tried is random, so that peers asked in the endgame do not
// all send the same block.
std::optional<PiecePicker::Pick> PiecePicker::Endgame(const Peer& peer, SearchMark& mark) const {
    const uint64_t epoch = book_.GetSelectionEpoch();
    const uint32_t pieces = book_.GetPieceCount();
    // Complete pieces stay complete while the epoch holds: skip the leading run of them.
    uint32_t first = mark.valid && mark.epoch == epoch ? mark.position : 0;
    while (first < pieces && book_.GetPieceState(first) == kPieceComplete)
        ++first;
    mark = {true, epoch, 0, first};
    for (uint32_t piece = first; piece < pieces; ++piece) {
        if (!PieceIsWanted(peer, piece))
            continue;
        const uint32_t blocks = book_.GetBlockCount(piece);
        if (blocks == 0)
            continue;
        const uint32_t start = static_cast<uint32_t>(Random()) % blocks;
        for (uint32_t step = 0; step < blocks; ++step) {
            const uint32_t block = (start + step) % blocks;
            if (book_.GetBlockState(piece, block) != kBlockReceived &&
                !peer.IsOutstanding(piece, block)) {
                return Pick{piece, block};
            }
        }
    }
    return std::nullopt;
}

}  // namespace zelvora
