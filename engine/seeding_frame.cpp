// The loop that every seeding method shares, each object's distance to its
// current center, the two selectors of the random seedings, and seeding
// methods 1 (squared-distance sampling) and 2 (random start, density-weighted).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <random>
#include <vector>

#include "fatal.h"
#include "first_best.h"
#include "kmeans.h"
#include "stats.h"

// Runs after the method has stored its first center and set K to 1; K then
// counts the centers chosen so far, so that assign_class and cal_max_distance
// see those alone, and ends equal to max_k.
void kmeans::seeding_frame(int method, int max_k, std::vector<int>& seled_is) {
    double dens1 = 0.0;
    const bool announce_before_check = method == ini_density_pca || method == ini_random_density;
    for (int k = 1; k < max_k; ++k) {
        assign_class(center);
        cal_max_distance();
        if (method == ini_capture_kde || method == ini_capture_distance) cal_center_obj3();

        int c;
        switch (method) {
            case ini_density_pca:
            case ini_random_density: c = select_max_obj(seled_is); break;
            case ini_random_dsquared: c = select_max_obj(); break;
            case ini_distance_kde: c = select_max_obj_kde(); break;
            case ini_capture_kde: c = select_max_obj_kde2(dens1); break;
            default: c = select_max_obj_dd(dens1); break;
        }
        const bool in_range = c >= 0 && c < nrow;

        // Methods 0 and 2 announce their choice before the range check; a
        // choice out of range has no object to show, so it gets no line.
        if (announce_before_check && in_range)
            std::cout << "selcted centers: " << c << ", density: " << density[c] << ", distance: " << max_distance[c]
                      << std::endl;
        if (!in_range) fatal("error in add centers.");

        center[k] = c;
        center_cdt[k] = c;
        seled_is.push_back(c);
        K = K + 1;

        if (method == ini_random_dsquared || method == ini_distance_kde)
            std::cout << "selcted centers: " << c << ", distance: " << max_distance[c] << std::endl;
        else if (method == ini_capture_kde || method == ini_capture_distance)
            std::cout << "selcted centers: " << c << ", dens: " << dens1 << std::endl;
    }
}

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

int kmeans::select_max_obj(std::vector<int>& seled_is) {
    const double max_dist = vec_max(max_distance, nrow);
    for (int r = 0; r < nrow; ++r)
        max_distance[r] = max_dist == 0.0 ? 0.0 : std::pow(max_distance[r] / max_dist, alpha);

    double best = 0.0;
    return first_best(
        nrow, [&](int r) { return std::find(seled_is.begin(), seled_is.end(), r) == seled_is.end(); },
        [&](int r) { return max_distance[r] * density[r]; }, best);
}

int kmeans::select_max_obj() {
    double sum_sq = 0.0;
    for (int r = 0; r < nrow; ++r) sum_sq += max_distance[r] * max_distance[r];

    const double u = sander->rdm_double();
    double running = 0.0;
    for (int r = 0; r < nrow; ++r) {
        const double share = sum_sq == 0.0 ? 1.0 / nrow : max_distance[r] * max_distance[r] / sum_sq;
        running += share;
        if (running > u) return r;
    }
    return -1;
}

void kmeans::add_center_1() {
    const int max_k = K;
    if (max_k < 1) return;

    // Made afresh at every call, so the first center depends on nrow alone.
    std::mt19937 generator1(123456);
    std::uniform_int_distribution<int> puir_distribution1(0, nrow - 1);
    const int c0 = puir_distribution1(generator1);

    center[0] = c0;
    center_cdt[0] = c0;
    std::vector<int> seled_is{c0};
    K = 1;
    std::cout << "selcted centers: " << c0 << ", distance: " << max_distance[c0] << std::endl;

    seeding_frame(ini_random_dsquared, max_k, seled_is);
}

void kmeans::add_center_2() {
    const int max_k = K;
    if (max_k < 1) return;

    // The one seed that is not fixed: the clock in whole seconds, low 32 bits.
    std::mt19937 generator1(static_cast<std::uint32_t>(std::time(nullptr)));
    std::uniform_int_distribution<int> puir_distribution1(0, nrow - 1);
    const int c0 = puir_distribution1(generator1);
    std::cout << "selcted centers: " << c0 << ", distance: " << max_distance[c0] << std::endl;

    center[0] = c0;
    center_cdt[0] = c0;
    std::vector<int> seled_is{c0};
    K = 1;

    // This method estimates no densities: every object weighs the same, so its
    // further centers go by scaled distance alone.
    for (int r = 0; r < nrow; ++r) density[r] = 1.0;

    seeding_frame(ini_random_density, max_k, seled_is);
}
