#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "distance_kernels.h"

// The rows of the distance phase as the pair kernels read them, prepared once
// per phase: Pearson's centred rows and their lengths, the cosine lengths,
// Ratio's positive entries as bitsets, the values interleaved in blocks.

// An allocator whose doubles start unwritten: the interleaved copy is written
// whole by the workers that prepare it, so the thread that allocates it does
// not write it first.
template <typename T>
struct unfilled_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = unfilled_allocator<U>;
    };
    unfilled_allocator() = default;
    template <typename U>
    unfilled_allocator(const unfilled_allocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct distance_rows {
    int nrow = 0;
    int ncol = 0;
    pair_measure measure = pair_measure::unknown;
    kernel_isa isa = kernel_isa::portable;
    // Prepared values (raw or centred): block b, value i, lane j at
    // (b * ncol + i) * lane_n + j; lanes past the last object hold 0.
    std::vector<double, unfilled_allocator<double>> lanes;
    // Euclidean and cosine: the rows the copy was made from, whose values are
    // the prepared ones, so that an own row is read where it is.
    const double* const* raw = nullptr;
    // Pearson: length of each centred row; cosine: the lengths as given.
    std::vector<double> length;
    // Ratio: words_per_row words of positive-entry bits per row, and the
    // number of positive entries.
    int words_per_row = 0;
    std::vector<uint64_t> bits;
    std::vector<int> positives;
};

// Prepares the rows of data for the pairs of distance_type (3 meaning Pearson
// on rows already ranked, 4 the cosine form with the lengths in dmodel), on up
// to thread_n helper workers, each preparing rows of its own (whole blocks of
// the interleaved copy); every thread_n gives the same bits.
distance_rows prepare_distance_rows(double** data, const double* dmodel, int nrow, int ncol, int distance_type,
                                    kernel_isa isa, int thread_n);

// Number of blocks: ceil(nrow / lane_n).
int block_count(const distance_rows& rows);

// Copies the prepared values of object into row (ncol values), for the own
// side of pair_tile.
void copy_prepared_row(const distance_rows& rows, int object, double* row);

// Whether an own row's prepared values must be copied out of the interleaved
// copy (Pearson's centred rows); raw rows are read where they are, and
// Ratio's own side reads its bits.
bool own_rows_copied(const distance_rows& rows);

// The prepared values of object for the own side of pair_tile: its raw row,
// or row (ncol values) filled by copy_prepared_row when own_rows_copied.
const double* own_row_values(const distance_rows& rows, int object, double* row);
