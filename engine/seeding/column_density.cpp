// The column-wise density of each object, its workers and its printing form;
// no run calls them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <numeric>
#include <vector>

#include "counts.h"
#include "kmeans.h"
#include "progress.h"
#include "slicing.h"
#include "thread_runner.h"
#include "stats.h"

std::mutex thread_lock;
int finished_threads = 0;

// The geometric mean of each object's per-column densities (times 2^(1/ncol),
// since the sum of logarithms starts at 1). The columns go in rounds of
// consecutive columns, one worker per column of a round: at most thread_n
// workers, and never more than a step starts at once, so that the buffers
// stay a round's columns long rather than the whole table.
void kmeans::performe_threading(int thread_n) {
    for (int r = 0; r < nrow; ++r) density[r] = 1.0;
    finished_threads = 0;

    std::vector<int> index_pool(count_of(ncol));
    std::iota(index_pool.begin(), index_pool.end(), 0);
    // As few rounds as the workers allow, cut evenly; at least one to cut
    // by, which a table without columns leaves empty.
    const int width = std::min(std::max(thread_n, 1), worker_count);
    const int rounds = std::max(1, (ncol + width - 1) / width);
    for (const std::vector<int>& columns : cut_slices(index_pool, rounds))
        compute_density(&columns, density, data, nrow, ncol, sparse_matrix);

    for (int r = 0; r < nrow; ++r) density[r] = std::pow(2.0, density[r] / ncol);
}

// Each column's densities on a thread of its own, added only once all are
// joined, column after column in the order of index_sect: the sums are then
// those of one thread, whatever the number and the timing of the threads.
void compute_density(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                     bool sparse_matrix) {
    const std::vector<int>& columns = *index_sect;
    std::vector<std::vector<double>> weights(columns.size(), std::vector<double>(count_of(nrow)));
    run_parts(columns.size(), [&](size_t part) {
        std::vector<double> values(count_of(nrow));
        for (int r = 0; r < nrow; ++r) values[static_cast<size_t>(r)] = data[r][columns[part]];
        cal_pdf(values.data(), nrow, weights[part].data(), sparse_matrix);
    });

    std::lock_guard<std::mutex> guard(thread_lock);
    for (const std::vector<double>& column : weights) {
        for (int r = 0; r < nrow; ++r) density[r] += std::log2(column[static_cast<size_t>(r)]);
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
