/*
 * Keeps, per piece, the distinct endpoints that sent it blocks. On a failed check it charges each
 * sender and bans the ones at fault. Banned endpoints stay in a list that is searched linearly.
 */
#include "engine/PeerBlame.h"

#include <algorithm>

namespace zelvora {

void PeerBlame::RecordSender(uint32_t piece, const Endpoint& sender) {
    std::vector<Endpoint>& senders = senders_[piece];
    if (std::find(senders.begin(), senders.end(), sender) == senders.end())
        senders.push_back(sender);
}

void PeerBlame::PieceVerified(uint32_t piece) {
    senders_.erase(piece);
}

std::vector<PeerBlame::Endpoint> PeerBlame::PieceFailed(uint32_t piece) {
    std::vector<Endpoint> newlyBanned;
    const auto found = senders_.find(piece);
    if (found == senders_.end())
        return newlyBanned;
    // The list is moved out before the erase, because erasing destroys the map entry the loop
    // would read.
    const std::vector<Endpoint> senders = std::move(found->second);
    senders_.erase(found);
    for (const Endpoint& sender : senders) {
        const uint32_t failures = ++failedPieces_[sender];
        // A sole sender is banned on its first failure. A sharer is banned on its third failed
        // piece, counted across pieces.
        if (senders.size() == 1 || failures >= kFailedPiecesBeforeBan)
            Ban(sender, newlyBanned);
    }
    return newlyBanned;
}

void PeerBlame::Ban(const Endpoint& endpoint, std::vector<Endpoint>& newlyBanned) {
    if (IsBanned(endpoint))
        return;
    banned_.push_back(endpoint);
    // The count is no longer needed once the peer is banned, since IsBanned answers first.
    failedPieces_.erase(endpoint);
    newlyBanned.push_back(endpoint);
}

bool PeerBlame::IsBanned(const Endpoint& endpoint) const {
    return std::find(banned_.begin(), banned_.end(), endpoint) != banned_.end();
}

bool PeerBlame::IsAddressBanned(const std::string& address) const {
    return std::any_of(banned_.begin(), banned_.end(),
                       [&address](const Endpoint& entry) { return entry.first == address; });
}

}  // namespace zelvora
