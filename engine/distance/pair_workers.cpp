// The straightforward forms of the distance phase, which no run calls: the
// pair-by-pair worker, and the set-based worker with its sets.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>

#include "counts.h"
#include "fdistance.h"
#include "kmeans.h"
#include "progress.h"

namespace {

// -1.0 marks a cell not computed yet. Other workers store into the cells while
// this one tests them, so every access goes through an atomic view.
double load_cell(double& cell) { return std::atomic_ref<double>(cell).load(std::memory_order_relaxed); }

void store_cell(double& cell, double value) { std::atomic_ref<double>(cell).store(value, std::memory_order_relaxed); }

bool unset(double& cell) { return load_cell(cell) == -1.0; }

// Every pair of an object of the slice with every object, the diagonal
// included, computed when one of its two cells still holds -1.0 and stored
// under thread_lock3; then the object's progress line.
template <typename Measure>
void fill_rows(const std::vector<int>* index_sect, double** distance_matrix, int nrow, Measure measure) {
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
        std::lock_guard<std::mutex> guard(thread_lock3);
        progress_line(guard, finished_threads3, nrow);
    }
}

}  // namespace

void compute_distance_th(const std::vector<int>* index_sect, double** distance_matrix, double** data, double* dmodel,
                         int nrow, int ncol, int distance_type) {
    // The lower-numbered row enters first, as in the run's phase, so that a
    // pair computed by both of its workers stores the same bits (two NaNs of
    // opposite signs keep the first row's).
    fill_rows(index_sect, distance_matrix, nrow, [&](size_t ri, size_t rii) {
        const size_t x = std::min(ri, rii), y = std::max(ri, rii);
        if (distance_type == dtype_spearman) return fdistance(data[x], data[y], ncol, dtype_pearson);
        if (distance_type == dtype_cosine)
            return dist_cosin(data[x], data[y], dmodel[x], dmodel[y], ncol, distance_type);
        return fdistance(data[x], data[y], ncol, distance_type);
    });
}

void compute_distance_ratio(const std::vector<int>* index_sect, double** distance_matrix,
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
        return ratio_from(static_cast<int>(intersectionSet.size()), static_cast<int>(unionSet.size()));
    });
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
