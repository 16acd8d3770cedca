#include "engine/PieceDigests.h"

#include <algorithm>

namespace zelvora {

PieceDigests::PieceDigests(std::size_t slots) : slots_(TrackTag("PieceDigest"), slots) {}

void PieceDigests::Written(uint32_t piece, uint32_t offset, const uint8_t* bytes, uint32_t length) {
    Slot* slot = Find(piece);
    if (offset == 0) {
        // The piece starts (again): whatever was hashed of it before is history.
        slot = slot != nullptr ? slot : &Claim(piece);
        Sha1Reset(&slot->running.context);
        slot->running.hashed = 0;
    }
    if (slot == nullptr)
        return;
    if (offset < slot->running.hashed) {
        slot->piece = kNoPiece;  // bytes already hashed were written over
        return;
    }
    // Past a gap the digest waits; the check reads everything it has not seen from disk.
    if (offset != slot->running.hashed)
        return;
    Sha1Input(&slot->running.context, bytes, length);
    slot->running.hashed += length;
    slot->lastUse = ++uses_;
}

void PieceDigests::Forget(uint32_t piece) {
    if (Slot* slot = Find(piece))
        slot->piece = kNoPiece;
}

std::optional<PieceDigests::Running> PieceDigests::Take(uint32_t piece) {
    Slot* slot = Find(piece);
    if (slot == nullptr)
        return std::nullopt;
    slot->piece = kNoPiece;
    return slot->running;
}

PieceDigests::Slot* PieceDigests::Find(uint32_t piece) {
    auto found = std::find_if(slots_.begin(), slots_.end(),
                              [piece](const Slot& slot) { return slot.piece == piece; });
    return found == slots_.end() ? nullptr : found;
}

PieceDigests::Slot& PieceDigests::Claim(uint32_t piece) {
    Slot* chosen = std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
        // Free slots first, then the least recently fed.
        const bool aFree = a.piece == kNoPiece;
        const bool bFree = b.piece == kNoPiece;
        if (aFree != bFree)
            return aFree;
        return a.lastUse < b.lastUse;
    });
    chosen->piece = piece;
    chosen->lastUse = ++uses_;
    return *chosen;
}

}  // namespace zelvora
