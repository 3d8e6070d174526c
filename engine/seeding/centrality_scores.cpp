// Centrality scores beside the six seeding methods, and the selectors that
// pick an object by a score; no run calls them. They work on the object's own
// arrays.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "counts.h"
#include "first_best.h"
#include "kmeans.h"
#include "stats.h"

namespace {

// Turns raw values, small meaning central, into scores: 1 - value / sum of the
// finite values, then divided by the largest finite score, so that the
// smallest raw value scores 1 (every score 0 when that largest score is 0).
void raw_to_scores(double* center_obj, int nrow) {
    const double s = vec_sum(center_obj, nrow);
    for (int i = 0; i < nrow; ++i) center_obj[i] = 1.0 - center_obj[i] / s;
    const double mx = vec_max(center_obj, nrow);
    for (int i = 0; i < nrow; ++i) center_obj[i] = mx == 0.0 ? 0.0 : center_obj[i] / mx;
}

}  // namespace

void kmeans::cal_center_obj() {
    for (int i = 0; i < nrow; ++i) {
        double sum = 0.0;
        for (int j = 0; j < nrow; ++j)
            if (j != i) sum += distance_matrix[i][j];
        center_obj[i] = sum / static_cast<double>(nrow - 1);
    }
    raw_to_scores(center_obj, nrow);
}

void kmeans::cal_center_obj2() {
    const double max_dist1 = vec_max(max_distance, nrow);
    for (int i = 0; i < nrow; ++i) {
        // The objects that i would take from their current medoid: strictly
        // nearer to i (a NaN distance never compares below).
        double sum = 0.0;
        int children_n = 0;
        for (int j = 0; j < nrow; ++j) {
            if (j == i || !(distance_matrix[i][j] < max_distance[j])) continue;
            sum += distance_matrix[i][j];
            ++children_n;
        }
        center_obj[i] = children_n > 0 ? sum / static_cast<double>(children_n) : max_dist1;
    }
    raw_to_scores(center_obj, nrow);
}

int kmeans::select_dens_obj_1pca() {
    // Without a component column (K below 1) there is no score to read either.
    if (nrow < 1 || K < 1) return -1;
    std::vector<double> first_pc(count_of(nrow));
    std::vector<double> dens(count_of(nrow));
    for (int i = 0; i < nrow; ++i) first_pc[static_cast<size_t>(i)] = component[i][0];
    cal_pdf(first_pc.data(), nrow, dens.data(), sparse_matrix);
    double best_dens = 0.0;
    return first_best(nrow, every_object, [&](int i) { return dens[static_cast<size_t>(i)]; }, best_dens);
}

int kmeans::select_max_obj2(std::vector<int>& seled_is) {
    double best_distance = 0.0;
    return first_best(
        nrow, [&](int i) { return std::find(seled_is.begin(), seled_is.end(), i) == seled_is.end(); },
        [&](int i) { return max_distance[i]; }, best_distance);
}

int kmeans::select_max_obj_dd2(double& dens1) {
    dens1 = -1.0;
    return first_best(nrow, every_object, [&](int i) { return center_obj[i]; }, dens1);
}

int kmeans::select_max_obj_kde3(double& dens1) {
    // With no object cal_pdf ends the run ("x_n < 1") before writing anything.
    std::vector<double> dens(count_of(nrow));
    cal_pdf(max_distance, nrow, dens.data(), sparse_matrix);
    return first_best(nrow, every_object, [&](int i) { return dens[static_cast<size_t>(i)]; }, dens1);
}

