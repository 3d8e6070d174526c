/*
 * Turns both page requests into madvise calls trimmed to whole pages; a failed page-size query, a
 * null block or a span holding no whole page advises nothing.
 */
#include "huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The advice covers only whole pages inside the block.
void advise_pages(void* block, size_t bytes, int advice) {
    const long page = sysconf(_SC_PAGE_SIZE);
    if (page <= 0 || block == nullptr) return;
    const uintptr_t p = static_cast<uintptr_t>(page);
    // The start rounds up and the end down: with 4096-byte pages, 10000 bytes at 5000 advise 8192
    // to 12288.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + p - 1) / p * p;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) / p * p;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void ask_for_huge_pages(void* block, size_t bytes) { advise_pages(block, bytes, MADV_HUGEPAGE); }

void populate_pages(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Where the headers lack this advice, populating does nothing.
    advise_pages(block, bytes, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}
