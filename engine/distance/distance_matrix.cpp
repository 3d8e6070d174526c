// The distance phase: the full matrix of pairwise row distances, filled by one
// worker thread per slice of a shuffled object order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <numeric>

#include "counts.h"
#include "distance_kernels.h"
#include "prepared_rows.h"
#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "memory_plan.h"
#include "progress.h"
#include "sliced_run.h"
#include "thread_runner.h"

std::mutex thread_lock3;
int finished_threads3 = 0;

namespace {

// The worker. An own object meets the others a block of lane_n at a time;
// the pairs of a block are computed together by a kernel and stored without
// a lock. Every pair is the worker's of its lower-numbered object: each worker
// takes the blocks at and above its object's own block and computes the pairs
// with the objects from its object on, lower-numbered object first, so that
// every pair is computed once and every cell written once, by one worker, and
// no worker reads a cell.

struct own_row {
    int object;
    const double* values;  // its prepared row
    unsigned pending;      // lanes of the block whose pair is to compute
};

// The lanes of block whose objects exist and are not below object: the pairs
// that the worker of object owns.
unsigned owned_lanes(int object, int block, int nrow) {
    unsigned lanes = 0;
    for (int j = 0; j < lane_n; ++j) {
        const int other = block * lane_n + j;
        if (other < nrow && other >= object) lanes |= 1u << j;
    }
    return lanes;
}

void store_pending(double** distance_matrix, const own_row* list, int count, int block, const double* dist) {
    for (int r = 0; r < count; ++r) {
        const size_t ri = static_cast<size_t>(list[r].object);
        for (int j = 0; j < lane_n; ++j) {
            if ((list[r].pending & (1u << j)) == 0) continue;
            const size_t rii = static_cast<size_t>(block * lane_n + j);
            distance_matrix[ri][rii] = dist[r * lane_n + j];
            distance_matrix[rii][ri] = dist[r * lane_n + j];
        }
    }
}

// The size of the parts when total things are cut into as few parts of at
// most most things as can be, all but the last of one size: 157 by 131 gives
// 79 and 78, where 131 and 26 would leave a small part.
size_t even_part(size_t total, size_t most) {
    if (total == 0) return most;
    const size_t parts = (total + most - 1) / most;
    return (total + parts - 1) / parts;
}

// The rows that meet one block, in tiles of up to tile_rows. A kernel call
// keeps one sum chain per row in flight, so tiles of even height run faster
// than full tiles with a short one left over.
void compute_rows(const distance_rows& rows, const std::vector<own_row>& list, int block,
                  double** distance_matrix) {
    double dist[tile_rows * lane_n];
    const size_t height = even_part(list.size(), tile_rows);
    for (size_t first = 0; first < list.size(); first += height) {
        const int count = static_cast<int>(std::min(height, list.size() - first));
        int objects[tile_rows];
        const double* values[tile_rows];
        for (int r = 0; r < count; ++r) {
            objects[r] = list[first + static_cast<size_t>(r)].object;
            values[r] = list[first + static_cast<size_t>(r)].values;
        }
        pair_tile(rows, objects, values, count, block, pair_order::own_first, dist);
        store_pending(distance_matrix, &list[first], count, block, dist);
    }
}

// One progress line for each of count objects whose pairs are all computed.
void objects_finished(int count, int nrow) {
    if (count == 0) return;
    std::lock_guard<std::mutex> guard(thread_lock3);
    for (int k = 0; k < count; ++k) progress_line(guard, finished_threads3, nrow);
}

// Rows at least this wide sweep the blocks downward. On narrower rows the
// stores outweigh the sums and the matrix is written faster upward, while
// the whole phase takes little time.
constexpr int downward_min_cols = 32;

// The pairs of a group of own rows with the blocks from their own upward: all
// of a block above the row's own block, and in its own block the lanes from
// the row's object on. Wide rows take the blocks from the last one down, so
// that a row's pairs are done once its own block is, and its progress line
// follows at once rather than when the whole group is done; narrow rows take
// them upward and are done at the last block.
void sweep_group(const distance_rows& rows, const std::vector<int>& objects, const std::vector<const double*>& values,
                 double** distance_matrix) {
    std::vector<own_row> list;
    const int blocks = block_count(rows);
    int lowest = blocks;
    for (int object : objects) lowest = std::min(lowest, object / lane_n);
    const bool downward = rows.ncol >= downward_min_cols;
    for (int step = 0; step < blocks - lowest; ++step) {
        const int block = downward ? blocks - 1 - step : lowest + step;
        list.clear();
        int finishing = 0;
        for (size_t k = 0; k < objects.size(); ++k) {
            const int object = objects[k];
            if (object / lane_n > block) continue;
            if (block == (downward ? object / lane_n : blocks - 1)) ++finishing;
            const unsigned owned = owned_lanes(object, block, rows.nrow);
            if (owned != 0) list.push_back({object, values[k], owned});
        }
        compute_rows(rows, list, block, distance_matrix);
        objects_finished(finishing, rows.nrow);
    }
}

// Own rows taken together: their prepared values are read again for every
// block, so a group holds as many as fit in a core's cache, while each block
// is read once per group.
constexpr size_t group_cache_bytes = 512 * 1024;

size_t rows_per_group(size_t row_bytes) {
    return std::max<size_t>(tile_rows, group_cache_bytes / std::max<size_t>(row_bytes, 1));
}

size_t group_size(const distance_rows& rows) {
    const size_t row_bytes = rows.measure == pair_measure::ratio
                                 ? count_of(rows.words_per_row) * sizeof(uint64_t)
                                 : count_of(rows.ncol) * sizeof(double);
    return rows_per_group(row_bytes);
}

// The pairs of the objects of a slice with every object not below them, a
// group of them at a time, with one progress line per object.
void fill_slice(const distance_rows& rows, const std::vector<int>& slice, double** distance_matrix) {
    const size_t cn = count_of(rows.ncol);
    const size_t group = even_part(slice.size(), group_size(rows));
    std::vector<int> objects;
    std::vector<double> copied;
    std::vector<const double*> values;
    for (size_t first = 0; first < slice.size(); first += group) {
        const size_t count = std::min(group, slice.size() - first);
        objects.assign(slice.begin() + static_cast<std::ptrdiff_t>(first),
                       slice.begin() + static_cast<std::ptrdiff_t>(first + count));
        copied.resize(own_rows_copied(rows) ? count * cn : 0);
        values.resize(count);
        for (size_t k = 0; k < count; ++k) values[k] = own_row_values(rows, objects[k], copied.data() + k * cn);
        sweep_group(rows, objects, values, distance_matrix);
    }
}

}  // namespace

// The shuffled order and its slices; first, under Spearman's measure, each
// ranking worker's copy of a row with its sort (the copy, the order, the keys
// and the stable sort's buffer); then the prepared rows, and per worker its
// group of own rows (object numbers and pointers; under Pearson's and
// Spearman's measures also the copied values), no larger than its slice.
long double distance_phase_bytes(size_t n, size_t c, int distance_type) {
    const size_t workers = std::max<size_t>(1, std::min<size_t>(n, worker_count));
    const size_t slice = (n + workers - 1) / workers;
    const long double cols = static_cast<long double>(c);
    const long double ranking =
        distance_type == dtype_spearman
            ? static_cast<long double>(helper_workers(static_cast<int>(std::min<size_t>(n, INT_MAX)), worker_count,
                                                      helper_min_rows)) *
                  24.0L * cols
            : 0.0L;
    const bool copied = distance_type == dtype_pearson || distance_type == dtype_spearman;
    const long double group = static_cast<long double>(std::min(slice, rows_per_group(c * sizeof(double))));
    const long double per_worker = group * ((copied ? 8.0L * cols : 0.0L) + 12.0L);
    return 8.0L * static_cast<long double>(n) +
           std::max(ranking, prepared_rows_bytes(n, c, distance_type) + static_cast<long double>(workers) * per_worker);
}

void kmeans::compute_distance_matrix(int thread_n) {
    if (distance_type == dtype_spearman) cal_data_rank();
    if (distance_type == dtype_cosine) cal_model();
    // Every worker would stop the process at its first pair; stop it here
    // instead, once, before any thread runs.
    if (nrow > 0 && !known_distance_type(distance_type)) fatal("wrong distance type.");

    // No cell needs marking as not computed: every pair is computed by the
    // worker of its lower-numbered object, which reads no cell, and every
    // cell is written exactly once.
    finished_threads3 = 0;
    const size_t n = count_of(nrow);

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    std::shuffle(index_pool.begin(), index_pool.end(), sander->generator);

    // The rows are prepared once, by helper workers each for rows of its own,
    // for all slice workers, which only read them.
    const distance_rows rows =
        prepare_distance_rows(data, dmodel, nrow, ncol, distance_type, best_kernel_isa(), thread_n);
    // A slice worked on the calling thread computes the pairs its objects
    // own, as a worker would, so the matrix and the progress lines come out
    // the same.
    run_sliced(index_pool, thread_n, [&](const std::vector<int>& slice) { fill_slice(rows, slice, distance_matrix); });
}

// Each row's ranks are its own, so helper workers rank rows of their own; the
// progress lines count the ranked rows under the phase's lock, 1 to nrow in
// order, as on one thread.
void kmeans::cal_data_rank() {
    std::cout << "calculate rank..." << std::endl;
    finished_threads3 = 0;
    spread_rows(nrow, thread_n, [&](int first, int last) {
        std::vector<double> v_data;
        for (size_t r = count_of(first); r < count_of(last); ++r) {
            v_data.assign(data[r], data[r] + ncol);
            cal_rank(v_data, ncol, data[r]);
            std::lock_guard<std::mutex> guard(thread_lock3);
            progress_line(guard, finished_threads3, nrow);
        }
    });
}

void kmeans::cal_model() {
    spread_rows(nrow, thread_n, [&](int first, int last) {
        for (size_t ri = count_of(first); ri < count_of(last); ++ri) {
            double sum_sqr = 0.0;
            for (int ci = 0; ci < ncol; ++ci) sum_sqr += data[ri][ci] * data[ri][ci];
            dmodel[ri] = std::sqrt(sum_sqr);
        }
    });
}
