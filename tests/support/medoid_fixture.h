/*
 * Builds a kmeans_probe over a given distance matrix, with K equal to the number of medoids and
 * both center and center_cdt filled with them. The accessors return one object's weights, the
 * centers and the candidates as vectors for comparison.
 */
#pragma once
#include <vector>

#include "probe.h"

// An object over a hand-made matrix with the given medoids, in center and center_cdt.
struct medoid_fixture {
    kmeans_probe km;
    medoid_fixture(const std::vector<std::vector<double>>& m, const std::vector<int>& medoids, int k_alloc = 0)
        : km(static_cast<int>(m.size()), 1, k_alloc > 0 ? k_alloc : static_cast<int>(medoids.size())) {
        km.set_matrix(m);
        km.K = static_cast<int>(medoids.size());
        for (size_t k = 0; k < medoids.size(); ++k) km.center[k] = km.center_cdt[k] = medoids[k];
    }
    std::vector<double> weights(int r) const {
        // Only the first K weights of row r are copied, so slots allocated beyond K are left out.
        return std::vector<double>(km.cluster[r], km.cluster[r] + km.K);
    }
    std::vector<int> centers() const { return std::vector<int>(km.center, km.center + km.K); }
    std::vector<int> candidates() const { return std::vector<int>(km.center_cdt, km.center_cdt + km.K); }
};

