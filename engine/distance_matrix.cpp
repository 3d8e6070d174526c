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
#include <system_error>
#include <thread>

#include "distance_kernels.h"
#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "slicing.h"
#include "thread_runner.h"

std::mutex thread_lock3;
int finished_threads3 = 0;

namespace {

size_t count_of(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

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
// time; the pairs of a block that are done already are left alone, the others
// computed together by a kernel and stored without a lock. Whichever workers
// compute a pair compute it with the lower-numbered object first and so store
// the same bits into both cells.
//
// A worker first takes the blocks from its object's own block upward, then
// the blocks below it: every pair is then normally computed once, by the
// worker of its lower-numbered object, and found done by the other one.

// How a worker tells that a pair is done. Inside the phase every worker that
// computes a pair stores both cells, so a set cell in the object's own row is
// enough; on its own, a worker also computes a pair whose mirrored cell alone
// is still -1.0.
enum class done_test { own_cell, both_cells };

struct own_row {
    int object;
    const double* values;  // its prepared row
    unsigned pending;      // lanes of the block whose pair is not done
};

unsigned pending_lanes(double** distance_matrix, int object, int block, int nrow, done_test test) {
    const size_t ri = static_cast<size_t>(object);
    unsigned pending = 0;
    for (int j = 0; j < lane_n && block * lane_n + j < nrow; ++j) {
        const size_t rii = static_cast<size_t>(block * lane_n + j);
        if (unset(distance_matrix[ri][rii]) || (test == done_test::both_cells && unset(distance_matrix[rii][ri])))
            pending |= 1u << j;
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

// Rows whose pairs with the block all take the same order, tile_rows at a time.
void compute_rows(const distance_rows& rows, const std::vector<own_row>& list, int block, pair_order order,
                  double** distance_matrix) {
    double dist[tile_rows * lane_n];
    for (size_t first = 0; first < list.size(); first += tile_rows) {
        const int count = static_cast<int>(std::min<size_t>(tile_rows, list.size() - first));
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

// A row against its own block, where the lower-numbered object of a pair may
// be either.
void compute_own_block(const distance_rows& rows, const own_row& row, int block, double** distance_matrix) {
    double forward[lane_n], backward[lane_n];
    pair_tile(rows, &row.object, &row.values, 1, block, pair_order::own_first, forward);
    pair_tile(rows, &row.object, &row.values, 1, block, pair_order::block_first, backward);
    for (int j = 0; j < lane_n; ++j)
        if (block * lane_n + j < row.object) forward[j] = backward[j];
    store_pending(distance_matrix, &row, 1, block, forward);
}

enum class sweep { upward, downward };

// The pending pairs of a group of own rows with the blocks of one sweep.
void sweep_group(const distance_rows& rows, const std::vector<int>& objects, const std::vector<double>& values,
                 sweep which, done_test test, double** distance_matrix) {
    const size_t cn = count_of(rows.ncol);
    std::vector<own_row> lower, higher, same;  // the row's own block before, after, or the block
    for (int block = 0; block < block_count(rows); ++block) {
        lower.clear();
        higher.clear();
        same.clear();
        for (size_t k = 0; k < objects.size(); ++k) {
            const int object = objects[k];
            const int own_block = object / lane_n;
            if ((which == sweep::upward) != (own_block <= block)) continue;
            const unsigned pending = pending_lanes(distance_matrix, object, block, rows.nrow, test);
            if (pending == 0) continue;
            const own_row row{object, values.data() + k * cn, pending};
            (own_block < block ? lower : own_block > block ? higher : same).push_back(row);
        }
        compute_rows(rows, lower, block, pair_order::own_first, distance_matrix);
        compute_rows(rows, higher, block, pair_order::block_first, distance_matrix);
        for (const own_row& row : same) compute_own_block(rows, row, block, distance_matrix);
    }
}

// Own rows taken together: their prepared values are read again for every
// block, so a group holds as many as fit in a core's cache, while each block
// is read once per group and sweep.
size_t group_size(const distance_rows& rows) {
    const size_t cache_bytes = 512 * 1024;
    const size_t row_bytes = rows.measure == pair_measure::ratio
                                 ? count_of(rows.words_per_row) * sizeof(uint64_t)
                                 : count_of(rows.ncol) * sizeof(double);
    return std::max<size_t>(tile_rows, cache_bytes / std::max<size_t>(row_bytes, 1));
}

// The pairs of the objects of a slice with every object, then one progress
// line per object. Every group sweeps upward before any sweeps downward, so
// that the other workers have had time to compute the pairs below.
void fill_slice(const distance_rows& rows, const std::vector<int>& slice, done_test test,
                double** distance_matrix) {
    const size_t cn = count_of(rows.ncol);
    const size_t group = std::max<size_t>(1, std::min(group_size(rows), slice.size()));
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
            if (which == sweep::downward)
                for (size_t k = 0; k < count; ++k) count_finished_row(rows.nrow);
        }
    }
}

bool known_distance_type(int distance_type) { return distance_type >= dtype_euclidean && distance_type <= dtype_cosine; }

}  // namespace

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

    finished_threads3 = 0;
    const size_t n = count_of(nrow);
    for (size_t ri = 0; ri < n; ++ri)
        for (size_t rii = 0; rii < n; ++rii) distance_matrix[ri][rii] = -1.0;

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
