/*
 * Encodes values in bencoding and builds .torrent files for tests. InfoValue turns a Metainfo into
 * a BValue tree whose dictionaries SortedDict sorts, and Encode writes the tree out. Build puts
 * that info dictionary under the announce, and InfoHashOf hashes the same info bytes on their own.
 * PieceHasher treats the files as one stream, and PatternData supplies repeatable contents.
 */
#include "support/MetainfoWriter.h"

#include <algorithm>
#include <string>

namespace zelvora::test {

namespace {

// Dictionary entries are written in stored order, so they must be sorted beforehand. A list of 1
// and "ab" becomes li1e2:abe.
void Encode(const BValue& value, std::string& out) {
    if (const auto* number = std::get_if<int64_t>(&value.value)) {
        out += BencodeInt(*number);
    } else if (const auto* bytes = std::get_if<std::string>(&value.value)) {
        out += BencodeString(*bytes);
    } else if (const auto* list = std::get_if<BValue::List>(&value.value)) {
        out += 'l';
        for (const BValue& item : *list)
            Encode(item, out);
        out += 'e';
    } else {
        out += 'd';
        for (const auto& [key, item] : std::get<BValue::Dict>(value.value)) {
            out += BencodeString(key);
            Encode(item, out);
        }
        out += 'e';
    }
}

// Feeds the files laid end to end, piece by piece, into SHA-1.
class PieceHasher {
  public:
    explicit PieceHasher(int64_t pieceLength) : pieceLength_(pieceLength) { Sha1Reset(&ctx_); }

    // A chunk may cross piece boundaries: with piece length 64, feeding 100 bytes finishes one
    // piece and leaves 36 bytes in the next.
    void Feed(const char* data, int64_t size) {
        while (size > 0) {
            int64_t room = pieceLength_ - inPiece_;
            int64_t take = std::min(room, size);
            Sha1Input(&ctx_, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(take));
            inPiece_ += take;
            size -= take;
            data += take;
            if (inPiece_ == pieceLength_)
                Finish();
        }
    }
    void FeedZeros(int64_t size) {
        static const std::string zeros(65536, '\0');
        while (size > 0) {
            int64_t take = std::min<int64_t>(size, static_cast<int64_t>(zeros.size()));
            Feed(zeros.data(), take);
            size -= take;
        }
    }
    // A final partial piece gets its own digest. With no input at all, the result is empty.
    std::string Done() {
        if (inPiece_ > 0)
            Finish();
        return std::move(hashes_);
    }

  private:
    void Finish() {
        uint8_t digest[20];
        Sha1Result(&ctx_, digest);
        hashes_.append(reinterpret_cast<const char*>(digest), 20);
        Sha1Reset(&ctx_);
        inPiece_ = 0;
    }

    int64_t pieceLength_;
    int64_t inPiece_ = 0;
    Sha1Context ctx_{};
    std::string hashes_;
};

// A single-file torrent carries only the first file's length, or 0 when there are no files, and
// with several files it hashes only the first. A set piecesOverride is written verbatim. extraInfo
// joins before the sort, and the stable sort keeps it after a built-in key of the same name.
BValue InfoValue(const Metainfo& m) {
    BValue::Dict info;
    if (m.singleFile) {
        info.emplace_back("length", m.files.empty() ? int64_t{0} : m.files[0].Length());
    } else {
        BValue::List files;
        for (const MetainfoFile& file : m.files) {
            BValue::List path(file.path.begin(), file.path.end());
            files.push_back(BValue::SortedDict({{"length", file.Length()}, {"path", path}}));
        }
        info.emplace_back("files", std::move(files));
    }
    info.emplace_back("name", m.name);
    info.emplace_back("piece length", m.pieceLength);
    if (m.piecesOverride) {
        info.emplace_back("pieces", *m.piecesOverride);
    } else if (m.singleFile && m.files.size() > 1) {
        info.emplace_back("pieces", MetainfoWriter::PieceHashes({m.files[0]}, m.pieceLength));
    } else {
        info.emplace_back("pieces", MetainfoWriter::PieceHashes(m.files, m.pieceLength));
    }
    info.insert(info.end(), m.extraInfo.begin(), m.extraInfo.end());
    return BValue::SortedDict(std::move(info));
}

}  // namespace

// Keys compare as raw bytes, and equal keys keep their insertion order.
BValue BValue::SortedDict(Dict items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return BValue(std::move(items));
}

// The prefix counts bytes: "abc" becomes 3:abc.
std::string BencodeString(std::string_view bytes) {
    std::string out = std::to_string(bytes.size());
    out += ':';
    out += bytes;
    return out;
}

std::string BencodeInt(int64_t value) {
    return "i" + std::to_string(value) + "e";
}

std::string Bencode(const BValue& value) {
    std::string out;
    Encode(value, out);
    return out;
}

std::string MetainfoWriter::BuildInfo(const Metainfo& metainfo) {
    return Bencode(InfoValue(metainfo));
}

// announce is written even when it is empty.
std::string MetainfoWriter::Build(const Metainfo& metainfo) {
    BValue::Dict top;
    top.emplace_back("announce", metainfo.announce);
    top.emplace_back("info", InfoValue(metainfo));
    top.insert(top.end(), metainfo.extraTop.begin(), metainfo.extraTop.end());
    return Bencode(BValue::SortedDict(std::move(top)));
}

Sha1Hash MetainfoWriter::InfoHashOf(const Metainfo& metainfo) {
    std::string info = BuildInfo(metainfo);
    return Sha1Of(info.data(), info.size());
}

std::string MetainfoWriter::SingleFile(std::string_view name, std::string_view contents,
                                       int64_t pieceLength, std::string_view announce) {
    Metainfo m;
    m.announce = announce;
    m.name = name;
    m.pieceLength = pieceLength;
    m.singleFile = true;
    m.files.push_back(MetainfoFile{{std::string(name)}, std::string(contents), std::nullopt});
    return Build(m);
}

std::string MetainfoWriter::MultiFile(std::string_view name, const std::vector<MetainfoFile>& files,
                                      int64_t pieceLength, std::string_view announce) {
    Metainfo m;
    m.announce = announce;
    m.name = name;
    m.pieceLength = pieceLength;
    m.singleFile = false;
    m.files = files;
    return Build(m);
}

// A non-positive piece length yields no hashes. Each file adds Length() bytes: contents past that
// are not hashed, and a shortfall is hashed as zeros.
std::string MetainfoWriter::PieceHashes(const std::vector<MetainfoFile>& files,
                                        int64_t pieceLength) {
    if (pieceLength <= 0)
        return {};
    PieceHasher hasher(pieceLength);
    for (const MetainfoFile& file : files) {
        int64_t length = file.Length();
        int64_t fromContents =
            std::min<int64_t>(length, static_cast<int64_t>(file.contents.size()));
        hasher.Feed(file.contents.data(), fromContents);
        hasher.FeedZeros(length - fromContents);
    }
    return hasher.Done();
}

std::string MetainfoWriter::PieceHashes(std::string_view data, int64_t pieceLength) {
    if (pieceLength <= 0)
        return {};
    PieceHasher hasher(pieceLength);
    hasher.Feed(data.data(), static_cast<int64_t>(data.size()));
    return hasher.Done();
}

// The same size and seed always give the same bytes. Each step makes one 64-bit word laid out low
// byte first. The last step fills only what is left, so size 13 takes two steps.
std::string MetainfoWriter::PatternData(std::size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
    for (std::size_t i = 0; i < size; i += 8) {
        // xorshift64*: cheap and good enough for test data, 8 bytes a step.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t word = state * 0x2545F4914F6CDD1DULL;
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            out[i + b] = static_cast<char>(word >> (8 * b));
        }
    }
    return out;
}

}  // namespace zelvora::test
