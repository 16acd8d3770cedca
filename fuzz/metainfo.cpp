// libFuzzer target: the metainfo loader's reading of an info dictionary (Metainfo::Read) from
// arbitrary bytes, both inside a whole file and on its own, checking what the loader relies on
// in whatever it accepts.
#include "engine/Metainfo.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/AllocationRegistry.h"
#include "core/Lexicon.h"

namespace {

// Names the broken promise and traps, which the fuzzer reports as a crash.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        __builtin_trap();
    }
}

// The string_view of length 3 includes the NUL among the refused characters, along with slash and
// backslash.
bool SafeComponent(std::string_view part) {
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Runs only on an accepted dictionary and checks each property the loader relies on.
void CheckAccepted(const zelvora::Metainfo& info) {
    const zelvora::PieceGeometry& geometry = info.GetGeometry();
    Check(SafeComponent(info.GetName()), "the name is one safe component");
    Check(geometry.NominalPieceLength() > 0 &&
              geometry.NominalPieceLength() <= zelvora::Metainfo::kMaxPieceLength,
          "the piece length is within bounds");
    Check(geometry.TotalSize() > 0, "there is data");
    Check(!info.GetFiles().empty(), "there is a file");
    Check(info.IsMultiFile() || info.GetFiles().size() == 1, "a single file is a table of one");
    // Files of 10 and 5 bytes must have offsets 0 and 10 and add up to 15.
    uint64_t offset = 0;
    for (const zelvora::Metainfo::File& file : info.GetFiles()) {
        Check(file.offset == offset, "files lie end to end");
        offset += file.length;
        std::string_view path = file.path;
        if (!info.IsMultiFile()) {
            Check(path == info.GetName(), "a single file is named after the torrent");
            continue;
        }
        // Splits on '/', where npos takes the rest: "a/b" gives "a" and "b", and "a//b" yields an
        // empty part, which fails.
        for (std::size_t start = 0;;) {
            const std::size_t slash = path.find('/', start);
            Check(SafeComponent(path.substr(start, slash - start)), "every component is safe");
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
    }
    Check(offset == geometry.TotalSize(), "the files add up to the total size");
    const uint32_t pieces = geometry.PieceCount();
    // Traps when there are no pieces, before pieces - 1 below could wrap.
    Check(pieces > 0 && info.GetPieceHash(pieces - 1).size() == 20, "each piece has a hash");
    Check(info.GetPieceHash(pieces).empty(), "no hash past the last piece");
    // Total 100000 with nominal 40000: three pieces, 2 * 40000 + 20000.
    Check(uint64_t{pieces - 1} * geometry.NominalPieceLength() + geometry.PieceLength(pieces - 1) ==
              geometry.TotalSize(),
          "the pieces cover the data exactly");
}

void ReadWith(const zelvora::Lexicon& lexicon, std::string_view prefix) {
    zelvora::Metainfo info;
    // An empty result from Read means the dictionary was accepted.
    if (info.Read(lexicon, prefix).empty())
        CheckAccepted(info);
    else
        Check(info.GetFiles().empty(), "a refused dictionary leaves nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zelvora::AllocationRegistry& registry = zelvora::AllocationRegistry::Instance();
    const std::size_t records = registry.RecordCount();
    {
        zelvora::Lexicon lexicon;
        lexicon.Parse(data, size);
        // The same parsed bytes are read both as a whole file and as a bare info dictionary.
        ReadWith(lexicon, zelvora::Metainfo::kInFile);
        ReadWith(lexicon, zelvora::Metainfo::kOnItsOwn);
    }
    // Compared with the count taken before the block, after the lexicon and both Metainfo objects
    // are gone.
    Check(registry.RecordCount() == records, "every hash table is released");
    return 0;
}
