#pragma once

#include <cstdint>

namespace zelvora {

constexpr uint32_t kBlockSize = 16384;

// How a torrent's byte stream is cut into pieces and blocks: every piece has the nominal length
// but the last, which holds what is left; every block of a piece is kBlockSize long but the
// last. A default geometry has no pieces; every length outside the stream is 0.
class PieceGeometry {
  public:
    PieceGeometry() = default;
    // `pieceLength` above 0; `totalSize` above 0 for any pieces at all.
    PieceGeometry(uint32_t pieceLength, uint64_t totalSize);

    uint32_t NominalPieceLength() const { return pieceLength_; }
    uint64_t TotalSize() const { return totalSize_; }
    uint32_t PieceCount() const { return pieceCount_; }
    uint32_t BlocksPerPiece() const { return blocksPerPiece_; }

    uint32_t PieceLength(uint32_t piece) const;
    uint32_t BlockCount(uint32_t piece) const;
    uint32_t BlockLength(uint32_t piece, uint32_t block) const;
    // The stream position of a byte within a piece.
    uint64_t PositionOf(uint32_t piece, uint32_t offset) const {
        return uint64_t{piece} * pieceLength_ + offset;
    }
    // The piece holding a stream position below TotalSize().
    uint32_t PieceAt(uint64_t position) const;

  private:
    uint32_t pieceLength_ = 0;
    uint64_t totalSize_ = 0;
    uint32_t pieceCount_ = 0;
    uint32_t blocksPerPiece_ = 0;
};

}  // namespace zelvora
