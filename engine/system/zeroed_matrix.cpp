/*
 * Allocates zeroed matrices as row pointers into one block, ending the run when memory runs short,
 * and frees them.
 */
#include "zeroed_matrix.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fatal.h"
#include "huge_pages.h"

void not_enough_memory_for(int r) { fatal("not enough memory for " + std::to_string(r) + " rows."); }

double** zeroed_matrix(size_t rows, size_t cols, int r) {
    double** m = static_cast<double**>(std::calloc(rows > 0 ? rows : 1, sizeof(double*)));
    if (m == nullptr) not_enough_memory_for(r);
    if (rows == 0) return m;
    // Refuses a rows times cols product that would overflow size_t.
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
    // m[0] is the start of the block; an empty matrix has none.
    if (rows > 0) std::free(m[0]);
    std::free(m);
}
