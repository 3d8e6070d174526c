// The distance phase: the full matrix of pairwise row distances, filled by one
// worker thread per slice of a shuffled object order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <numeric>
#include <system_error>
#include <thread>

#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "slicing.h"

std::mutex thread_lock3;
int finished_threads3 = 0;

namespace {

// -1.0 marks a cell not computed yet. Other workers store into the cells while
// this one tests them, so every access goes through an atomic view; the stores
// of a pair are made under thread_lock3 as well.
double load_cell(double& cell) { return std::atomic_ref<double>(cell).load(std::memory_order_relaxed); }

void store_cell(double& cell, double value) { std::atomic_ref<double>(cell).store(value, std::memory_order_relaxed); }

// The loop shared by the worker bodies: every pair of an object of the slice
// with every object, the diagonal included, computed when one of its two cells
// still holds -1.0; then the object's progress line.
template <typename Measure>
void fill_rows(std::vector<int>* index_sect, double** distance_matrix, int nrow, Measure measure) {
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    for (size_t ii = 0; ii < index_sect->size(); ++ii) {
        const size_t ri = static_cast<size_t>((*index_sect)[ii]);
        for (size_t rii = 0; rii < n; ++rii) {
            if (load_cell(distance_matrix[ri][rii]) == -1.0 || load_cell(distance_matrix[rii][ri]) == -1.0) {
                const double tmp_dist = measure(ri, rii);
                std::lock_guard<std::mutex> guard(thread_lock3);
                store_cell(distance_matrix[ri][rii], tmp_dist);
                store_cell(distance_matrix[rii][ri], tmp_dist);
            }
        }
        std::lock_guard<std::mutex> guard(thread_lock3);
        finished_threads3 += 1;
        std::cout << nrow << "/" << finished_threads3 << std::endl;
    }
}

bool known_distance_type(int distance_type) { return distance_type >= dtype_euclidean && distance_type <= dtype_cosine; }

}  // namespace

void compute_distance_th(std::vector<int>* index_sect, double** distance_matrix, double** data, double* dmodel,
                         int nrow, int ncol, int distance_type) {
    fill_rows(index_sect, distance_matrix, nrow, [&](size_t ri, size_t rii) {
        if (distance_type == dtype_spearman) return fdistance(data[ri], data[rii], ncol, dtype_pearson);
        if (distance_type == dtype_cosine)
            return dist_cosin(data[ri], data[rii], dmodel[ri], dmodel[rii], ncol, distance_type);
        return fdistance(data[ri], data[rii], ncol, distance_type);
    });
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
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    for (size_t ri = 0; ri < n; ++ri)
        for (size_t rii = 0; rii < n; ++rii) distance_matrix[ri][rii] = -1.0;

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    std::shuffle(index_pool.begin(), index_pool.end(), sander->generator);

    // All slices exist before the first thread starts, so none of them moves
    // while a worker reads it.
    std::vector<std::vector<int>> gindexs = cut_slices(index_pool, thread_n);
    std::vector<std::thread> threads;
    threads.reserve(gindexs.size());
    for (std::vector<int>& index_sect : gindexs) {
        try {
            threads.emplace_back(compute_distance_th, &index_sect, distance_matrix, data, dmodel, nrow, ncol,
                                 distance_type);
        } catch (const std::system_error&) {
            // No thread to spare: the main thread works the slice itself. The
            // pairs are shared as between any two workers, so the matrix and
            // the progress lines come out the same.
            compute_distance_th(&index_sect, distance_matrix, data, dmodel, nrow, ncol, distance_type);
        }
    }
    for (std::thread& t : threads) t.join();
}

void kmeans::cal_data_rank() {
    std::cout << "calculate rank..." << std::endl;
    std::vector<double> v_data;
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    for (size_t r = 0; r < n; ++r) {
        v_data.clear();
        v_data.assign(data[r], data[r] + ncol);
        cal_rank(v_data, ncol, data[r]);
        std::cout << nrow << "/" << r + 1 << std::endl;
    }
}

void kmeans::cal_model() {
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    for (size_t ri = 0; ri < n; ++ri) {
        double sum_sqr = 0.0;
        for (int ci = 0; ci < ncol; ++ci) sum_sqr += data[ri][ci] * data[ri][ci];
        dmodel[ri] = std::sqrt(sum_sqr);
    }
}

void kmeans::cal_set() {
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    for (size_t r = 0; r < n; ++r) {
        std::set<int> set_x;
        for (int c = 0; c < ncol; ++c)
            if (data[r][c] > 0) set_x.insert(c);
        data_set.push_back(set_x);
    }
}
