// The silhouette's operation that no run calls: the smallest mean distance of
// an object to the members of another cluster.
#include "kmeans.h"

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
