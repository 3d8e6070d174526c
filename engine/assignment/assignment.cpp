// Assignment of the objects to medoids, as the seeding and the swap passes
// use it: the membership, an object's cluster, each object's distance to the
// medoid of its cluster, and the cost of the candidate medoids. Every
// distance is read from the distance matrix.
#include <cstddef>
#include <vector>

#include "counts.h"
#include "kmeans.h"

void kmeans::assign_class(int* center) {
    const size_t n = count_of(nrow), nk = count_of(K);
    if (nk == 0) return;  // no medoid to assign to
    std::vector<size_t> nearest;
    for (size_t r = 0; r < n; ++r) {
        for (size_t k = 0; k < nk; ++k) cluster[r][k] = 0.0;
        // A NaN at the first medoid keeps min_dist NaN: nothing compares below
        // or equal to it, and the object ends in no cluster.
        double min_dist = distance_matrix[r][center[0]];
        for (size_t k = 1; k < nk; ++k)
            if (distance_matrix[r][center[k]] < min_dist) min_dist = distance_matrix[r][center[k]];
        nearest.clear();
        for (size_t k = 0; k < nk; ++k)
            if (distance_matrix[r][center[k]] == min_dist) nearest.push_back(k);
        if (nearest.empty()) continue;
        const double weight = 1.0 / static_cast<double>(nearest.size());
        for (size_t k : nearest) cluster[r][k] = weight;
    }
}

int which_k(int ri, double** cluster, int K) {
    for (int k = 0; k < K; ++k)
        if (cluster[ri][k] > 0) return k;
    return -1;
}

// The seeding's form: into the member max_distance; an object in no cluster
// keeps its entry.
void kmeans::cal_max_distance() {
    for (int r = 0; r < nrow; ++r) {
        for (int k = 0; k < K; ++k) {
            if (cluster[r][k] > 0) {
                max_distance[r] = distance_matrix[r][center[k]];
                break;
            }
        }
    }
}

// The swap pass's form: into the given vector; 0 for an object in no cluster.
void kmeans::cal_max_distance(std::vector<double>& max_distance) {
    max_distance.clear();
    for (int r = 0; r < nrow; ++r) {
        const int k = which_k(r, cluster, K);
        max_distance.push_back(k < 0 ? 0.0 : distance_matrix[r][center[k]]);
    }
}

double kmeans::sum_cost() {
    double cost = 0.0;
    for (size_t k = 0; k < count_of(K); ++k)
        for (size_t r = 0; r < count_of(nrow); ++r)
            if (cluster[r][k] != 0) cost += distance_matrix[r][center_cdt[k]];
    return cost;
}
