#pragma once
#include <cstddef>
#include <new>
#include <vector>

// Storage for the rows of a table being read. A wide table's rows are
// hundreds of megabytes written once as they are parsed: taken from large
// chunks backed by huge pages they are faulted in a few hundred large pages
// rather than in a hundred thousand small ones. A tall table's small rows are
// millions of blocks: each thread takes them one after another from a slab
// of its own, a huge page, without a lock, where the allocator would have
// every thread wait on the one arena of the process for each of them.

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

// bytes (below pooled_min_bytes) from the calling thread's slab (a new one,
// faulted in at once, when it is full); throws std::bad_alloc when no slab
// can be mapped.
void* slab_allocate(std::size_t bytes);
// Small rows of bytes in all are about to be made: when they take the
// table's small rows to the bytes from which slabs are used, slabs are used
// from the first of them, rather than the allocator, whose one lock the
// threads making them would wait on.
void expect_small_rows(std::size_t bytes);
// Gives back a block of slab_allocate, from any thread; a slab whose blocks
// are all given back, and that no thread takes blocks from, is unmapped.
void slab_release(void* block, std::size_t bytes) noexcept;
// Lets go of the slab the calling thread takes blocks from and of those that
// ended threads left: the room of each not yet handed out goes back to the
// system, and each is unmapped once its last block is given back. The next
// block comes from a new slab.
void let_go_of_slabs();
// Bytes of the slabs mapped now, all of them faulted in when mapped, and of
// those the bytes not given back to the system when let go of.
std::size_t slab_bytes();
std::size_t slab_touched_bytes();

template <typename T>
struct row_allocator {
    typedef T value_type;
    row_allocator() = default;
    template <typename U>
    row_allocator(const row_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < pooled_min_bytes) return static_cast<T*>(slab_allocate(bytes));
        return static_cast<T*>(pooled_allocate(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < pooled_min_bytes)
            slab_release(p, bytes);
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
