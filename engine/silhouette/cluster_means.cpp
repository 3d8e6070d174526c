// An object's mean distances to clusters, one scan of the whole membership
// per cluster: asw_ai, which the straightforward silhouette worker cal_asw is
// built on, and asw_bi, which no run calls.
#include <vector>

#include "kmeans.h"
#include "silhouette.h"

// Returns the smallest, over every cluster other than ki, of the mean distance from ri to that
// cluster's members, or -1 when there is no other cluster (K of 1, or 0). Unlike asw_ai it does
// not skip ri itself.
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
        // A cluster with no members has sum 0 and count 0, so the guard yields mean 0 instead of
        // dividing 0 by 0.
        const double mean = sum == 0.0 ? 0.0 : sum / static_cast<double>(count);
        if (!found || mean < best) {
            best = mean;
            found = true;
        }
    }
    return best;
}

// The mean over the members of ki other than ri; for example, members at distances 2 and 4 give 3.
// When ri is alone in ki, sum and count stay 0 and the result is 0.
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

void cal_asw(const std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
             double** distance_matrix) {
    for (const int ri : *index_sect) {
        const int ki = which_k(ri, cluster, K);
        // asw_ai serves as mean_to for every cluster, so b also leaves ri out of any other cluster
        // it belongs to.
        const double s = silhouette_value(
            ki, K, [&](int k) { return asw_ai(ri, k, data, cluster, nrow, distance_matrix); });
        // The value, the sum and the progress line are all recorded under thread_lock2, so workers
        // on different slices may call this concurrently.
        finish_object(ri, ki, s, nrow);
    }
}

silhouette_worker cal_asw_worker(double** cluster, int K, int nrow, double** distance_matrix) {
    // data goes as nullptr because asw_ai never reads it. The capture is by value, so the worker
    // keeps only the pointers and counts.
    return [=](const std::vector<int>* index_sect) { cal_asw(index_sect, nullptr, cluster, K, nrow, distance_matrix); };
}
