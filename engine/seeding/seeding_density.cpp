// Seeding methods 0 and 2, which share a selector: the further centers weigh
// scaled distance by a density. Method 0 takes the density of the objects in
// the space of their leading principal components and starts from the densest
// object; method 2 starts from a random object and weighs every object the
// same.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "counts.h"
#include "first_best.h"
#include "kmeans.h"
#include "stats.h"

void kmeans::add_center_0() {
    run_pca();
    std::cout << "estimate density..." << std::endl;
    compute_density_best(density, component, ctribute, nrow, component_n, sparse_matrix);
    seeding_frame(ini_density_pca);
}

// Method 0's selector after a random first center, every object weighing the
// same (the rule of the seeding frame).
void kmeans::add_center_2() { seeding_frame(ini_random_density); }

// The selector of methods 0 and 2.
int kmeans::select_max_obj(std::vector<int>& seled_is) {
    const double max_dist = vec_max(max_distance, nrow);
    for (int r = 0; r < nrow; ++r)
        max_distance[r] = max_dist == 0.0 ? 0.0 : std::pow(max_distance[r] / max_dist, alpha);

    double best = 0.0;
    return first_best(
        nrow, [&](int r) { return std::find(seled_is.begin(), seled_is.end(), r) == seled_is.end(); },
        [&](int r) { return max_distance[r] * density[r]; }, best);
}

// An object's density is the largest, over the components, of the component's
// share of the variance times the object's density along it, scaled so that
// the densest object has 1. sparse_matrix is not read.
void compute_density_best(double* density, double** component, double* ctribute, int nrow, int k,
                          bool /*sparse_matrix*/) {
    const double sum_ctribute = vec_sum(ctribute, k);
    for (int c = 0; c < k; ++c) {
        std::cout << "ctribute:" << ctribute[c] << std::endl;
        // With a sum of 0 the share is not a number, and a product with it never
        // exceeds a density, so every density then stays 0.
        ctribute[c] = ctribute[c] / sum_ctribute;
    }

    for (int r = 0; r < nrow; ++r) density[r] = 0;

    std::vector<double> scores(count_of(nrow));
    std::vector<double> weights(count_of(nrow));
    for (int c = 0; c < k; ++c) {
        for (int r = 0; r < nrow; ++r) scores[static_cast<size_t>(r)] = component[r][c];
        kernel_df(scores.data(), nrow, weights.data());
        for (int r = 0; r < nrow; ++r) {
            const double product = ctribute[c] * weights[static_cast<size_t>(r)];
            if (product > density[r]) density[r] = product;
        }
    }

    const double max_density = vec_max(density, nrow);
    if (max_density > 0)
        for (int r = 0; r < nrow; ++r) density[r] = density[r] / max_density;
}

int kmeans::select_dens_obj() {
    double max_d2 = 0.0;
    return first_best(nrow, every_object, [&](int r) { return density[r]; }, max_d2);
}
