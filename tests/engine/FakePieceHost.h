#pragma once

#include <QObject>
#include <algorithm>
#include <cstdint>
#include <map>

#include "engine/PieceBook.h"

namespace zelvora::test {

// The geometry of a torrent of `totalSize` bytes in pieces of `pieceLength` and blocks of
// `blockLength`, and a record of the cells the book asked to redraw.
class FakePieceHost final : public PieceBook::Host {
  public:
    FakePieceHost(uint64_t totalSize, uint32_t pieceLength, uint32_t blockLength = 16384)
        : totalSize_(totalSize), pieceLength_(pieceLength), blockLength_(blockLength) {}

    uint32_t PieceCount() const {
        // Rounds up. For 50000 bytes in 16384-byte pieces, (50000 + 16383) / 16384 = 4.
        return static_cast<uint32_t>((totalSize_ + pieceLength_ - 1) / pieceLength_);
    }
    // Block count of a full-length piece, which the book is sized with. Short pieces use
    // BlockCountOf instead.
    uint32_t BlocksPerPiece() const { return (pieceLength_ + blockLength_ - 1) / blockLength_; }

    uint32_t PieceLengthOf(uint32_t piece) const override {
        const uint64_t start = uint64_t{piece} * pieceLength_;
        // A piece past the end has length 0. Otherwise the length is the bytes left, capped at a
        // full piece: for 50000 bytes, piece 3 starts at 49152 and is 848 long.
        return start >= totalSize_
                   ? 0
                   : static_cast<uint32_t>(std::min<uint64_t>(pieceLength_, totalSize_ - start));
    }
    uint32_t BlockCountOf(uint32_t piece) const override {
        // Gives 1 for an 848-byte last piece and 0 for a piece past the end.
        return (PieceLengthOf(piece) + blockLength_ - 1) / blockLength_;
    }
    uint32_t BlockLengthOf(uint32_t piece, uint32_t block) const override {
        const uint64_t start = uint64_t{block} * blockLength_;
        const uint32_t length = PieceLengthOf(piece);
        // A block beyond its piece's length is 0 long. Block 0 of the 848-byte piece is 848.
        return start >= length
                   ? 0
                   : static_cast<uint32_t>(std::min<uint64_t>(blockLength_, length - start));
    }
    void DrawPieceCell(uint32_t piece) override { ++cellDraws[piece]; }
    void DrawPartialCell(uint32_t piece) override { ++partialDraws[piece]; }
    void DrawBlockFraction(uint32_t piece, float received) override { fractions[piece] = received; }

    std::map<uint32_t, int> cellDraws;
    std::map<uint32_t, int> partialDraws;
    std::map<uint32_t, float> fractions;

  private:
    uint64_t totalSize_;
    uint32_t pieceLength_;
    uint32_t blockLength_;
};

// A piece book on the fake geometry, owned by this thread.
struct FakeBook {
    FakeBook(uint64_t totalSize, uint32_t pieceLength, uint32_t blockLength = 16384)
        : host(totalSize, pieceLength, blockLength) {
        // Reset runs in the body, after `book` has been built on `host` and `owner`.
        book.Reset(host.PieceCount(), host.BlocksPerPiece());
    }
    FakePieceHost host;
    QObject owner;
    PieceBook book{host, owner};
};

}  // namespace zelvora::test
