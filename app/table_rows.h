#pragma once
#include <cstddef>
#include <new>
#include <vector>

// Storage for the rows of a table being read. A wide table's rows are
// hundreds of megabytes written once as they are parsed: taken from large
// chunks backed by huge pages they are faulted in a few hundred large pages
// rather than in a hundred thousand small ones. Small rows come from the
// allocator as usual.

// Blocks of at least pooled_min_bytes come from the pool.
inline constexpr std::size_t pooled_min_bytes = std::size_t(64) << 10;

// bytes from the pool's current chunk (a new one when it is full); throws
// std::bad_alloc when no chunk can be mapped.
void* pooled_allocate(std::size_t bytes);
// Gives back a block of pooled_allocate of the same bytes; a chunk whose
// blocks are all given back is unmapped.
void pooled_release(void* block, std::size_t bytes) noexcept;
// Chunks mapped now and their bytes, and the bytes of the blocks not yet
// given back.
std::size_t pooled_chunks();
std::size_t pooled_bytes();
std::size_t pooled_live_bytes();

template <typename T>
struct row_allocator {
    typedef T value_type;
    row_allocator() = default;
    template <typename U>
    row_allocator(const row_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < pooled_min_bytes) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(pooled_allocate(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < pooled_min_bytes)
            ::operator delete(p);
        else
            pooled_release(p, bytes);
    }
    template <typename U>
    bool operator==(const row_allocator<U>&) const noexcept {
        return true;
    }
};

// One row of values as read.
typedef std::vector<double, row_allocator<double>> table_row;
