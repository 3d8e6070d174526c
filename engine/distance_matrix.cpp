// The distance phase: the full matrix of pairwise row distances, filled by one
// worker thread per slice of a shuffled object order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iostream>
#include <iterator>
#include <numeric>

#include "counts.h"
#include "distance_kernels.h"
#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "memory_plan.h"
#include "slicing.h"
#include "thread_runner.h"

std::mutex thread_lock3;
int finished_threads3 = 0;

namespace {

// -1.0 marks a cell not computed yet. Other workers store into the cells while
// this one tests them, so every access goes through an atomic view.
double load_cell(double& cell) { return std::atomic_ref<double>(cell).load(std::memory_order_relaxed); }

void store_cell(double& cell, double value) { std::atomic_ref<double>(cell).store(value, std::memory_order_relaxed); }

bool unset(double& cell) { return load_cell(cell) == -1.0; }

// One object's finished row: the counter and its progress line in one locked
// step, so that the counts appear as 1, 2, ..., nrow.
void count_finished_row(int nrow) {
    std::lock_guard<std::mutex> guard(thread_lock3);
    finished_threads3 += 1;
    std::cout << nrow << "/" << finished_threads3 << std::endl;
}

// The set-based worker: every pair of an object of the slice with every
// object, the diagonal included, computed when one of its two cells still
// holds -1.0 and stored under thread_lock3; then the object's progress line.
template <typename Measure>
void fill_rows(std::vector<int>* index_sect, double** distance_matrix, int nrow, Measure measure) {
    const size_t n = count_of(nrow);
    for (size_t ii = 0; ii < index_sect->size(); ++ii) {
        const size_t ri = static_cast<size_t>((*index_sect)[ii]);
        for (size_t rii = 0; rii < n; ++rii) {
            if (unset(distance_matrix[ri][rii]) || unset(distance_matrix[rii][ri])) {
                const double tmp_dist = measure(ri, rii);
                std::lock_guard<std::mutex> guard(thread_lock3);
                store_cell(distance_matrix[ri][rii], tmp_dist);
                store_cell(distance_matrix[rii][ri], tmp_dist);
            }
        }
        count_finished_row(nrow);
    }
}

// The fast worker. An own object meets the others a block of lane_n at a
// time; the pairs of a block still to compute are computed together by a
// kernel and stored without a lock. Whichever worker computes a pair computes
// it with the lower-numbered object first and so stores the same bits into
// both cells.
//
// Inside the phase (own_cell) every pair is the worker's of its lower-numbered
// object: each worker takes the blocks from its object's own block upward and
// computes the pairs with the objects from its object on, without reading a
// cell, so that every pair is computed once and every cell written once. On
// its own (both_cells) a worker cannot count on the others: it also takes the
// blocks below, and computes a pair where one of its two cells still holds
// -1.0.
enum class done_test { own_cell, both_cells };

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

unsigned pending_lanes(double** distance_matrix, int object, int block, int nrow, done_test test) {
    if (test == done_test::own_cell) return owned_lanes(object, block, nrow);
    const size_t ri = static_cast<size_t>(object);
    unsigned pending = 0;
    for (int j = 0; j < lane_n && block * lane_n + j < nrow; ++j) {
        const size_t rii = static_cast<size_t>(block * lane_n + j);
        if (unset(distance_matrix[ri][rii]) || unset(distance_matrix[rii][ri])) pending |= 1u << j;
    }
    return pending;
}

void store_pending(double** distance_matrix, const own_row* list, int count, int block, const double* dist) {
    for (int r = 0; r < count; ++r) {
        const size_t ri = static_cast<size_t>(list[r].object);
        for (int j = 0; j < lane_n; ++j) {
            if ((list[r].pending & (1u << j)) == 0) continue;
            const size_t rii = static_cast<size_t>(block * lane_n + j);
            store_cell(distance_matrix[ri][rii], dist[r * lane_n + j]);
            store_cell(distance_matrix[rii][ri], dist[r * lane_n + j]);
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

// Rows whose pairs with the block all take the same order, in tiles of up to
// tile_rows. A kernel call keeps one sum chain per row in flight, so tiles of
// even height run faster than full tiles with a short one left over.
void compute_rows(const distance_rows& rows, const std::vector<own_row>& list, int block, pair_order order,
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
        pair_tile(rows, objects, values, count, block, order, dist);
        store_pending(distance_matrix, &list[first], count, block, dist);
    }
}

enum class sweep { upward, downward };

// The pending pairs of a group of own rows with the blocks of one sweep. A
// pair goes to the tiles that take its lower-numbered object first: all of a
// block above the row's own block, none of one below, and in its own block
// the lanes from the row's object on.
void sweep_group(const distance_rows& rows, const std::vector<int>& objects, const std::vector<double>& values,
                 sweep which, done_test test, double** distance_matrix) {
    const size_t cn = count_of(rows.ncol);
    std::vector<own_row> own_first, block_first;
    for (int block = 0; block < block_count(rows); ++block) {
        own_first.clear();
        block_first.clear();
        for (size_t k = 0; k < objects.size(); ++k) {
            const int object = objects[k];
            const int own_block = object / lane_n;
            if ((which == sweep::upward) != (own_block <= block)) continue;
            const unsigned pending = pending_lanes(distance_matrix, object, block, rows.nrow, test);
            const unsigned from_object =
                own_block < block ? ~0u : own_block > block ? 0u : ~0u << (object - block * lane_n);
            const double* row_values = values.data() + k * cn;
            if ((pending & from_object) != 0) own_first.push_back({object, row_values, pending & from_object});
            if ((pending & ~from_object) != 0) block_first.push_back({object, row_values, pending & ~from_object});
        }
        compute_rows(rows, own_first, block, pair_order::own_first, distance_matrix);
        compute_rows(rows, block_first, block, pair_order::block_first, distance_matrix);
    }
}

// Own rows taken together: their prepared values are read again for every
// block, so a group holds as many as fit in a core's cache, while each block
// is read once per group and sweep.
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

// The pairs of the objects of a slice with every object, then one progress
// line per object. On its own, every group sweeps upward before any sweeps
// downward, so that the other workers have had time to compute the pairs
// below; inside the phase the upward sweep does all of the worker's pairs.
void fill_slice(const distance_rows& rows, const std::vector<int>& slice, done_test test,
                double** distance_matrix) {
    const size_t cn = count_of(rows.ncol);
    const size_t group = even_part(slice.size(), group_size(rows));
    const sweep last = test == done_test::own_cell ? sweep::upward : sweep::downward;
    std::vector<int> objects;
    std::vector<double> values;
    for (sweep which : {sweep::upward, sweep::downward}) {
        for (size_t first = 0; first < slice.size(); first += group) {
            const size_t count = std::min(group, slice.size() - first);
            objects.assign(slice.begin() + static_cast<std::ptrdiff_t>(first),
                           slice.begin() + static_cast<std::ptrdiff_t>(first + count));
            values.resize(count * cn);
            for (size_t k = 0; k < count; ++k) copy_prepared_row(rows, objects[k], values.data() + k * cn);
            sweep_group(rows, objects, values, which, test, distance_matrix);
            if (which == last)
                for (size_t k = 0; k < count; ++k) count_finished_row(rows.nrow);
        }
        if (which == last) break;
    }
}

bool known_distance_type(int distance_type) { return distance_type >= dtype_euclidean && distance_type <= dtype_cosine; }

}  // namespace

// The shuffled order and its slices, the prepared rows, and per worker its
// group of own rows (values and object numbers), no larger than its slice;
// before them, under Spearman's measure, the ranking's copy of a row and its
// sort.
long double distance_phase_bytes(size_t n, size_t c) {
    const size_t workers = std::max<size_t>(1, std::min<size_t>(n, worker_count));
    const size_t slice = (n + workers - 1) / workers;
    const long double group = static_cast<long double>(std::min(slice, rows_per_group(c * sizeof(double))));
    const long double per_worker = group * (8.0L * static_cast<long double>(c) + 4.0L);
    return 8.0L * static_cast<long double>(n) + 32.0L * static_cast<long double>(c) + prepared_rows_bytes(n, c) +
           static_cast<long double>(workers) * per_worker;
}

void compute_distance_th(std::vector<int>* index_sect, double** distance_matrix, double** data, double* dmodel,
                         int nrow, int ncol, int distance_type) {
    const distance_rows rows = prepare_distance_rows(data, dmodel, nrow, ncol, distance_type, best_kernel_isa());
    fill_slice(rows, *index_sect, done_test::both_cells, distance_matrix);
}

void compute_distance_ratio(std::vector<int>* index_sect, double** distance_matrix,
                            std::vector<std::set<int>>* data_set, int nrow) {
    fill_rows(index_sect, distance_matrix, nrow, [&](size_t ri, size_t rii) {
        const std::set<int>& set_a = (*data_set)[ri];
        const std::set<int>& set_b = (*data_set)[rii];
        std::set<int> unionSet;
        std::set<int> intersectionSet;
        std::set_union(set_a.begin(), set_a.end(), set_b.begin(), set_b.end(),
                       std::inserter(unionSet, unionSet.begin()));
        std::set_intersection(set_a.begin(), set_a.end(), set_b.begin(), set_b.end(),
                              std::inserter(intersectionSet, intersectionSet.begin()));
        if (unionSet.empty()) return 1.0;
        return 1.0 - static_cast<double>(intersectionSet.size()) / static_cast<double>(unionSet.size());
    });
}

void kmeans::compute_distance_matrix(int thread_n) {
    if (distance_type == dtype_spearman) cal_data_rank();
    if (distance_type == dtype_cosine) cal_model();
    // Every worker would stop the process at its first pair; stop it here
    // instead, once, before any thread runs.
    if (nrow > 0 && !known_distance_type(distance_type)) fatal("wrong distance type.");

    // No cell needs marking as not computed: inside the phase every pair is
    // computed by the worker of its lower-numbered object, which reads no
    // cell, and every cell is written exactly once.
    finished_threads3 = 0;
    const size_t n = count_of(nrow);

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    std::shuffle(index_pool.begin(), index_pool.end(), sander->generator);

    // All slices exist before the first thread starts, so none of them moves
    // while a worker reads it. The rows are prepared once for all workers,
    // which only read them.
    const std::vector<std::vector<int>> gindexs = cut_slices(index_pool, thread_n);
    const distance_rows rows = prepare_distance_rows(data, dmodel, nrow, ncol, distance_type, best_kernel_isa());
    // A slice worked on the calling thread shares its pairs as any two workers
    // do, so the matrix and the progress lines come out the same.
    run_parts(gindexs.size(), [&](size_t part) {
        fill_slice(rows, gindexs[part], done_test::own_cell, distance_matrix);
    });
}

void kmeans::cal_data_rank() {
    std::cout << "calculate rank..." << std::endl;
    std::vector<double> v_data;
    const size_t n = count_of(nrow);
    for (size_t r = 0; r < n; ++r) {
        v_data.clear();
        v_data.assign(data[r], data[r] + ncol);
        cal_rank(v_data, ncol, data[r]);
        std::cout << nrow << "/" << r + 1 << std::endl;
    }
}

void kmeans::cal_model() {
    const size_t n = count_of(nrow);
    for (size_t ri = 0; ri < n; ++ri) {
        double sum_sqr = 0.0;
        for (int ci = 0; ci < ncol; ++ci) sum_sqr += data[ri][ci] * data[ri][ci];
        dmodel[ri] = std::sqrt(sum_sqr);
    }
}

void kmeans::cal_set() {
    const size_t n = count_of(nrow);
    for (size_t r = 0; r < n; ++r) {
        std::set<int> set_x;
        for (int c = 0; c < ncol; ++c)
            if (data[r][c] > 0) set_x.insert(c);
        data_set.push_back(set_x);
    }
}
