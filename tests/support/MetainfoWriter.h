#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/Sha1.h"

namespace zelvora::test {

// A bencode value tree for building test inputs. Dictionary entries are written in the order
// given (so a test can write unsorted or repeated keys on purpose); use SortedDict() or the
// metainfo builders below for the sorted form BEP 3 asks for.
struct BValue {
    using List = std::vector<BValue>;
    using Dict = std::vector<std::pair<std::string, BValue>>;

    BValue() : value(int64_t{0}) {}
    BValue(int64_t v) : value(v) {}                        // NOLINT
    BValue(int v) : value(int64_t{v}) {}                   // NOLINT
    BValue(std::string v) : value(std::move(v)) {}         // NOLINT
    BValue(std::string_view v) : value(std::string(v)) {}  // NOLINT
    BValue(const char* v) : value(std::string(v)) {}       // NOLINT
    BValue(List v) : value(std::move(v)) {}                // NOLINT
    BValue(Dict v) : value(std::move(v)) {}                // NOLINT

    static BValue MakeList(List items) { return BValue(std::move(items)); }
    static BValue MakeDict(Dict items) { return BValue(std::move(items)); }
    // The dictionary with its keys sorted as raw byte strings.
    static BValue SortedDict(Dict items);

    std::variant<int64_t, std::string, List, Dict> value;
};

// The bencoded bytes of a value tree.
std::string Bencode(const BValue& value);
// Single pieces of bencode, for hand-built (also malformed) inputs.
std::string BencodeString(std::string_view bytes);  // "3:abc"
std::string BencodeInt(int64_t value);              // "i42e"

// One data file of a metainfo.
struct MetainfoFile {
    // Path components under the torrent's folder ({"sub", "a.bin"}); for a single-file torrent
    // the name comes from Metainfo::name and this is ignored.
    std::vector<std::string> path;
    std::string contents;
    // Declared length when it differs from contents.size(): the data is then taken as
    // `contents` followed by zero bytes up to this length (e.g. a 5 GiB sparse file), and the
    // piece hashes are computed that way.
    std::optional<int64_t> length;

    int64_t Length() const { return length ? *length : static_cast<int64_t>(contents.size()); }
};

// Everything a .torrent holds, with the defaults a test usually wants.
struct Metainfo {
    std::string announce = "http://127.0.0.1:6969/announce";
    std::string name = "data";
    int64_t pieceLength = 16384;
    std::vector<MetainfoFile> files;
    // true: "info.length" (the single file is files[0]); false: "info.files" (multi-file).
    bool singleFile = true;
    // When set, written as "info.pieces" instead of the computed hashes.
    std::optional<std::string> piecesOverride;
    // Further keys of the top-level dictionary and of "info" (sorted in with the others).
    BValue::Dict extraTop;
    BValue::Dict extraInfo;
};

class MetainfoWriter {
  public:
    // The whole .torrent file.
    static std::string Build(const Metainfo& metainfo);
    // The bencoded "info" dictionary alone and its SHA-1 (the info hash).
    static std::string BuildInfo(const Metainfo& metainfo);
    static Sha1Hash InfoHashOf(const Metainfo& metainfo);

    // Shortcuts.
    static std::string SingleFile(std::string_view name, std::string_view contents,
                                  int64_t pieceLength = 16384,
                                  std::string_view announce = "http://127.0.0.1:6969/announce");
    static std::string MultiFile(std::string_view name, const std::vector<MetainfoFile>& files,
                                 int64_t pieceLength = 16384,
                                 std::string_view announce = "http://127.0.0.1:6969/announce");

    // The concatenated 20-byte SHA-1 of every piece of the files laid end to end.
    static std::string PieceHashes(const std::vector<MetainfoFile>& files, int64_t pieceLength);
    static std::string PieceHashes(std::string_view data, int64_t pieceLength);

    // Deterministic pseudo-random bytes (the same seed gives the same bytes).
    static std::string PatternData(std::size_t size, uint32_t seed = 1);
};

}  // namespace zelvora::test
