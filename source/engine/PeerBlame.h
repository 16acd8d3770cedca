#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zelvora {

// Who sent the blocks of the pieces in progress, and which peers this torrent will not talk to
// again during this run. A piece that fails its check blames the peers that sent it: the only
// sender of a whole bad piece is banned at once, and a peer that shared in several bad pieces
// is banned as well, since a single liar among honest peers spoils every piece it touches.
class PeerBlame {
  public:
    // A peer as the torrent knows it: the address text and port of the connection.
    using Endpoint = std::pair<std::string, uint16_t>;

    static constexpr uint32_t kFailedPiecesBeforeBan = 3;

    void RecordSender(uint32_t piece, const Endpoint& sender);
    // The piece passed its check: its senders are owed nothing.
    void PieceVerified(uint32_t piece);
    // The piece failed its check: returns the peers banned because of it (already in the ban
    // set), and forgets its senders, since its blocks are fetched again.
    std::vector<Endpoint> PieceFailed(uint32_t piece);

    bool IsBanned(const Endpoint& endpoint) const;
    // An accepted connection comes from a port of its own, never the one the peer listens on,
    // so it is refused by its address alone.
    bool IsAddressBanned(const std::string& address) const;

  private:
    void Ban(const Endpoint& endpoint, std::vector<Endpoint>& newlyBanned);

    std::map<uint32_t, std::vector<Endpoint>> senders_;  // distinct senders per piece
    std::map<Endpoint, uint32_t> failedPieces_;          // bad pieces each peer shared in
    std::vector<Endpoint> banned_;
};

}  // namespace zelvora
