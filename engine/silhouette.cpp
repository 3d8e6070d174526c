// The average silhouette width of the final clustering, one worker thread per
// slice of objects in natural order. Each object's means to all clusters come
// from one pass along its row, with every object's clusters listed once per
// phase, instead of one scan of the whole membership per cluster.
#include <algorithm>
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

namespace {

// Every object's clusters (weight above 0). One pass along an object's row,
// adding each distance to the sum of every cluster of the object at the other
// end, adds to each cluster's sum the same distances in the same order as
// asw_ai's scan of the whole membership. Most objects have one cluster
// (single[i]); single[i] is -1 for an object in none and -2 for one shared by
// several, whose clusters are shared_of[from[i] .. from[i + 1]). size counts
// each cluster's members.
struct memberships {
    std::vector<int> single, from, shared_of, size;
};

memberships memberships_of(double** cluster, int K, int nrow) {
    memberships m;
    m.from.assign(1, 0);
    m.size.assign(static_cast<size_t>(K > 0 ? K : 0), 0);
    std::vector<int> ks;
    for (int i = 0; i < nrow; ++i) {
        ks.clear();
        for (int k = 0; k < K; ++k)
            if (cluster[i][k] > 0) {
                ks.push_back(k);
                ++m.size[static_cast<size_t>(k)];
            }
        m.single.push_back(ks.size() == 1 ? ks[0] : ks.empty() ? -1 : -2);
        if (ks.size() > 1) m.shared_of.insert(m.shared_of.end(), ks.begin(), ks.end());
        m.from.push_back(static_cast<int>(m.shared_of.size()));
    }
    return m;
}

void silhouette_of_slice(const std::vector<int>* index_sect, const memberships* m, double** cluster, int K,
                         int nrow, double** distance_matrix) {
    std::vector<double> sum(static_cast<size_t>(K > 0 ? K : 0));
    // asw_ai of object ri and cluster k, from the sums of its row.
    auto mean_to = [&](int ri, int k) {
        const size_t kk = static_cast<size_t>(k);
        const int count = m->size[kk] - (cluster[ri][k] > 0 ? 1 : 0);
        return sum[kk] == 0.0 ? 0.0 : sum[kk] / static_cast<double>(count);
    };
    for (const int ri : *index_sect) {
        const int ki = which_k(ri, cluster, K);
        // An object in no cluster (NaN distances) has no a and no b; it adds 0.
        // Without another cluster there is no b either.
        double s = 0.0;
        if (ki >= 0) {
            const double* row = distance_matrix[ri];
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int i = 0; i < nrow; ++i) {
                const int k = m->single[static_cast<size_t>(i)];
                if (i == ri || k == -1) continue;
                if (k >= 0) {
                    sum[static_cast<size_t>(k)] += row[i];
                    continue;
                }
                for (int j = m->from[static_cast<size_t>(i)]; j < m->from[static_cast<size_t>(i) + 1]; ++j)
                    sum[static_cast<size_t>(m->shared_of[static_cast<size_t>(j)])] += row[i];
            }
            const double a = mean_to(ri, ki);
            double b = 0.0;
            bool have_b = false;
            for (int k = 0; k < K; ++k) {
                if (k == ki) continue;
                const double mean = mean_to(ri, k);
                if (!have_b || mean < b) {
                    b = mean;
                    have_b = true;
                }
            }
            if (have_b) {
                const double mx = a < b ? b : a;
                s = mx == 0.0 ? 0.0 : (b - a) / mx;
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

}  // namespace

void cal_asw(std::vector<int>* index_sect, double** /*data*/, double** cluster, int K, int nrow,
             double** distance_matrix) {
    const memberships m = memberships_of(cluster, K, nrow);
    silhouette_of_slice(index_sect, &m, cluster, K, nrow, distance_matrix);
}

double kmeans::performe_threading2(int thread_n) {
    sum_si = 0.0;
    finished_threads2 = 0;
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    object_si.assign(n, 0.0);
    // Read by every worker; nothing writes the membership during the phase.
    const memberships m = memberships_of(cluster, K, nrow);

    std::vector<int> index_pool(n);
    for (size_t i = 0; i < n; ++i) index_pool[i] = static_cast<int>(i);
    // All slices exist before the first thread starts, so none of them moves
    // while a worker reads it.
    std::vector<std::vector<int>> gindexs = cut_slices(index_pool, thread_n);
    std::vector<std::thread> threads;
    threads.reserve(gindexs.size());
    for (std::vector<int>& index_sect : gindexs) {
        try {
            threads.emplace_back(silhouette_of_slice, &index_sect, &m, cluster, K, nrow, distance_matrix);
        } catch (const std::system_error&) {
            // No thread to spare: the main thread works the slice itself; the
            // values and the progress lines come out the same.
            silhouette_of_slice(&index_sect, &m, cluster, K, nrow, distance_matrix);
        }
    }
    for (std::thread& t : threads) t.join();

    sum_si = 0.0;
    for (const double s : object_si) sum_si += s;
    return sum_si / static_cast<double>(nrow);
}
