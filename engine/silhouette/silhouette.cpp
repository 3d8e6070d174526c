// The average silhouette width of the final clustering, one worker thread per
// slice of objects in natural order. Each object's means to all clusters come
// from one pass along its row, with every object's clusters listed once per
// phase; the straightforward form, which the tests hold it to, scans the
// whole membership once per cluster instead.
#include "silhouette.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <numeric>
#include <vector>

#include "counts.h"
#include "kmeans.h"
#include "progress.h"
#include "sliced_run.h"

std::mutex thread_lock2;
int finished_threads2 = 0;
double sum_si = 0.0;

namespace {

// Every object's silhouette value, at its object number, and the objects in no
// cluster. The workers finish in no fixed order, so the phase sums the values
// and writes a "wrong1" line per marked object in ascending object order once
// all have been joined; the width and the log are then the same on every run.
// Guarded by thread_lock2.
std::vector<double> object_si;
std::vector<char> in_no_cluster;

}  // namespace

// One locked step, so that the counts appear as 1, 2, ..., nrow.
void finish_object(int ri, int ki, double s, int nrow) {
    std::lock_guard<std::mutex> guard(thread_lock2);
    if (object_si.size() < count_of(nrow)) {
        object_si.resize(count_of(nrow), 0.0);
        in_no_cluster.resize(count_of(nrow), 0);
    }
    object_si[static_cast<size_t>(ri)] = s;
    if (ki < 0) in_no_cluster[static_cast<size_t>(ri)] = 1;
    sum_si += s;
    progress_line(guard, finished_threads2, nrow);
}

namespace {

// Every object's clusters (weight above 0). One pass along an object's row,
// adding each distance to the sum of every cluster of the object at the other
// end, adds to each cluster's sum the same distances in the same order as a
// scan of the whole membership. Most objects have one cluster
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
    // The mean distance of object ri to the other members of cluster k, from
    // the sums of its row.
    auto mean_to = [&](int ri, int k) {
        const size_t kk = static_cast<size_t>(k);
        const int count = m->size[kk] - (cluster[ri][k] > 0 ? 1 : 0);
        return sum[kk] == 0.0 ? 0.0 : sum[kk] / static_cast<double>(count);
    };
    for (const int ri : *index_sect) {
        const int ki = which_k(ri, cluster, K);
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
        }
        finish_object(ri, ki, silhouette_value(ki, K, [&](int k) { return mean_to(ri, k); }), nrow);
    }
}

}  // namespace

silhouette_worker row_pass_worker(double** cluster, int K, int nrow, double** distance_matrix) {
    // Read by every worker; nothing writes the membership during the phase.
    return [m = memberships_of(cluster, K, nrow), cluster, K, nrow,
            distance_matrix](const std::vector<int>* index_sect) {
        silhouette_of_slice(index_sect, &m, cluster, K, nrow, distance_matrix);
    };
}

std::vector<double> silhouette_values(int nrow, int thread_n, const silhouette_worker& worker) {
    sum_si = 0.0;
    finished_threads2 = 0;
    const size_t n = count_of(nrow);
    object_si.assign(n, 0.0);
    in_no_cluster.assign(n, 0);

    std::vector<int> index_pool(n);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    run_sliced(index_pool, thread_n, [&](const std::vector<int>& slice) { worker(&slice); });

    for (size_t i = 0; i < n; ++i)
        if (in_no_cluster[i]) std::cout << "wrong1" << std::endl;
    return object_si;
}

double kmeans::performe_threading2(int thread_n) {
    const std::vector<double> values =
        silhouette_values(nrow, thread_n, row_pass_worker(cluster, K, nrow, distance_matrix));
    sum_si = 0.0;
    for (const double s : values) sum_si += s;
    return sum_si / static_cast<double>(nrow);
}
