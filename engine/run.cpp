// One clustering job from filled buffers to final medoids, with its console
// summary.
#include <cmath>
#include <cstddef>
#include <iostream>

#include "kmeans.h"

void kmeans::run_Clustering() {
    std::cout << "estimate distance..." << std::endl;
    compute_distance_matrix(thread_n);

    switch (cini_method) {
        case ini_density_pca: add_center_0(); break;
        case ini_random_dsquared: add_center_1(); break;
        case ini_random_density: add_center_2(); break;
        case ini_distance_kde: add_center_3(); break;
        case ini_capture_kde: add_center_4(); break;
        case ini_capture_distance: add_center_5(); break;
        default: break;  // refused before the engine runs
    }
    for (int k = 0; k < K; ++k) center_cdt[k] = center[k];

    // The passes only read the matrix: what they need to know of it is
    // checked once for all of them.
    if (cycles >= 1) swap_matrix = check_matrix();
    for (int i = 1; i <= cycles; ++i) {
        assign_class(center);
        if (updata_center2()) break;
    }
    swap_matrix = matrix_traits{};
    // However the passes ended, the membership must be that of the final medoids.
    assign_class(center);

    const double tmp_rssd = compute_rssd();
    std::cout << "clustering done, rssd = " << tmp_rssd << std::endl;
    for (int k = 0; k < K; ++k) std::cout << "center: " << center[k] << std::endl;
    for (int r = 0; r < nrow; ++r) std::cout << "cluster: " << r << ", " << which_k(r, cluster, K) << std::endl;

    std::cout << "estimate asw..." << std::endl;
    const double asw = K == 1 ? 0.0 : performe_threading2(thread_n);
    std::cout << "asw = " << asw << std::endl;
}

double kmeans::compute_rssd() {
    double ss_distance = 0.0;
    for (int k = 0; k < K; ++k) {
        for (int r = 0; r < nrow; ++r) {
            // An object outside cluster k adds nothing, even where its distance
            // to that medoid is infinite (0 x inf would make the sum NaN).
            const double w = cluster[r][k];
            if (w == 0.0) continue;
            const double t = w * distance_matrix[r][center[k]];
            ss_distance = ss_distance + t * t / static_cast<double>(nrow);
        }
    }
    return std::sqrt(ss_distance);
}
