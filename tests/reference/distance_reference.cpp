/*
 * Serves as the plain reference for the distance phase, plus the row helpers that tests measure
 * pairs with. The phase first prepares the rows on the calling thread, ranking them under Spearman
 * or storing their lengths in dmodel under cosine. It then marks every cell -1, shuffles the row
 * numbers with km.sander's generator, and hands slices to compute_distance_th through run_sliced.
 */
#include "distance_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <numeric>

#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "progress.h"
#include "sliced_run.h"

void reference_compute_distance_matrix(kmeans_probe& km, int thread_n) {
    // A negative row count is treated as zero, so every loop below is skipped.
    const size_t n = km.nrow > 0 ? static_cast<size_t>(km.nrow) : 0;
    // The rows prepared on the calling thread, one after the other.
    if (km.distance_type == dtype_spearman) {
        std::cout << "calculate rank..." << std::endl;
        finished_threads3 = 0;
        for (size_t r = 0; r < n; ++r) {
            measured_row(km.data[r], km.ncol, dtype_spearman);
            std::lock_guard<std::mutex> guard(thread_lock3);
            progress_line(guard, finished_threads3, km.nrow);
        }
    }
    if (km.distance_type == dtype_cosine)
        for (size_t r = 0; r < n; ++r) km.dmodel[r] = row_length(km.data[r], km.ncol);
    // The type is checked only when there are rows, so an empty table with an unknown type passes.
    if (km.nrow > 0 && !known_distance_type(km.distance_type)) fatal("wrong distance type.");

    finished_threads3 = 0;
    // -1 marks the cells that no worker has filled yet.
    for (size_t ri = 0; ri < n; ++ri)
        for (size_t rii = 0; rii < n; ++rii) km.distance_matrix[ri][rii] = -1.0;

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    // The shuffle draws from the shared generator, so the generator's state afterwards depends on
    // n.
    std::shuffle(index_pool.begin(), index_pool.end(), km.sander->generator);

    run_sliced(index_pool, thread_n, [&](const std::vector<int>& slice) {
        compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, km.nrow, km.ncol, km.distance_type);
    });
}

void measured_row(double* row, int cn, int type) {
    if (type != dtype_spearman) return;
    // The values are copied because cal_rank writes the ranks over the row it reads.
    std::vector<double> values(row, row + cn);
    cal_rank(values, cn, row);
}

std::vector<std::vector<double>> measured_rows(std::vector<std::vector<double>> rows, int type) {
    for (std::vector<double>& row : rows) measured_row(row.data(), static_cast<int>(row.size()), type);
    return rows;
}

double row_length(const double* row, int cn) {
    double sum_sqr = 0.0;
    for (int c = 0; c < cn; ++c) sum_sqr += row[c] * row[c];
    return std::sqrt(sum_sqr);
}

double reference_measure(std::vector<double>& x, std::vector<double>& y, int type) {
    const int cn = static_cast<int>(x.size());
    if (type == dtype_cosine)
        return dist_cosin(x.data(), y.data(), row_length(x.data(), cn), row_length(y.data(), cn), cn, type);
    // Spearman rows already hold ranks, so Pearson on them gives Spearman.
    return fdistance(x.data(), y.data(), cn, type == dtype_spearman ? dtype_pearson : type);
}
