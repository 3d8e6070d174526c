// The prepared rows of the distance phase: made once per phase on helper
// workers, each preparing rows of its own, read by the pair kernels.
#include "prepared_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "counts.h"
#include "fdistance.h"
#include "huge_pages.h"
#include "memory_plan.h"
#include "thread_runner.h"

namespace {

pair_measure measure_of(int distance_type) {
    switch (distance_type) {
        case dtype_euclidean: return pair_measure::euclidean;
        case dtype_pearson:
        case dtype_spearman: return pair_measure::pearson;
        case dtype_ratio: return pair_measure::ratio;
        case dtype_cosine: return pair_measure::cosine;
        default: return pair_measure::unknown;
    }
}

void set_bits(const double* x, int cn, uint64_t* bits, int& positives) {
    positives = 0;
    for (int c = 0; c < cn; ++c) {
        if (x[c] > 0) {
            bits[c / 64] |= uint64_t{1} << (c % 64);
            ++positives;
        }
    }
}

}  // namespace

// Ratio: its bitsets and counts. The others: the values interleaved in
// blocks of lane_n objects with one length per object, and under Pearson's
// measure (Spearman's on ranks) each preparing worker's centred rows of one
// block.
long double prepared_rows_bytes(size_t n, size_t c, int distance_type) {
    const pair_measure measure = measure_of(distance_type);
    const long double rows = static_cast<long double>(n), cols = static_cast<long double>(c);
    if (measure == pair_measure::unknown) return 0.0L;
    if (measure == pair_measure::ratio)
        return 8.0L * rows * static_cast<long double>((c + 63) / 64) + 4.0L * rows;
    const size_t blocks = (n + lane_n - 1) / lane_n;
    const int workers = helper_workers(static_cast<int>(std::min<size_t>(blocks, INT32_MAX)), worker_count,
                                       helper_min_rows / lane_n);
    const long double centred = measure == pair_measure::pearson ? static_cast<long double>(workers) * lane_n * cols : 0;
    return 8.0L * (static_cast<long double>(blocks) * lane_n * cols + rows + centred);
}

namespace {

// The blocks first .. last - 1 of the interleaved copy, each written whole
// (its lanes past the last object with 0), value i of its objects in one run.
void interleave_blocks(double** data, const double* dmodel, distance_rows& rows, int first, int last) {
    const size_t n = count_of(rows.nrow), cn = count_of(rows.ncol);
    // Pearson's centred rows of one block, centred before they are interleaved.
    std::vector<double> centred(rows.measure == pair_measure::pearson ? lane_n * cn : 0);
    for (size_t b = count_of(first); b < count_of(last); ++b) {
        const double* values[lane_n];
        int objects = 0;
        for (size_t j = 0; j < lane_n && b * lane_n + j < n; ++j, ++objects) {
            const size_t r = b * lane_n + j;
            values[j] = data[r];
            if (rows.measure == pair_measure::pearson) {
                rows.length[r] = centre_row(data[r], rows.ncol, centred.data() + j * cn);
                values[j] = centred.data() + j * cn;
            } else if (rows.measure == pair_measure::cosine) {
                rows.length[r] = dmodel[r];
            }
        }
        double* lane = rows.lanes.data() + b * cn * lane_n;
        for (size_t i = 0; i < cn; ++i, lane += lane_n)
            for (int j = 0; j < lane_n; ++j) lane[j] = j < objects ? values[j][i] : 0.0;
    }
}

}  // namespace

distance_rows prepare_distance_rows(double** data, const double* dmodel, int nrow, int ncol, int distance_type,
                                    kernel_isa isa, int thread_n) {
    distance_rows rows;
    rows.nrow = nrow;
    rows.ncol = ncol;
    rows.measure = measure_of(distance_type);
    rows.isa = isa;
    const size_t n = count_of(nrow), cn = count_of(ncol);
    if (rows.measure == pair_measure::unknown) return rows;

    if (rows.measure == pair_measure::ratio) {
        rows.words_per_row = (ncol > 0 ? ncol + 63 : 0) / 64;
        const size_t words = count_of(rows.words_per_row);
        rows.bits.assign(n * words, 0);
        rows.positives.assign(n, 0);
        spread_rows(nrow, thread_n, [&](int first, int last) {
            for (size_t r = count_of(first); r < count_of(last); ++r)
                set_bits(data[r], ncol, rows.bits.data() + r * words, rows.positives[r]);
        });
        return rows;
    }

    // Every value of the copy is written by the worker of its block.
    const int blocks = block_count(rows);
    rows.lanes.resize(count_of(blocks) * cn * lane_n);
    ask_for_huge_pages(rows.lanes.data(), rows.lanes.size() * sizeof(double));
    if (rows.measure != pair_measure::euclidean) rows.length.assign(n, 0.0);
    if (rows.measure != pair_measure::pearson) rows.raw = data;
    spread_rows(
        blocks, thread_n,
        [&](int first, int last) { interleave_blocks(data, dmodel, rows, first, last); }, helper_min_rows / lane_n);
    return rows;
}

int block_count(const distance_rows& rows) { return rows.nrow > 0 ? (rows.nrow + lane_n - 1) / lane_n : 0; }

void copy_prepared_row(const distance_rows& rows, int object, double* row) {
    const size_t cn = count_of(rows.ncol), o = static_cast<size_t>(object);
    if (rows.lanes.empty()) return;
    const double* lane = rows.lanes.data() + (o / lane_n) * cn * lane_n + o % lane_n;
    for (size_t i = 0; i < cn; ++i) row[i] = lane[i * lane_n];
}

bool own_rows_copied(const distance_rows& rows) { return rows.raw == nullptr && !rows.lanes.empty(); }

const double* own_row_values(const distance_rows& rows, int object, double* row) {
    if (rows.raw != nullptr) return rows.raw[object];
    copy_prepared_row(rows, object, row);
    return row;
}

