#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Lexicon.h"
#include "core/Tracked.h"
#include "engine/PieceGeometry.h"

namespace zelvora {

// The info dictionary of a torrent, checked and read into its files and pieces. It needs no
// session or torrent: it reads a Lexicon, whether that holds a whole metainfo file (the
// dictionary under "info.") or a dictionary on its own (no prefix), as a peer would send it.
class Metainfo {
  public:
    struct File {
        std::string path;  // the path components as they stand, joined with "/"
        uint64_t length = 0;
        uint64_t offset = 0;  // of the file's first byte in the torrent's byte stream
    };

    static constexpr std::string_view kInFile = "info.";
    static constexpr std::string_view kOnItsOwn = "";

    // Empty when the dictionary is usable, else why not: the reader's own "failure reason"
    // first, then the first fault of the dictionary. Nothing is kept of a refused dictionary.
    std::string Read(const Lexicon& lexicon, std::string_view prefix = kInFile);

    const std::string& GetName() const { return name_; }
    // A dictionary with a file list; a single file reads as a list of one named after the torrent.
    bool IsMultiFile() const { return multiFile_; }
    const std::vector<File>& GetFiles() const { return files_; }
    const PieceGeometry& GetGeometry() const { return geometry_; }
    // The 20-byte digest a piece must have; empty past the last piece.
    std::span<const uint8_t> GetPieceHash(uint32_t piece) const;
    bool IsPieceHash(uint32_t piece, std::span<const uint8_t> digest) const;

    // Longest piece accepted: every check and verification holds one piece in memory.
    static constexpr int64_t kMaxPieceLength = int64_t{1} << 30;

  private:
    std::string Check(const Lexicon& lexicon, std::string_view prefix) const;
    void Take(const Lexicon& lexicon, std::string_view prefix);

    std::string name_;
    bool multiFile_ = false;
    std::vector<File> files_;
    PieceGeometry geometry_;
    TrackedArray<uint8_t> pieceHashes_;  // "char", 20 bytes a piece
};

}  // namespace zelvora
