// The swap stage's operations that no run calls: the per-cluster medoid
// update into the candidates, the exchange of the two medoid arrays, their
// comparison and the mean squared distance between them.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"
#include "kmeans.h"

// For each cluster, puts into center_cdt the member with the smallest sum of distances to the
// other members; center itself is left unchanged. The strict < keeps the lowest object number on
// ties; for example, members 3, 5 and 9 with sums 7, 4 and 6 give 5.
void kmeans::updata_center() {
    for (int k = 0; k < K; ++k) {
        std::vector<int> cls_members;
        for (int r = 0; r < nrow; ++r)
            if (cluster[r][k] > 0) cls_members.push_back(r);
        int max_i = -1;
        double max_sum = 0.0;
        for (int ri : cls_members) {
            double dist_sum = 0.0;
            for (int rj : cls_members)
                if (rj != ri) dist_sum += distance_matrix[ri][rj];
            if (max_i == -1 || dist_sum < max_sum) {
                max_i = ri;
                max_sum = dist_sum;
            }
        }
        // An empty cluster leaves max_i at -1 and ends the run through fatal.
        if (max_i == -1)
            fatal("bad max_i: " + std::to_string(max_i) + ", k:" + std::to_string(k) +
                  ", ci: " + std::to_string(center[k]));
        std::cout << "max_sum: " << max_sum << ", max_i: " << max_i << ", old_i: " << center[k] << std::endl;
        center_cdt[k] = max_i;
    }
    std::cout << std::endl;
}

// After the exchange, the candidates are the current medoids and center_cdt holds the previous
// ones.
void kmeans::swap_center() { std::swap(center, center_cdt); }

// True only when each of the first K medoids equals its candidate; it is also true when K is 0.
bool kmeans::converged() {
    for (int k = 0; k < K; ++k)
        if (center[k] != center_cdt[k]) return false;
    return true;
}

double kmeans::compute_rssk() {
    double rssk = 0.0;
    for (int k = 0; k < K; ++k) {
        const double tmp_dist = distance_matrix[center[k]][center_cdt[k]];
        std::cout << "rssk, ct: " << center[k] << ", ct_cdt: " << center_cdt[k] << ", dist: " << tmp_dist
                  << std::endl;
        // Each squared shift is divided by K, so the result is their mean; for example, shifts of
        // 1 and 3 with K of 2 give (1 + 9) / 2 = 5.
        rssk += tmp_dist * tmp_dist / K;
    }
    return rssk;
}
