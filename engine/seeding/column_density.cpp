// The column-wise density of each object, its workers and its printing form;
// no run calls them.
#include <cmath>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <numeric>
#include <vector>

#include "counts.h"
#include "kmeans.h"
#include "progress.h"
#include "sliced_run.h"
#include "stats.h"

std::mutex thread_lock;
int finished_threads = 0;

// The geometric mean of each object's per-column densities (times 2^(1/ncol),
// since the sum of logarithms starts at 1), one worker per chunk of columns.
void kmeans::performe_threading(int thread_n) {
    for (int r = 0; r < nrow; ++r) density[r] = 1.0;
    finished_threads = 0;

    std::vector<int> index_pool(count_of(ncol));
    std::iota(index_pool.begin(), index_pool.end(), 0);
    run_sliced(index_pool, thread_n, [&](const std::vector<int>& columns) {
        compute_density(&columns, density, data, nrow, ncol, sparse_matrix);
    });

    for (int r = 0; r < nrow; ++r) density[r] = std::pow(2.0, density[r] / ncol);
}

void compute_density(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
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
void compute_density2(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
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
