#include "core/AllocationRegistry.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace zelvora {

namespace {
constexpr std::size_t kTypeNameMax = 63;
constexpr std::size_t kWhereMax = 255;
constexpr std::size_t kNodesPerChunk = 4096;
constexpr int kFirstBucketBits = 10;
}  // namespace

struct AllocationRegistry::Node {
    const void* block;
    const char* typeName;  // interned, at most 63 characters
    const char* file;      // std::source_location::file_name(): static storage
    uint32_t line;
    int32_t count;
    int32_t bytes;
    void (*rawRelease)(void*);
    Node* newer;     // towards the head
    Node* older;     // towards the oldest record
    Node* hashNext;  // next record in the same bucket (records of one block: newest first)
};

AllocationRegistry& AllocationRegistry::Instance() {
    // Never destroyed: objects released during static destruction still find it.
    static AllocationRegistry* const instance = new AllocationRegistry();
    return *instance;
}

AllocationRegistry::Node* AllocationRegistry::NewNode() {
    if (freeNodes_ == nullptr) {
        Node* chunk = static_cast<Node*>(::operator new(sizeof(Node) * kNodesPerChunk));
        chunks_.push_back(chunk);
        for (std::size_t i = 0; i < kNodesPerChunk; ++i) {
            chunk[i].hashNext = freeNodes_;
            freeNodes_ = &chunk[i];
        }
    }
    Node* node = freeNodes_;
    freeNodes_ = node->hashNext;
    return node;
}

void AllocationRegistry::FreeNode(Node* node) {
    node->hashNext = freeNodes_;
    freeNodes_ = node;
}

const char* AllocationRegistry::InternTypeName(const char* typeName) {
    if (typeName == nullptr)
        typeName = "";
    const std::size_t length = strnlen(typeName, kTypeNameMax);
    for (const std::string* known : typeNames_) {
        if (known->size() == length && std::memcmp(known->data(), typeName, length) == 0) {
            return known->c_str();
        }
    }
    typeNames_.push_back(new std::string(typeName, length));
    return typeNames_.back()->c_str();
}

std::size_t AllocationRegistry::BucketOf(const void* block) const {
    // Blocks allocated one after the other lie close together and land in neighbouring
    // buckets, which keeps recording and forgetting them cache-friendly; the higher bits are
    // folded in so that large, page-aligned blocks still spread.
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
    const uint64_t mixed = (address >> 4) ^ (address >> (4 + bucketBits_));
    return static_cast<std::size_t>(mixed & ((uint64_t{1} << bucketBits_) - 1));
}

void AllocationRegistry::GrowBuckets() {
    const int bits = bucketBits_ == 0 ? kFirstBucketBits : bucketBits_ + 1;
    std::vector<Node*> old = std::move(buckets_);
    buckets_.assign(std::size_t{1} << bits, nullptr);
    bucketBits_ = bits;
    // The records of one block share a bucket, newest first. Each old chain is moved over from
    // its end, each node to the front of its new bucket, which keeps that order.
    std::vector<Node*> chain;
    for (Node* node : old) {
        chain.clear();
        for (; node != nullptr; node = node->hashNext)
            chain.push_back(node);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Node*& slot = buckets_[BucketOf((*it)->block)];
            (*it)->hashNext = slot;
            slot = *it;
        }
    }
}

void AllocationRegistry::Record(const void* block, const TrackTag& tag, int32_t count,
                                int32_t elementSize, void (*rawRelease)(void*)) {
    const int64_t bytes = int64_t{count} * int64_t{elementSize};
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ + 1 > buckets_.size())
        GrowBuckets();
    Node* node = NewNode();
    node->block = block;
    node->typeName = InternTypeName(tag.typeName);
    node->file = tag.where.file_name();
    node->line = tag.where.line();
    node->count = count;
    node->bytes = static_cast<int32_t>(static_cast<uint32_t>(bytes));
    node->rawRelease = rawRelease;
    node->newer = nullptr;
    node->older = head_;
    if (head_ != nullptr)
        head_->newer = node;
    head_ = node;
    Node*& slot = buckets_[BucketOf(block)];
    node->hashNext = slot;
    slot = node;
    ++count_;
    totalBytes_ += node->bytes;
}

void AllocationRegistry::Unlink(Node* node, Node** hashSlot) {
    *hashSlot = node->hashNext;
    if (node->newer != nullptr) {
        node->newer->older = node->older;
    } else {
        head_ = node->older;
    }
    if (node->older != nullptr)
        node->older->newer = node->newer;
    --count_;
    totalBytes_ -= node->bytes;
    FreeNode(node);
}

bool AllocationRegistry::Forget(const void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ == 0)
        return false;
    // Within a bucket, records are in list order (newest first), so the first match is the
    // first record from the head.
    for (Node** slot = &buckets_[BucketOf(block)]; *slot != nullptr; slot = &(*slot)->hashNext) {
        if ((*slot)->block == block) {
            Unlink(*slot, slot);
            return true;
        }
    }
    return false;
}

int32_t AllocationRegistry::TotalBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(totalBytes_)));
}

int64_t AllocationRegistry::TotalBytes64() const {
    std::lock_guard<std::mutex> guard(lock_);
    return totalBytes_;
}

std::size_t AllocationRegistry::RecordCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

std::vector<AllocationRecord> AllocationRegistry::Snapshot() const {
    std::vector<AllocationRecord> records;
    std::lock_guard<std::mutex> guard(lock_);
    records.reserve(count_);
    for (const Node* node = head_; node != nullptr; node = node->older) {
        AllocationRecord record;
        record.block = node->block;
        record.typeName = node->typeName;
        // "%s: Line %d" with the file's base name; the base name is cut so that the whole
        // text stays within 255 characters and the line number is always there.
        const char* file = node->file != nullptr ? node->file : "";
        const char* slash = std::strrchr(file, '/');
        const char* base = slash != nullptr ? slash + 1 : file;
        char lineText[32];
        const int lineLength =
            std::snprintf(lineText, sizeof lineText, ": Line %d", static_cast<int>(node->line));
        const std::size_t baseMax = kWhereMax - static_cast<std::size_t>(lineLength);
        record.where.assign(base, strnlen(base, baseMax));
        record.where += lineText;
        record.count = node->count;
        record.bytes = node->bytes;
        records.push_back(std::move(record));
    }
    return records;
}

std::size_t AllocationRegistry::ReleaseAll() {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t released = 0;
    while (head_ != nullptr) {
        Node* node = head_;
        head_ = node->older;
        if (head_ != nullptr)
            head_->newer = nullptr;
        if (node->rawRelease != nullptr)
            node->rawRelease(const_cast<void*>(node->block));
        totalBytes_ -= node->bytes;
        FreeNode(node);
        ++released;
    }
    count_ = 0;
    totalBytes_ = 0;
    for (Node*& slot : buckets_)
        slot = nullptr;
    return released;
}

}  // namespace zelvora
