/*
 * Tests the process-wide allocation registry through its tracked owners, TrackedArray and
 * TrackedPtr. These owners record each block with a type name, count, byte size and the caller's
 * location, and forget it when released. Because every test in the process shares the singleton,
 * most checks compare RecordCount or TotalBytes before and after the test's own work. The cases
 * cover newest-first snapshots, name truncation, zero counts, duplicate records, a large
 * oldest-first release, concurrent threads, moves and growth, and overflowing counts. A final
 * whole-list release needs the registry to be empty when it starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AllocationRegistry.h"
#include "core/Tracked.h"

namespace zelvora {
namespace {

// Builds the location text a record is expected to carry: this file's name and the line of the
// tracked construction.
std::string Here(int line) {
    return "AllocationRegistryTest.cpp: Line " + std::to_string(line);
}

TEST(AllocationRegistryTest, TotalFollowsAllocationsAndReleases) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const int32_t before = registry.TotalBytes();
    // Three uint32_t take 12 bytes and ten chars take 10, so the total rises by 22. Dropping the
    // dwords leaves 10.
    auto dwords = std::make_unique<TrackedArray<uint32_t>>("DWORD", 3);
    TrackedArray<char> chars("char", 10);
    EXPECT_EQ(registry.TotalBytes() - before, 22);
    dwords.reset();
    EXPECT_EQ(registry.TotalBytes() - before, 10);
}

TEST(AllocationRegistryTest, RecordsNameCountBytesAndTheCallersLine) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    // __LINE__ + 1 names the line below, where the array is built. The record must show that
    // caller's line, not one inside the tracking code.
    const int line = __LINE__ + 1;
    TrackedArray<int32_t> longs("long", 5);
    const int objectLine = __LINE__ + 1;
    TrackedPtr<std::string> object = MakeTracked<std::string>("Object", "text");

    // Snapshot lists records newest first, so the string object made last is at index 0 and the
    // array at index 1. Five int32_t give 20 bytes.
    const std::vector<AllocationRecord> records = registry.Snapshot();
    ASSERT_GE(records.size(), 2u);
    // Newest first.
    EXPECT_EQ(records[0].block, object.get());
    EXPECT_EQ(records[0].typeName, "Object");
    EXPECT_EQ(records[0].where, Here(objectLine));
    EXPECT_EQ(records[0].count, 1);
    // A single object records count 1 and the size of the object itself, not of the text it holds.
    EXPECT_EQ(records[0].bytes, static_cast<int32_t>(sizeof(std::string)));
    EXPECT_EQ(records[1].block, longs.data());
    EXPECT_EQ(records[1].typeName, "long");
    EXPECT_EQ(records[1].where, Here(line));
    EXPECT_EQ(records[1].count, 5);
    EXPECT_EQ(records[1].bytes, 20);
    EXPECT_EQ(*object, "text");
}

TEST(AllocationRegistryTest, TypeNameIsCutTo63Characters) {
    const std::string longName(100, 'T');
    // A 100-character name is kept as its first 63 characters, and the location text stays within
    // 255.
    TrackedArray<char> block(TrackTag(longName.c_str()), 1);
    const std::vector<AllocationRecord> records = AllocationRegistry::Instance().Snapshot();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].typeName, std::string(63, 'T'));
    EXPECT_LE(records[0].where.size(), 255u);
}

TEST(AllocationRegistryTest, ZeroCountStillMakesARecord) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const std::size_t before = registry.RecordCount();
    const int32_t total = registry.TotalBytes();
    // A zero count still gets a non-null block and a record of its own, while adding no bytes to
    // the total.
    TrackedArray<char> empty("char", 0);
    EXPECT_EQ(registry.RecordCount(), before + 1);
    EXPECT_EQ(registry.TotalBytes(), total);
    EXPECT_NE(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
}

TEST(AllocationRegistryTest, ForgetRemovesExactlyTheNewestRecordOfABlock) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const std::size_t before = registry.RecordCount();
    // The buffer is recorded directly with Record, so no tracked owner will release it. The test
    // must Forget both records itself to leave the count as it found it.
    alignas(8) static char block[8];
    // A block recorded twice (released without the registry and handed out again).
    registry.Record(block, TrackTag("Old"), 1, 4, nullptr);
    registry.Record(block, TrackTag("New"), 2, 4, nullptr);
    EXPECT_EQ(registry.RecordCount(), before + 2);
    // The first Forget drops the record made last ("New") and keeps "Old". A third call finds
    // nothing and returns false.
    EXPECT_TRUE(registry.Forget(block));
    EXPECT_EQ(registry.RecordCount(), before + 1);
    bool foundOld = false;
    for (const AllocationRecord& record : registry.Snapshot()) {
        if (record.block == block) {
            EXPECT_EQ(record.typeName, "Old");
            foundOld = true;
        }
    }
    EXPECT_TRUE(foundOld);
    EXPECT_TRUE(registry.Forget(block));
    EXPECT_FALSE(registry.Forget(block));
    EXPECT_EQ(registry.RecordCount(), before);
}

TEST(AllocationRegistryTest, AReusedAddressGetsAFreshRecord) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const std::size_t before = registry.RecordCount();
    const void* first = nullptr;
    // Each round's buffer is released at the end of the round. The allocator may hand back the
    // same address, and the count must stay one above the start, so a new record can't pile up
    // behind a stale one.
    for (int round = 0; round < 100; ++round) {
        TrackedArray<char> buffer("char", 64);
        if (round == 0)
            first = buffer.data();
        EXPECT_EQ(registry.RecordCount(), before + 1);
    }
    (void)first;
    EXPECT_EQ(registry.RecordCount(), before);
}

TEST(AllocationRegistryTest, ManyRecordsReleasedOldestFirstStayFast) {
    // A large Lexicon releases its entries front to back (oldest first); with a linear search
    // from the head this test would take minutes.
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const std::size_t before = registry.RecordCount();
    std::vector<TrackedArray<char>> buffers;
    buffers.reserve(300000);
    for (int i = 0; i < 300000; ++i)
        buffers.emplace_back("char", 1);
    EXPECT_EQ(registry.RecordCount(), before + 300000);
    // clear destroys the arrays front to back, so the oldest records are released first. The count
    // must return to where it started.
    buffers.clear();
    EXPECT_EQ(registry.RecordCount(), before);
}

TEST(AllocationRegistryTest, ThreadsAllocateAndReleaseTogether) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const int64_t before = registry.TotalBytes64();
    std::vector<std::thread> threads;
    std::atomic<int> problems{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&problems, t] {
            std::vector<TrackedArray<uint8_t>> mine;
            for (int i = 0; i < 5000; ++i) {
                // Sizes run from 1 to 50 bytes, offset by the thread number. Every third round
                // erases the oldest array, so each thread ends holding 3333 of its 5000 arrays.
                mine.emplace_back("BYTE", static_cast<std::size_t>(1 + (i + t) % 50));
                if (i % 3 == 0)
                    mine.erase(mine.begin());
                (void)AllocationRegistry::Instance().TotalBytes();
            }
            if (mine.empty())
                problems++;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(problems.load(), 0);
    // Every array dies with its thread's vector, so the total must come back exactly to its start.
    EXPECT_EQ(registry.TotalBytes64(), before);
}

// Counts live and destroyed instances, so tests can see whether tracked storage ran constructors
// and destructors. Copying is deleted so no extra instances can appear.
struct Counted {
    static inline int alive = 0;
    static inline int destroyed = 0;
    Counted() { ++alive; }
    ~Counted() {
        --alive;
        ++destroyed;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

TEST(AllocationRegistryTest, TrackedObjectsAreConstructedAndDestroyed) {
    Counted::alive = 0;
    {
        TrackedPtr<Counted> one = MakeTracked<Counted>("Counted");
        // One object plus four array elements make five live instances, and leaving the scope must
        // destroy all five.
        TrackedArray<Counted> many("Counted", 4);
        EXPECT_EQ(Counted::alive, 5);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(AllocationRegistryTest, TrackedArrayGrowKeepsContentsAndMovesKeepOneRecord) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const std::size_t records = registry.RecordCount();
    const int64_t total = registry.TotalBytes64();
    TrackedArray<char> buffer("char", 4);
    std::memcpy(buffer.data(), "abcd", 4);
    // Growing to 10 keeps the first four bytes, zero-fills the rest and replaces the record
    // instead of adding one. The total therefore rises by 10, not 14.
    buffer.Grow("char", 10);
    EXPECT_EQ(buffer.size(), 10u);
    EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
    EXPECT_EQ(buffer[9], '\0');
    buffer.Grow("char", 3);  // never shrinks
    EXPECT_EQ(buffer.size(), 10u);
    EXPECT_EQ(registry.RecordCount(), records + 1);
    EXPECT_EQ(registry.TotalBytes64(), total + 10);

    // The move constructor and move assignment hand over the one record. The assignment releases
    // the record 'other' held for its 2 bytes, so the count stays one above the start.
    TrackedArray<char> moved = std::move(buffer);
    EXPECT_EQ(registry.RecordCount(), records + 1);
    EXPECT_EQ(std::string(moved.data(), 4), "abcd");
    TrackedArray<char> other("char", 2);
    other = std::move(moved);
    EXPECT_EQ(registry.RecordCount(), records + 1);
    EXPECT_EQ(other.size(), 10u);

    // A default-built array holds no block, but Grow to zero still allocates one, which adds a
    // second record.
    TrackedArray<char> empty;
    empty.Grow("char", 0);  // an empty array still gets its zero-size block
    EXPECT_NE(empty.data(), nullptr);
    EXPECT_EQ(registry.RecordCount(), records + 2);
}

TEST(AllocationRegistryTest, AnImpossibleCountFailsLikeNewArray) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    const std::size_t records = registry.RecordCount();
    // SIZE_MAX / 4 elements of 8 bytes overflow size_t. Both construction and Grow throw
    // std::bad_array_new_length, as new[] does for such a count.
    const std::size_t huge = SIZE_MAX / 4;  // times 8 bytes wraps around
    EXPECT_THROW(TrackedArray<uint64_t>("DWORD", huge), std::bad_array_new_length);
    TrackedArray<uint64_t> grown("DWORD", 1);
    EXPECT_THROW(grown.Grow("DWORD", huge), std::bad_array_new_length);
    // The failed Grow leaves the old size and adds no record.
    EXPECT_EQ(grown.size(), 1u);
    EXPECT_EQ(registry.RecordCount(), records + 1);
}

// Runs last in this file's order; the whole-list release acts on every record of the process,
// so it only uses blocks of its own and first checks that no other test left records behind.
TEST(AllocationRegistryTest, ReleaseAllFreesRawMemoryWithoutDestructors) {
    AllocationRegistry& registry = AllocationRegistry::Instance();
    // ReleaseAll below would free any block an earlier test left tracked while its owner still
    // held it, so the test stops here first.
    ASSERT_EQ(registry.RecordCount(), 0u) << "an earlier test leaked tracked memory";
    EXPECT_EQ(registry.ReleaseAll(), 0u);  // an empty list: nothing happens
    EXPECT_EQ(registry.TotalBytes(), 0);

    Counted::destroyed = 0;
    // Owners that are never destroyed, as at exit; ReleaseAll frees their blocks.
    auto* object = new TrackedPtr<Counted>(MakeTracked<Counted>("Counted"));
    auto* array = new TrackedArray<uint32_t>("DWORD", 1000);
    EXPECT_EQ(registry.RecordCount(), 2u);
    // ReleaseAll returns the number of records it freed and empties the list. It frees raw memory
    // only, so the Counted destructor never runs.
    EXPECT_EQ(registry.ReleaseAll(), 2u);
    EXPECT_EQ(registry.RecordCount(), 0u);
    EXPECT_EQ(registry.TotalBytes(), 0);
    EXPECT_EQ(Counted::destroyed, 0);
    // The owners' handles now dangle; drop them without running their destructors.
    (void)object->release();
    delete object;
    ::operator delete(static_cast<void*>(array));
}

}  // namespace
}  // namespace zelvora
