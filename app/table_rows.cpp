#include "table_rows.h"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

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

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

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
