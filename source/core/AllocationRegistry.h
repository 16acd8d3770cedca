#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace zelvora {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Compilers whose standard library lacks std::source_location (clang 14 with libstdc++ 12,
// used by the fuzz build): the same two facts from the builtins, taken at the call site.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            uint_least32_t line = __builtin_LINE()) noexcept {
        SourceLocation location;
        location.file_ = file;
        location.line_ = line;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return 0; }
    constexpr const char* function_name() const noexcept { return ""; }

  private:
    const char* file_ = "";
    uint_least32_t line_ = 0;
};
#endif

// What a caller names when it allocates: the element type as text ("BYTE", "char", "Client", ...)
// and the source location, captured where the tag is built so that the record says
// "file: Line n" of the allocating call and not of the wrapper.
struct TrackTag {
    const char* typeName;
    SourceLocation where;

    // Implicit on purpose: MakeTracked<Client>("Client", ...) records the caller's line.
    TrackTag(const char* type,  // NOLINT(google-explicit-constructor)
             SourceLocation loc = SourceLocation::current())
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

    // The sum of the bytes of every record, as the 32-bit number the about box shows.
    int32_t TotalBytes() const;
    // The same sum without the 32-bit cut.
    int64_t TotalBytes64() const;
    std::size_t RecordCount() const;
    // Every record, newest first.
    std::vector<AllocationRecord> Snapshot() const;

    // Backstop at exit: frees every block still recorded as raw memory, without running
    // destructors, and empties the list. Returns how many records it found.
    std::size_t ReleaseAll();

  private:
    AllocationRegistry() = default;
    ~AllocationRegistry() = delete;  // lives until the process ends
    struct Node;

    Node* NewNode();
    void FreeNode(Node* node);
    const char* InternTypeName(const char* typeName);
    std::size_t BucketOf(const void* block) const;
    void GrowBuckets();
    void Unlink(Node* node, Node** hashSlot);

    mutable std::mutex lock_;
    Node* head_ = nullptr;  // newest record; each node links to the next older one
    std::size_t count_ = 0;
    int64_t totalBytes_ = 0;
    // Index from block address to its records, newest first, so that Forget finds the first
    // record from the head without walking the list (a Lexicon of a large torrent holds
    // hundreds of thousands of records and releases them oldest first).
    std::vector<Node*> buckets_;
    int bucketBits_ = 0;
    // Nodes come from chunks and go back to a free list: no heap call per allocation record.
    std::vector<Node*> chunks_;
    Node* freeNodes_ = nullptr;
    // Type names, cut to 63 characters, each kept once.
    std::vector<std::string*> typeNames_;
};

}  // namespace zelvora
