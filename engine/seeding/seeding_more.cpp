// The seeding's operations that no run calls: the column-wise density, and
// centrality scores, selectors and random medoid choices beside the six
// seeding methods. They work on the object's own arrays.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <numeric>
#include <vector>

#include "counts.h"
#include "first_best.h"
#include "kmeans.h"
#include "progress.h"
#include "slicing.h"
#include "stats.h"
#include "thread_runner.h"

std::mutex thread_lock;
int finished_threads = 0;

namespace {

// Turns raw values, small meaning central, into scores: 1 - value / sum of the
// finite values, then divided by the largest finite score, so that the
// smallest raw value scores 1 (every score 0 when that largest score is 0).
void raw_to_scores(double* center_obj, int nrow) {
    const double s = vec_sum(center_obj, nrow);
    for (int i = 0; i < nrow; ++i) center_obj[i] = 1.0 - center_obj[i] / s;
    const double mx = vec_max(center_obj, nrow);
    for (int i = 0; i < nrow; ++i) center_obj[i] = mx == 0.0 ? 0.0 : center_obj[i] / mx;
}

}  // namespace

void kmeans::cal_center_obj() {
    for (int i = 0; i < nrow; ++i) {
        double sum = 0.0;
        for (int j = 0; j < nrow; ++j)
            if (j != i) sum += distance_matrix[i][j];
        center_obj[i] = sum / static_cast<double>(nrow - 1);
    }
    raw_to_scores(center_obj, nrow);
}

void kmeans::cal_center_obj2() {
    const double max_dist1 = vec_max(max_distance, nrow);
    for (int i = 0; i < nrow; ++i) {
        // The objects that i would take from their current medoid: strictly
        // nearer to i (a NaN distance never compares below).
        double sum = 0.0;
        int children_n = 0;
        for (int j = 0; j < nrow; ++j) {
            if (j == i || !(distance_matrix[i][j] < max_distance[j])) continue;
            sum += distance_matrix[i][j];
            ++children_n;
        }
        center_obj[i] = children_n > 0 ? sum / static_cast<double>(children_n) : max_dist1;
    }
    raw_to_scores(center_obj, nrow);
}

int kmeans::select_dens_obj_1pca() {
    // Without a component column (K below 1) there is no score to read either.
    if (nrow < 1 || K < 1) return -1;
    std::vector<double> first_pc(count_of(nrow));
    std::vector<double> dens(count_of(nrow));
    for (int i = 0; i < nrow; ++i) first_pc[static_cast<size_t>(i)] = component[i][0];
    cal_pdf(first_pc.data(), nrow, dens.data(), sparse_matrix);
    double best_dens = 0.0;
    return first_best(nrow, every_object, [&](int i) { return dens[static_cast<size_t>(i)]; }, best_dens);
}

int kmeans::select_max_obj2(std::vector<int>& seled_is) {
    double best_distance = 0.0;
    return first_best(
        nrow, [&](int i) { return std::find(seled_is.begin(), seled_is.end(), i) == seled_is.end(); },
        [&](int i) { return max_distance[i]; }, best_distance);
}

int kmeans::select_max_obj_dd2(double& dens1) {
    dens1 = -1.0;
    return first_best(nrow, every_object, [&](int i) { return center_obj[i]; }, dens1);
}

int kmeans::select_max_obj_kde3(double& dens1) {
    // With no object cal_pdf ends the run ("x_n < 1") before writing anything.
    std::vector<double> dens(count_of(nrow));
    cal_pdf(max_distance, nrow, dens.data(), sparse_matrix);
    return first_best(nrow, every_object, [&](int i) { return dens[static_cast<size_t>(i)]; }, dens1);
}

void kmeans::random_star() {
    for (int k = 0; k < K; ++k) center[k] = sander->rdm_data(static_cast<unsigned int>(nrow));
}

void kmeans::randomc01() {
    // The shuffle holds nrow distinct objects; with more clusters than that only
    // the first nrow medoids are given. The shuffle runs over every object
    // whatever the count taken, so the draws do not depend on K.
    const int taken = std::clamp(K, 0, std::max(nrow, 0));
    std::vector<int> rdmcs;
    sander->permutation(taken, nrow, rdmcs);
    for (int k = 0; k < taken; ++k) center[k] = rdmcs[static_cast<size_t>(k)];
}

void kmeans::randomc02() {
    // Only the draws count: the cluster numbers themselves are not kept.
    std::vector<int> group;
    sander->igroup(K, nrow, group);
}

// The geometric mean of each object's per-column densities (times 2^(1/ncol),
// since the sum of logarithms starts at 1), one worker per chunk of columns.
void kmeans::performe_threading(int thread_n) {
    for (int r = 0; r < nrow; ++r) density[r] = 1.0;
    finished_threads = 0;

    std::vector<int> index_pool(count_of(ncol));
    std::iota(index_pool.begin(), index_pool.end(), 0);
    // All chunks exist before the first thread starts, so none of them moves
    // while a worker reads it.
    std::vector<std::vector<int>> chunks = cut_slices(index_pool, thread_n);
    run_parts(chunks.size(), [&](size_t c) { compute_density(&chunks[c], density, data, nrow, ncol, sparse_matrix); });

    for (int r = 0; r < nrow; ++r) density[r] = std::pow(2.0, density[r] / ncol);
}

void compute_density(std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                     bool sparse_matrix) {
    std::vector<double> values(count_of(nrow));
    std::vector<double> weights(count_of(nrow));
    for (int c : *index_sect) {
        for (int r = 0; r < nrow; ++r) values[static_cast<size_t>(r)] = data[r][c];
        cal_pdf(values.data(), nrow, weights.data(), sparse_matrix);

        std::lock_guard<std::mutex> guard(thread_lock);
        for (int r = 0; r < nrow; ++r) density[r] += std::log2(weights[static_cast<size_t>(r)]);
        progress_line(guard, finished_threads, ncol);
    }
}

// Each object with a positive value in a column gets the column's share of
// positive values; no driver starts this worker.
void compute_density2(std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                      bool /*sparse_matrix*/) {
    std::vector<double> weights(count_of(nrow));
    for (int c : *index_sect) {
        int sum_posi = 0;
        for (int r = 0; r < nrow; ++r)
            if (data[r][c] > 0) ++sum_posi;
        const double ratio = static_cast<double>(sum_posi) / static_cast<double>(nrow);
        for (int r = 0; r < nrow; ++r) weights[static_cast<size_t>(r)] = data[r][c] > 0 ? ratio : 0;

        std::lock_guard<std::mutex> guard(thread_lock);
        for (int r = 0; r < nrow; ++r) density[r] += weights[static_cast<size_t>(r)];
        progress_line(guard, finished_threads, ncol);
    }
}

void compute_density_one(double* density, double* data, int nrow) {
    kernel_df(data, nrow, density);
    for (int r = 0; r < nrow; ++r) std::cout << "data: " << data[r] << ", density: " << density[r] << std::endl;
}
