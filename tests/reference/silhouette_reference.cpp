#include "silhouette_reference.h"

#include <cstddef>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "slicing.h"

namespace {

// Every object's silhouette value at its object number, summed in ascending
// object order once all workers have been joined. Guarded by thread_lock2.
std::vector<double> object_si;

}  // namespace

void reference_cal_asw(std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
                       double** distance_matrix) {
    for (const int ri : *index_sect) {
        const int ki = which_k(ri, cluster, K);
        // An object in no cluster (NaN distances) has no a and no b; it adds 0.
        // Without another cluster there is no b either.
        double s = 0.0;
        if (ki >= 0) {
            const double a = asw_ai(ri, ki, data, cluster, nrow, distance_matrix);
            double b = 0.0;
            bool have_b = false;
            for (int k = 0; k < K; ++k) {
                if (k == ki) continue;
                const double mean = asw_ai(ri, k, data, cluster, nrow, distance_matrix);
                if (!have_b || mean < b) {
                    b = mean;
                    have_b = true;
                }
            }
            if (have_b) {
                const double m = a < b ? b : a;
                s = m == 0.0 ? 0.0 : (b - a) / m;
            }
        }

        std::lock_guard<std::mutex> guard(thread_lock2);
        if (ki < 0) std::cout << "wrong1" << std::endl;
        if (object_si.size() < static_cast<size_t>(nrow)) object_si.resize(static_cast<size_t>(nrow), 0.0);
        object_si[static_cast<size_t>(ri)] = s;
        sum_si += s;
        finished_threads2 += 1;
        std::cout << nrow << "/" << finished_threads2 << std::endl;
    }
}

double reference_performe_threading2(kmeans_probe& km, int thread_n) {
    sum_si = 0.0;
    finished_threads2 = 0;
    const size_t n = km.nrow > 0 ? static_cast<size_t>(km.nrow) : 0;
    object_si.assign(n, 0.0);

    std::vector<int> index_pool(n);
    for (size_t i = 0; i < n; ++i) index_pool[i] = static_cast<int>(i);
    std::vector<std::vector<int>> gindexs = cut_slices(index_pool, thread_n);
    std::vector<std::thread> threads;
    threads.reserve(gindexs.size());
    for (std::vector<int>& index_sect : gindexs)
        threads.emplace_back(reference_cal_asw, &index_sect, km.data, km.cluster, km.K, km.nrow,
                             km.distance_matrix);
    for (std::thread& t : threads) t.join();

    sum_si = 0.0;
    for (const double s : object_si) sum_si += s;
    return sum_si / static_cast<double>(km.nrow);
}
