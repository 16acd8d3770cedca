#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/Sha1.h"
#include "core/Tracked.h"

namespace zelvora {

// Running SHA-1 digests of the pieces being downloaded. Blocks usually arrive in order, so the
// digest of a piece's first bytes can follow the writes; the check of a finished piece then
// only reads from disk what the digest has not seen, instead of reading and hashing the whole
// piece in one go between two requests. Only bytes that were written in full are fed, so the
// digest always describes what is on disk.
class PieceDigests {
  public:
    struct Running {
        Sha1Context context;
        uint32_t hashed = 0;  // the digest covers the piece's bytes [0, hashed)
    };

    explicit PieceDigests(std::size_t slots);

    // `length` bytes now on disk at `offset` within `piece`.
    void Written(uint32_t piece, uint32_t offset, const uint8_t* bytes, uint32_t length);
    // The piece's data on disk changed in a way the digest did not see (a failed write).
    void Forget(uint32_t piece);
    // Hands over the piece's running digest, if there is one, and forgets it.
    std::optional<Running> Take(uint32_t piece);

  private:
    static constexpr uint32_t kNoPiece = UINT32_MAX;
    struct Slot {
        uint32_t piece = kNoPiece;
        uint64_t lastUse = 0;
        Running running{};
    };

    Slot* Find(uint32_t piece);
    // A free slot, else the one used longest ago.
    Slot& Claim(uint32_t piece);

    TrackedArray<Slot> slots_;
    uint64_t uses_ = 0;
};

}  // namespace zelvora
