#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

namespace zelvora {

// What a caller names when it allocates: the element type as text ("BYTE", "char", "Client", ...)
// and the source location, captured where the tag is built so that the record says
// "file: Line n" of the allocating call and not of the wrapper.
struct TrackTag {
    const char* typeName;
    std::source_location where;

    // Implicit on purpose: MakeTracked<Client>("Client", ...) records the caller's line.
    TrackTag(const char* type,  // NOLINT(google-explicit-constructor)
             std::source_location loc = std::source_location::current())
        : typeName(type), where(loc) {}
};

struct AllocationRecord {
    const void* block = nullptr;
    std::string typeName;  // at most 63 characters
    std::string where;     // "%s: Line %d", at most 255 characters
    int32_t count = 0;
    int32_t bytes = 0;
};

// The process-wide list of every buffer and long-lived object of ours, newest first.
// Thread-safe: worker threads allocate while the user-interface thread does too.
class AllocationRegistry {
public:
    static AllocationRegistry& Instance();

    // Puts a record at the head of the list. `rawRelease` frees the block as raw memory; it is
    // used only by ReleaseAll for blocks whose owners never released them.
    void Record(const void* block, const TrackTag& tag, int32_t count, int32_t elementSize,
                void (*rawRelease)(void*));
    // Unlinks the first record (from the head) for this block; false when there is none.
    bool Forget(const void* block);

    int32_t TotalBytes() const;
    std::size_t RecordCount() const;
    std::vector<AllocationRecord> Snapshot() const;

    // Backstop at exit: frees every block still recorded as raw memory, without running
    // destructors, and empties the list. Returns how many records it found.
    std::size_t ReleaseAll();

private:
    AllocationRegistry() = default;
    struct Entry {
        AllocationRecord record;
        void (*rawRelease)(void*) = nullptr;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;  // oldest first; the head of the list is the back
    int64_t totalBytes_ = 0;
};

}  // namespace zelvora
