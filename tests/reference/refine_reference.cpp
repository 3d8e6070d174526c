#include "refine_reference.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <numeric>
#include <vector>

bool reference_updata_center2(kmeans_probe& km) {
    std::vector<double> min_distance;
    km.cal_max_distance(min_distance);
    std::vector<int> index_pool(km.nrow > 0 ? static_cast<size_t>(km.nrow) : 0);
    std::iota(index_pool.begin(), index_pool.end(), 0);
    // Stable, so that objects at equal distance are tried in ascending number.
    std::stable_sort(index_pool.begin(), index_pool.end(), [&](int a, int b) {
        return min_distance[static_cast<size_t>(a)] < min_distance[static_cast<size_t>(b)];
    });

    double cost = km.sum_cost();
    std::cout << "cost: " << cost << std::endl;
    bool converged = true;
    for (int ri : index_pool) {
        // The membership read here is the one the previous trial left, also
        // when that trial was rejected.
        const int ki = which_k(ri, km.cluster, km.K);
        if (ki < 0) continue;  // in no cluster (NaN distances): no position to try
        km.center_cdt[ki] = ri;
        km.assign_class(km.center_cdt);
        const double cost_cdt = km.sum_cost();
        if (cost > cost_cdt) {
            km.center[ki] = ri;
            cost = cost_cdt;
            std::cout << "cost: " << cost << std::endl;
            converged = false;
        } else {
            km.center_cdt[ki] = km.center[ki];
        }
    }
    return converged;
}
