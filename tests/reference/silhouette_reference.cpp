/*
 * Computes silhouette values the plain way: for each object, one scan of the whole membership per
 * cluster.
 */
#include "silhouette_reference.h"

#include "kmeans.h"

double asw_ai(int ri, int ki, double** /*data*/, double** cluster, int nrow, double** distance_matrix) {
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < nrow; ++i) {
        // Membership is read as a positive entry; a NaN entry fails the test and is skipped.
        if (i == ri || !(cluster[i][ki] > 0)) continue;
        sum += distance_matrix[ri][i];
        ++count;
    }
    // A zero sum gives 0, which also covers an empty cluster, where the count is 0.
    return sum == 0.0 ? 0.0 : sum / static_cast<double>(count);
}

void cal_asw(std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
             double** distance_matrix) {
    for (const int ri : *index_sect) {
        const int ki = which_k(ri, cluster, K);
        const double s = silhouette_value(
            ki, K, [&](int k) { return asw_ai(ri, k, data, cluster, nrow, distance_matrix); });
        finish_object(ri, ki, s, nrow);
    }
}

silhouette_worker cal_asw_worker(double** cluster, int K, int nrow, double** distance_matrix) {
    // Passes null data, which asw_ai never reads.
    return [=](std::vector<int>* index_sect) { cal_asw(index_sect, nullptr, cluster, K, nrow, distance_matrix); };
}
