#include "zeroed_matrix.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fatal.h"

namespace {

// Huge pages only cover whole pages inside the block.
void ask_for_huge_pages(void* block, size_t bytes) {
    const long page = sysconf(_SC_PAGE_SIZE);
    if (page <= 0) return;
    const uintptr_t p = static_cast<uintptr_t>(page);
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + p - 1) / p * p;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) / p * p;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

void not_enough_memory_for(int r) { fatal("not enough memory for " + std::to_string(r) + " rows."); }

double** zeroed_matrix(size_t rows, size_t cols, int r) {
    double** m = static_cast<double**>(std::calloc(rows > 0 ? rows : 1, sizeof(double*)));
    if (m == nullptr) not_enough_memory_for(r);
    if (rows == 0) return m;
    if (cols > 0 && rows > SIZE_MAX / cols) not_enough_memory_for(r);
    // calloc checks the count times the size of a double itself.
    double* block = static_cast<double*>(std::calloc(rows * cols > 0 ? rows * cols : 1, sizeof(double)));
    if (block == nullptr) not_enough_memory_for(r);
    ask_for_huge_pages(block, rows * cols * sizeof(double));
    for (size_t i = 0; i < rows; ++i) m[i] = block + i * cols;
    return m;
}

void release_matrix(double** m, size_t rows) {
    if (m == nullptr) return;
    if (rows > 0) std::free(m[0]);
    std::free(m);
}
