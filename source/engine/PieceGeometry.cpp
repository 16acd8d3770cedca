/*
 * Derives the lengths of pieces and blocks from the nominal piece length and the total size; a
 * position past the end of the stream gives 0 rather than wrapping round.
 */
#include "engine/PieceGeometry.h"

#include <algorithm>

namespace zelvora {

PieceGeometry::PieceGeometry(uint32_t pieceLength, uint64_t totalSize)
    : pieceLength_(pieceLength), totalSize_(totalSize) {
    if (pieceLength_ == 0 || totalSize_ == 0)
        return;
    // Ceiling division without adding to totalSize_: 100000 bytes in pieces of 32768 gives 99999 /
    // 32768 + 1 = 4 pieces.
    pieceCount_ = static_cast<uint32_t>((totalSize_ - 1) / pieceLength_ + 1);
    blocksPerPiece_ = (pieceLength_ - 1) / kBlockSize + 1;
}

uint32_t PieceGeometry::PieceLength(uint32_t piece) const {
    // Widened to 64 bits so that a large index times the piece length cannot overflow.
    const uint64_t start = uint64_t{piece} * pieceLength_;
    if (start >= totalSize_)
        return 0;
    // The last piece holds the rest: with the example above, piece 3 starts at 98304 and is 1696
    // long.
    return static_cast<uint32_t>(std::min<uint64_t>(pieceLength_, totalSize_ - start));
}

uint32_t PieceGeometry::BlockCount(uint32_t piece) const {
    return (PieceLength(piece) + kBlockSize - 1) / kBlockSize;
}

uint32_t PieceGeometry::BlockLength(uint32_t piece, uint32_t block) const {
    const uint64_t start = uint64_t{block} * kBlockSize;
    const uint32_t length = PieceLength(piece);
    if (start >= length)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, length - start));
}

uint32_t PieceGeometry::PieceAt(uint64_t position) const {
    if (pieceLength_ == 0)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(position / pieceLength_, UINT32_MAX));
}

}  // namespace zelvora
