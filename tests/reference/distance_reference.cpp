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
    const size_t n = km.nrow > 0 ? static_cast<size_t>(km.nrow) : 0;
    // The rows prepared on the calling thread, one after the other.
    if (km.distance_type == dtype_spearman) {
        std::cout << "calculate rank..." << std::endl;
        finished_threads3 = 0;
        for (size_t r = 0; r < n; ++r) {
            std::vector<double> v_data(km.data[r], km.data[r] + km.ncol);
            cal_rank(v_data, km.ncol, km.data[r]);
            std::lock_guard<std::mutex> guard(thread_lock3);
            progress_line(guard, finished_threads3, km.nrow);
        }
    }
    if (km.distance_type == dtype_cosine)
        for (size_t r = 0; r < n; ++r) {
            double sum_sqr = 0.0;
            for (int c = 0; c < km.ncol; ++c) sum_sqr += km.data[r][c] * km.data[r][c];
            km.dmodel[r] = std::sqrt(sum_sqr);
        }
    if (km.nrow > 0 && !known_distance_type(km.distance_type)) fatal("wrong distance type.");

    finished_threads3 = 0;
    for (size_t ri = 0; ri < n; ++ri)
        for (size_t rii = 0; rii < n; ++rii) km.distance_matrix[ri][rii] = -1.0;

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    std::shuffle(index_pool.begin(), index_pool.end(), km.sander->generator);

    run_sliced(index_pool, thread_n, [&](const std::vector<int>& slice) {
        compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, km.nrow, km.ncol, km.distance_type);
    });
}
