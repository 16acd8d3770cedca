#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "core/AllocationRegistry.h"

namespace zelvora {

namespace detail {
template <class T>
void RawRelease(void* block) {
    ::operator delete (block, std::align_val_t{alignof(T)});
}
}  // namespace detail

// An owned array of `count` value-initialised elements, recorded in the allocation registry
// under the caller's type name and source line for as long as it lives. Grows to exactly the
// size asked for and never shrinks, as every buffer of ours does.
template <class T>
class TrackedArray {
  public:
    TrackedArray() = default;
    TrackedArray(const TrackTag& tag, std::size_t count) { Allocate(tag, count); }
    ~TrackedArray() { Release(); }

    TrackedArray(const TrackedArray&) = delete;
    TrackedArray& operator=(const TrackedArray&) = delete;
    TrackedArray(TrackedArray&& other) noexcept { Swap(other); }
    TrackedArray& operator=(TrackedArray&& other) noexcept {
        if (this != &other) {
            Release();
            Swap(other);
        }
        return *this;
    }

    // Replaces the contents with `count` fresh elements (a new record, the old one released).
    void Reset(const TrackTag& tag, std::size_t count) {
        Release();
        Allocate(tag, count);
    }

    // Grows to exactly `count` elements keeping the first size() ones; a smaller count is a no-op.
    void Grow(const TrackTag& tag, std::size_t count) {
        if (count <= size_ && data_ != nullptr)
            return;
        TrackedArray bigger(tag, count);
        std::move(begin(), end(), bigger.begin());
        *this = std::move(bigger);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

  private:
    void Allocate(const TrackTag& tag, std::size_t count) {
        // A count whose size does not fit in memory fails as new[] does, never as a short block.
        if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
            throw std::bad_array_new_length();
        // A zero count still gets a block and a record of 0 bytes, as socket buffers start.
        void* raw = ::operator new (std::max<std::size_t>(count, 1) * sizeof(T),
                                    std::align_val_t{alignof(T)});
        T* typed = static_cast<T*>(raw);
        std::size_t built = 0;
        try {
            for (; built < count; ++built)
                new (typed + built) T();
        } catch (...) {
            std::destroy_n(typed, built);
            ::operator delete (raw, std::align_val_t{alignof(T)});
            throw;
        }
        data_ = typed;
        size_ = count;
        AllocationRegistry::Instance().Record(data_, tag, static_cast<int32_t>(count),
                                              static_cast<int32_t>(sizeof(T)),
                                              &detail::RawRelease<T>);
    }
    void Release() {
        if (data_ == nullptr)
            return;
        AllocationRegistry::Instance().Forget(data_);
        std::destroy_n(data_, size_);
        ::operator delete (data_, std::align_val_t{alignof(T)});
        data_ = nullptr;
        size_ = 0;
    }
    void Swap(TrackedArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Deleter of TrackedPtr: forgets the record, then destroys and frees the object.
template <class T>
struct TrackedDelete {
    void operator()(T* object) const {
        if (object == nullptr)
            return;
        AllocationRegistry::Instance().Forget(object);
        object->~T();
        ::operator delete (object, std::align_val_t{alignof(T)});
    }
};

// An owned object recorded in the allocation registry ("Client", "Torrent", "DataSocket", ...).
template <class T>
using TrackedPtr = std::unique_ptr<T, TrackedDelete<T>>;

template <class T, class... Args>
TrackedPtr<T> MakeTracked(const TrackTag& tag, Args&&... args) {
    void* raw = ::operator new (sizeof(T), std::align_val_t{alignof(T)});
    T* object = nullptr;
    try {
        object = new (raw) T(std::forward<Args>(args)...);
    } catch (...) {
        ::operator delete (raw, std::align_val_t{alignof(T)});
        throw;
    }
    AllocationRegistry::Instance().Record(object, tag, 1, static_cast<int32_t>(sizeof(T)),
                                          &detail::RawRelease<T>);
    return TrackedPtr<T>(object);
}

}  // namespace zelvora
