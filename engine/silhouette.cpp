// The average silhouette width of the final clustering, one worker thread per
// slice of objects in natural order.
#include <cstddef>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "kmeans.h"
#include "slicing.h"

std::mutex thread_lock2;
int finished_threads2 = 0;
double sum_si = 0.0;

namespace {

// Every object's silhouette value, at its object number. The workers finish in
// no fixed order, so the phase sums these in ascending object order once all
// have been joined; the width is then the same on every run. Guarded by
// thread_lock2.
std::vector<double> object_si;

}  // namespace

double asw_ai(int ri, int ki, double** /*data*/, double** cluster, int nrow, double** distance_matrix) {
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < nrow; ++i) {
        if (i == ri || !(cluster[i][ki] > 0)) continue;
        sum += distance_matrix[ri][i];
        ++count;
    }
    return sum == 0.0 ? 0.0 : sum / static_cast<double>(count);
}

double asw_bi(int ri, int ki, double** /*data*/, double** cluster, int K, int nrow, double** distance_matrix) {
    double best = -1.0;
    bool found = false;
    for (int k = 0; k < K; ++k) {
        if (k == ki) continue;
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < nrow; ++i) {
            if (!(cluster[i][k] > 0)) continue;
            sum += distance_matrix[ri][i];
            ++count;
        }
        const double mean = sum == 0.0 ? 0.0 : sum / static_cast<double>(count);
        if (!found || mean < best) {
            best = mean;
            found = true;
        }
    }
    return best;
}

void cal_asw(std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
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
        // Written under the lock with the progress line, so that it can never
        // split another worker's line.
        if (ki < 0) std::cout << "wrong1" << std::endl;
        if (object_si.size() < static_cast<size_t>(nrow)) object_si.resize(static_cast<size_t>(nrow), 0.0);
        object_si[static_cast<size_t>(ri)] = s;
        sum_si += s;
        finished_threads2 += 1;
        std::cout << nrow << "/" << finished_threads2 << std::endl;
    }
}

double kmeans::performe_threading2(int thread_n) {
    sum_si = 0.0;
    finished_threads2 = 0;
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    object_si.assign(n, 0.0);

    std::vector<int> index_pool(n);
    for (size_t i = 0; i < n; ++i) index_pool[i] = static_cast<int>(i);
    // All slices exist before the first thread starts, so none of them moves
    // while a worker reads it.
    std::vector<std::vector<int>> gindexs = cut_slices(index_pool, thread_n);
    std::vector<std::thread> threads;
    threads.reserve(gindexs.size());
    for (std::vector<int>& index_sect : gindexs) {
        try {
            threads.emplace_back(cal_asw, &index_sect, data, cluster, K, nrow, distance_matrix);
        } catch (const std::system_error&) {
            // No thread to spare: the main thread works the slice itself; the
            // values and the progress lines come out the same.
            cal_asw(&index_sect, data, cluster, K, nrow, distance_matrix);
        }
    }
    for (std::thread& t : threads) t.join();

    sum_si = 0.0;
    for (const double s : object_si) sum_si += s;
    return sum_si / static_cast<double>(nrow);
}
