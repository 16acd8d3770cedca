#pragma once

#include <string>
#include <vector>

#include "core/Sha1.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace zelvora::test {

// A multi-file torrent with its data, for the programs of a swarm to exchange: files of
// several sizes (one empty, some crossing piece boundaries) in nested folders.
class TestPayload {
  public:
    struct File {
        std::string path;  // under the torrent's folder, "/"-separated
        std::size_t size;
    };

    TestPayload(std::string name, std::vector<File> files, int64_t pieceLength = 49152);

    const Sha1Hash& InfoHash() const { return infoHash_; }
    const std::string& Name() const { return metainfo_.name; }

    // Writes the .torrent naming `announce`; returns its path.
    std::string WriteTorrent(const TempDir& dir, const std::string& fileName,
                             const std::string& announce) const;
    // The same with an "announce-list" of these tiers beside "announce".
    std::string WriteTorrent(const TempDir& dir, const std::string& fileName,
                             const std::string& announce,
                             const std::vector<std::vector<std::string>>& tiers) const;
    // Lays the data out as a client would under `folder` (folder/name/path...).
    void WriteData(const std::string& folder) const;
    // Empty when `folder` holds exactly the data; otherwise what differs.
    std::string Compare(const std::string& folder) const;

    // The set most interoperation tests use.
    static TestPayload Standard();

  private:
    Metainfo metainfo_;
    std::vector<File> files_;
    Sha1Hash infoHash_{};
};

}  // namespace zelvora::test
