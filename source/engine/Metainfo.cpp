/*
 * Checks and reads a torrent's info dictionary out of a flat Lexicon whose keys are dotted paths
 * such as "files.3.path.1" under a caller-given prefix. Read clears every member, then takes a
 * "failure reason" reported by the reader, then runs Check, and only if both are empty calls Take.
 * Check and Take build the same keys with Key, FileKey and PathKey, so Take can skip the tests
 * Check already made.
 */
#include "engine/Metainfo.h"

#include <algorithm>
#include <limits>

#include "core/Format.h"

namespace zelvora {

namespace {

// Running totals are held as uint64_t but must also fit a signed 64-bit size.
constexpr uint64_t kMaxTotalSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr std::size_t kHashLength = 20;

std::string Key(std::string_view prefix, std::string_view rest) {
    std::string key(prefix);
    key += rest;
    return key;
}

std::string FileKey(std::string_view prefix, int32_t file, const char* field) {
    return Key(prefix, StringPrintf("files.%d.%s", file, field));
}

std::string PathKey(std::string_view prefix, int32_t file, int32_t part) {
    return Key(prefix, StringPrintf("files.%d.path.%d", file, part));
}

// A component is used as one name inside the destination folder, so it may not be empty, walk
// up or across folders, or cut the name short.
std::string CheckPathComponent(const Lexicon& lexicon, std::string_view key) {
    const KV* entry = lexicon.Find(key);
    std::string_view text = entry != nullptr ? entry->Bytes() : std::string_view();
    // A missing key reads as empty text, so an absent name is refused like an empty one.
    bool unsafe = text.empty() || text == "." || text == ".." ||
                  text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    if (!unsafe)
        return {};
    // The name is cut at its first NUL so that the %s conversion receives all of it up to that
    // byte.
    return StringPrintf("el nombre '%s' no es válido como nombre de archivo o carpeta",
                        std::string(text.substr(0, text.find('\0'))).c_str());
}

}  // namespace

std::string Metainfo::Read(const Lexicon& lexicon, std::string_view prefix) {
    *this = Metainfo();
    // Read without the prefix, so a whole file's top-level reason is seen before the dictionary.
    std::string failure = lexicon.GetString("failure reason");
    if (failure.empty())
        failure = Check(lexicon, prefix);
    if (failure.empty())
        Take(lexicon, prefix);
    return failure;
}

std::span<const uint8_t> Metainfo::GetPieceHash(uint32_t piece) const {
    // Piece 2, for example, returns bytes 40 to 59 of the table.
    if (piece >= geometry_.PieceCount())
        return {};
    return {pieceHashes_.data() + kHashLength * piece, kHashLength};
}

bool Metainfo::IsPieceHash(uint32_t piece, std::span<const uint8_t> digest) const {
    const std::span<const uint8_t> hash = GetPieceHash(piece);
    // An out-of-range piece gives an empty span, so it never matches, not even an empty digest.
    return !hash.empty() && std::ranges::equal(hash, digest);
}

// What the loader relies on and the dictionary could break: names that stay inside the
// destination folder, sizes that can be divided and counted, one hash per piece.
std::string Metainfo::Check(const Lexicon& lexicon, std::string_view prefix) const {
    if (std::string reason = CheckPathComponent(lexicon, Key(prefix, "name")); !reason.empty())
        return reason;
    int64_t pieceLength = lexicon.GetInt64(Key(prefix, "piece length"));
    if (pieceLength <= 0 || pieceLength > kMaxPieceLength) {
        return "la longitud de pieza no es válida";
    }
    uint64_t total = 0;
    // No "files.count" means a single-file dictionary that carries its size in "length".
    int32_t fileCount = lexicon.GetInt(Key(prefix, "files.count"));
    if (fileCount < 0)
        return "la lista de archivos no es válida";
    if (fileCount == 0) {
        int64_t length = lexicon.GetInt64(Key(prefix, "length"));
        if (length < 0)
            return "el tamaño del archivo no es válido";
        total = static_cast<uint64_t>(length);
    }
    for (int32_t i = 0; i < fileCount; ++i) {
        int32_t parts = lexicon.GetInt(FileKey(prefix, i, "path.count"));
        if (parts <= 0)
            return StringPrintf("el archivo %d no tiene ruta", i);
        for (int32_t j = 0; j < parts; ++j) {
            std::string reason = CheckPathComponent(lexicon, PathKey(prefix, i, j));
            if (!reason.empty())
                return reason;
        }
        int64_t length = lexicon.GetInt64(FileKey(prefix, i, "length"));
        // Written as a subtraction so the sum itself never overflows: a length above what is left
        // under kMaxTotalSize is refused.
        if (length < 0 || static_cast<uint64_t>(length) > kMaxTotalSize - total) {
            return StringPrintf("el tamaño del archivo %d no es válido", i);
        }
        total += static_cast<uint64_t>(length);
    }
    if (total == 0)
        return "el torrent no contiene datos";
    // Ceiling division over a total known to be above zero; for example 10 bytes in pieces of 4
    // gives (9 / 4) + 1 = 3 pieces, needing 60 hash bytes.
    uint64_t pieces = (total - 1) / static_cast<uint64_t>(pieceLength) + 1;
    const KV* hashes = lexicon.Find(Key(prefix, "pieces"));
    uint64_t hashBytes = hashes != nullptr ? hashes->Bytes().size() : 0;
    // The cap keeps pieces * 20 within uint32_t, so the byte count compares exactly and the piece
    // count fits 32 bits.
    if (pieces > std::numeric_limits<uint32_t>::max() / kHashLength ||
        hashBytes != pieces * kHashLength) {
        return "el número de resúmenes de pieza no corresponde al tamaño de los datos";
    }
    return {};
}

// Only after Check: every count, length and path below is known to be sound.
void Metainfo::Take(const Lexicon& lexicon, std::string_view prefix) {
    name_ = lexicon.GetString(Key(prefix, "name"));
    const int32_t fileCount = lexicon.GetInt(Key(prefix, "files.count"));
    multiFile_ = fileCount != 0;
    uint64_t total = 0;
    if (!multiFile_) {
        // In the single-file case the whole stream is one file at offset 0, named after the
        // torrent.
        total = static_cast<uint64_t>(lexicon.GetInt64(Key(prefix, "length")));
        files_.push_back({name_, total, 0});
    }
    for (int32_t i = 0; i < fileCount; ++i) {
        File file;
        const int32_t parts = lexicon.GetInt(FileKey(prefix, i, "path.count"));
        for (int32_t j = 0; j < parts; ++j) {
            if (j > 0)
                file.path += '/';
            file.path += lexicon.GetString(PathKey(prefix, i, j));
        }
        file.length = static_cast<uint64_t>(lexicon.GetInt64(FileKey(prefix, i, "length")));
        // Offsets are running totals: lengths 5 and 7 give offsets 0 and 5 and a total of 12.
        file.offset = total;
        total += file.length;
        files_.push_back(std::move(file));
    }
    geometry_ =
        PieceGeometry(static_cast<uint32_t>(lexicon.GetInt64(Key(prefix, "piece length"))), total);
    pieceHashes_.Reset(TrackTag("char"), kHashLength * geometry_.PieceCount());
    // The length was checked against the piece count, so the copy cannot be refused.
    (void)lexicon.GetBytes(Key(prefix, "pieces"), pieceHashes_.data(), pieceHashes_.size());
}

}  // namespace zelvora
