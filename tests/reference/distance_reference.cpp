#include "distance_reference.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <numeric>

#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "slicing.h"
#include "thread_runner.h"

namespace {

double load_cell(double& cell) { return std::atomic_ref<double>(cell).load(std::memory_order_relaxed); }

void store_cell(double& cell, double value) { std::atomic_ref<double>(cell).store(value, std::memory_order_relaxed); }

bool known_distance_type(int distance_type) { return distance_type >= dtype_euclidean && distance_type <= dtype_cosine; }

}  // namespace

void reference_compute_distance_th(std::vector<int>* index_sect, double** distance_matrix, double** data,
                                   double* dmodel, int nrow, int ncol, int distance_type) {
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    for (size_t ii = 0; ii < index_sect->size(); ++ii) {
        const size_t ri = static_cast<size_t>((*index_sect)[ii]);
        for (size_t rii = 0; rii < n; ++rii) {
            if (load_cell(distance_matrix[ri][rii]) == -1.0 || load_cell(distance_matrix[rii][ri]) == -1.0) {
                double tmp_dist;
                if (distance_type == dtype_spearman)
                    tmp_dist = fdistance(data[ri], data[rii], ncol, dtype_pearson);
                else if (distance_type == dtype_cosine)
                    tmp_dist = dist_cosin(data[ri], data[rii], dmodel[ri], dmodel[rii], ncol, distance_type);
                else
                    tmp_dist = fdistance(data[ri], data[rii], ncol, distance_type);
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

void reference_compute_distance_matrix(kmeans_probe& km, int thread_n) {
    if (km.distance_type == dtype_spearman) km.cal_data_rank();
    if (km.distance_type == dtype_cosine) km.cal_model();
    if (km.nrow > 0 && !known_distance_type(km.distance_type)) fatal("wrong distance type.");

    finished_threads3 = 0;
    const size_t n = km.nrow > 0 ? static_cast<size_t>(km.nrow) : 0;
    for (size_t ri = 0; ri < n; ++ri)
        for (size_t rii = 0; rii < n; ++rii) km.distance_matrix[ri][rii] = -1.0;

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    std::shuffle(index_pool.begin(), index_pool.end(), km.sander->generator);

    std::vector<std::vector<int>> gindexs = cut_slices(index_pool, thread_n);
    run_parts(gindexs.size(), [&](size_t part) {
        reference_compute_distance_th(&gindexs[part], km.distance_matrix, km.data, km.dmodel, km.nrow, km.ncol,
                                      km.distance_type);
    });
}
