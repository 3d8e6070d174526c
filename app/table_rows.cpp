#include "table_rows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <new>
#include <algorithm>
#include <mutex>
#include <vector>

#include "huge_pages.h"

namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t chunk_bytes = std::size_t(32) << 20;
constexpr std::size_t block_align = 64;

struct chunk {
    std::size_t size;  // bytes mapped
    std::size_t used;  // bytes handed out, from the start
    std::size_t live;  // of those, not yet given back
};

std::mutex pool_lock;
std::map<std::uintptr_t, chunk> chunks;  // by base address
std::uintptr_t current = 0;              // the chunk blocks are taken from, or 0

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A chunk of at least bytes, its start and end on huge-page bounds so that
// all of it can be backed by huge pages.
std::uintptr_t map_chunk(std::size_t bytes) {
    const std::size_t size = round_up(bytes, huge_page);
    void* p = ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t base = round_up(at, huge_page);
    if (base > at) ::munmap(p, base - at);
    ::munmap(reinterpret_cast<void*>(base + size), at + size + huge_page - (base + size));
    ask_for_huge_pages(reinterpret_cast<void*>(base), size);
    chunks[base] = {size, 0, 0};
    return base;
}

void unmap_chunk(std::map<std::uintptr_t, chunk>::iterator it) {
    ::munmap(reinterpret_cast<void*>(it->first), it->second.size);
    if (current == it->first) current = 0;
    chunks.erase(it);
}

}  // namespace

void* pooled_allocate(std::size_t bytes) {
    bytes = round_up(bytes, block_align);
    std::lock_guard<std::mutex> guard(pool_lock);
    // A block larger than a chunk gets a chunk of its own.
    if (bytes > chunk_bytes) {
        const std::uintptr_t base = map_chunk(bytes);
        chunk& c = chunks[base];
        c.used = c.live = bytes;
        return reinterpret_cast<void*>(base);
    }
    auto at = chunks.find(current);
    if (at == chunks.end() || at->second.used + bytes > at->second.size) {
        // The full chunk stays until its last block is given back.
        current = map_chunk(chunk_bytes);
        at = chunks.find(current);
    }
    chunk& c = at->second;
    void* block = reinterpret_cast<void*>(current + c.used);
    c.used += bytes;
    c.live += bytes;
    return block;
}

void pooled_release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    bytes = round_up(bytes, block_align);
    std::lock_guard<std::mutex> guard(pool_lock);
    auto it = chunks.upper_bound(reinterpret_cast<std::uintptr_t>(block));
    if (it == chunks.begin()) return;
    it = std::prev(it);
    it->second.live -= bytes;
    if (it->second.live == 0) unmap_chunk(it);
}

std::size_t pooled_chunks() {
    std::lock_guard<std::mutex> guard(pool_lock);
    return chunks.size();
}

std::size_t pooled_bytes() {
    std::lock_guard<std::mutex> guard(pool_lock);
    std::size_t bytes = 0;
    for (const auto& [base, c] : chunks) bytes += c.size;
    return bytes;
}

std::size_t pooled_live_bytes() {
    std::lock_guard<std::mutex> guard(pool_lock);
    std::size_t bytes = 0;
    for (const auto& [base, c] : chunks) bytes += c.live;
    return bytes;
}

namespace {

constexpr std::size_t slab_size = huge_page;
constexpr std::size_t slab_align = 8;
// Small rows come from the allocator until this many bytes of them have been
// made: a small table maps no slab.
constexpr std::size_t bytes_before_slabs = std::size_t(4) << 20;

// At the start of each slab: its blocks not yet given back, and one more
// while a thread takes blocks from it.
struct slab_header {
    std::atomic<std::size_t> live;
    std::size_t given_back = 0;  // the room at its end given back to the system
};
constexpr std::size_t slab_first = round_up(sizeof(slab_header), slab_align);

std::atomic<std::size_t> slabs_mapped{0}, slab_room_given_back{0}, small_bytes_made{0};
std::atomic<bool> slabs_on{false};

// The slabs mapped now, by number (address / slab_size), in a table that any
// thread reads without a lock to tell a block of a slab from one of the
// allocator: a slab covers its number's whole range, so no other block has
// its number. Slabs are entered and left under slab_map_lock; a slot holds
// a number, none, or a slab since unmapped.
constexpr std::size_t registry_bits = 14;
constexpr std::uintptr_t no_slab = 0, gone_slab = ~std::uintptr_t{0};
std::atomic<std::uintptr_t> registry[std::size_t(1) << registry_bits];
std::mutex slab_map_lock;
std::size_t slabs_entered = 0;

std::size_t first_slot(std::uintptr_t number) {
    return static_cast<std::size_t>((number * 0x9E3779B97F4A7C15ull) >> (64 - registry_bits));
}
constexpr std::size_t slot_mask = (std::size_t(1) << registry_bits) - 1;

bool known_slab(std::uintptr_t number) {
    for (std::size_t i = 0, s = first_slot(number); i <= slot_mask; ++i, s = (s + 1) & slot_mask) {
        const std::uintptr_t v = registry[s].load(std::memory_order_acquire);
        if (v == number) return true;
        if (v == no_slab) return false;
    }
    return false;
}

// False when the table is full.
bool enter_slab(std::uintptr_t number) {
    std::lock_guard<std::mutex> guard(slab_map_lock);
    for (std::size_t i = 0, s = first_slot(number); i <= slot_mask; ++i, s = (s + 1) & slot_mask) {
        const std::uintptr_t v = registry[s].load(std::memory_order_relaxed);
        if (v == no_slab || v == gone_slab) {
            registry[s].store(number, std::memory_order_release);
            ++slabs_entered;
            return true;
        }
    }
    return false;
}

// With no slab left, the slots are all free again, so that unmapped slabs
// do not lengthen the searches.
void leave_slab(std::uintptr_t number) {
    std::lock_guard<std::mutex> guard(slab_map_lock);
    for (std::size_t i = 0, s = first_slot(number); i <= slot_mask; ++i, s = (s + 1) & slot_mask) {
        if (registry[s].load(std::memory_order_relaxed) != number) continue;
        registry[s].store(gone_slab, std::memory_order_release);
        break;
    }
    if (--slabs_entered == 0)
        for (std::atomic<std::uintptr_t>& slot : registry) slot.store(no_slab, std::memory_order_release);
}

void drop_slab(char* base) noexcept {
    slab_header* h = reinterpret_cast<slab_header*>(base);
    if (h->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        slab_room_given_back.fetch_sub(h->given_back, std::memory_order_relaxed);
        h->~slab_header();
        leave_slab(reinterpret_cast<std::uintptr_t>(base) / slab_size);
        ::munmap(base, slab_size);
        slabs_mapped.fetch_sub(slab_size, std::memory_order_relaxed);
    }
}

// Slabs left part full by threads that ended, each with its own reference,
// for the next thread that takes blocks: the reader's workers end after each
// round, and would otherwise leave a slab part full each. Never destroyed, as
// a thread may end after the static objects.
struct spare_slab {
    char* base;
    std::size_t used;
};
std::mutex& spare_lock = *new std::mutex;
std::vector<spare_slab>& spares = *new std::vector<spare_slab>;

// The slab a thread takes blocks from, left to the spares when the thread ends.
struct slab_cursor {
    char* base = nullptr;
    std::size_t used = 0;
    ~slab_cursor() {
        if (base == nullptr) return;
        std::lock_guard<std::mutex> guard(spare_lock);
        spares.push_back({base, used});
    }
};
thread_local slab_cursor cursor;

// A slab on a bound of its size, so that a block finds its slab's start, in
// a huge page faulted in at once; null when the table of slabs is full.
char* map_slab() {
    void* p = ::mmap(nullptr, slab_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p);
    if (base % slab_size != 0) {
        // Not on the bound: map twice the size and keep the slab on it.
        ::munmap(p, slab_size);
        p = ::mmap(nullptr, 2 * slab_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
        base = round_up(at, slab_size);
        if (base > at) ::munmap(p, base - at);
        ::munmap(reinterpret_cast<void*>(base + slab_size), at + 2 * slab_size - (base + slab_size));
    }
    if (!enter_slab(base / slab_size)) {
        ::munmap(reinterpret_cast<void*>(base), slab_size);
        return nullptr;
    }
    ask_for_huge_pages(reinterpret_cast<void*>(base), slab_size);
    populate_pages(reinterpret_cast<void*>(base), slab_size);
    new (reinterpret_cast<void*>(base)) slab_header{{1}};
    slabs_mapped.fetch_add(slab_size, std::memory_order_relaxed);
    return reinterpret_cast<char*>(base);
}

}  // namespace

void* slab_allocate(std::size_t bytes) {
    bytes = round_up(std::max<std::size_t>(bytes, 1), slab_align);
    if (!slabs_on.load(std::memory_order_relaxed)) {
        if (small_bytes_made.fetch_add(bytes, std::memory_order_relaxed) + bytes < bytes_before_slabs)
            return ::operator new(bytes);
        slabs_on.store(true, std::memory_order_relaxed);
    }
    if (cursor.base == nullptr) {
        std::lock_guard<std::mutex> guard(spare_lock);
        if (!spares.empty()) {
            cursor.base = spares.back().base;
            cursor.used = spares.back().used;
            spares.pop_back();
        }
    }
    if (cursor.base == nullptr || cursor.used + bytes > slab_size) {
        char* const fresh = map_slab();
        if (fresh == nullptr) return ::operator new(bytes);
        if (cursor.base != nullptr) drop_slab(cursor.base);
        cursor.base = fresh;
        cursor.used = slab_first;
    }
    void* block = cursor.base + cursor.used;
    cursor.used += bytes;
    reinterpret_cast<slab_header*>(cursor.base)->live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void expect_small_rows(std::size_t bytes) {
    if (!slabs_on.load(std::memory_order_relaxed) &&
        small_bytes_made.load(std::memory_order_relaxed) + bytes >= bytes_before_slabs)
        slabs_on.store(true, std::memory_order_relaxed);
}

void slab_release(void* block, std::size_t) noexcept {
    if (block == nullptr) return;
    const std::uintptr_t number = reinterpret_cast<std::uintptr_t>(block) / slab_size;
    if (slabs_mapped.load(std::memory_order_relaxed) == 0 || !known_slab(number)) {
        ::operator delete(block);
        return;
    }
    drop_slab(reinterpret_cast<char*>(number * slab_size));
}

namespace {

// No block comes from the slab again: the whole pages after its used bytes go
// back to the system, so that a slab left part full by each thread holds no
// idle room, and it is unmapped with its last block.
void let_go_of(char* base, std::size_t used) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : slab_size;
    const std::size_t from = round_up(used, page);
    if (from < slab_size && ::madvise(base + from, slab_size - from, MADV_DONTNEED) == 0) {
        reinterpret_cast<slab_header*>(base)->given_back = slab_size - from;
        slab_room_given_back.fetch_add(slab_size - from, std::memory_order_relaxed);
    }
    drop_slab(base);
}

}  // namespace

void let_go_of_slabs() {
    if (cursor.base != nullptr) let_go_of(cursor.base, cursor.used);
    cursor.base = nullptr;
    std::lock_guard<std::mutex> guard(spare_lock);
    for (const spare_slab& spare : spares) let_go_of(spare.base, spare.used);
    spares.clear();
}

std::size_t slab_bytes() { return slabs_mapped.load(std::memory_order_relaxed); }

std::size_t slab_touched_bytes() {
    return slabs_mapped.load(std::memory_order_relaxed) - slab_room_given_back.load(std::memory_order_relaxed);
}
