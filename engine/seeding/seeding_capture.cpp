// Seeding methods 3 to 5: a center is the object with the best product of its
// distance share and the density of that share (method 3), of its capture share
// and a weighted density of its distance (method 4), or of its capture share
// and its distance share (method 5). None of the selectors skips a center
// already chosen.
#include "seeding_capture.h"

#include <functional>
#include <iostream>
#include <vector>

#include "counts.h"
#include "first_best.h"
#include "kmeans.h"
#include "stats.h"
#include "thread_runner.h"

namespace {

// A selector's choice among the scores: the first best wins.
int best_of(const std::vector<double>& score) {
    double best = 0.0;
    return first_best(static_cast<int>(score.size()), every_object,
                      [&](int i) { return score[static_cast<size_t>(i)]; }, best);
}

// The lowest-numbered object of smallest cost.
int least_cost(const double* cost, int nrow) {
    double least = 0.0;
    return first_best(nrow, every_object, [&](int i) { return cost[i]; }, least, std::less<>());
}

// The summed distances of the objects begin .. end-1 to every other object,
// each row in ascending order.
void row_costs(double** distance_matrix, int nrow, int begin, int end, double* cost) {
    for (int i = begin; i < end; ++i) {
        const double* row = distance_matrix[i];
        double sum = 0.0;
        for (int j = 0; j < nrow; ++j)
            if (j != i) sum += row[j];
        cost[i] = sum;
    }
}

// The capture shares of the objects begin .. end-1.
void capture_shares(double** distance_matrix, const double* max_distance, int nrow, int begin, int end,
                    double* center_obj) {
    for (int i = begin; i < end; ++i) {
        const double* row = distance_matrix[i];
        // Two plain runs around the diagonal, so that the comparisons vectorise.
        int captured = 0;
        for (int j = 0; j < i; ++j) captured += row[j] < max_distance[j] ? 1 : 0;
        for (int j = i + 1; j < nrow; ++j) captured += row[j] < max_distance[j] ? 1 : 0;
        center_obj[i] = static_cast<double>(captured) / static_cast<double>(nrow);
    }
}

}  // namespace

void window_densities(const window_estimate& estimate, int nrow, int thread_n, double* out) {
    if (!estimate.costly()) {
        estimate.densities(0, nrow, out);
        return;
    }
    spread_rows(nrow, thread_n, [&](int begin, int end) { estimate.densities(begin, end, out); });
}

// Both read the whole matrix, each row's result its own: the rows are spread
// over threads, which changes nothing but the time.
int kmeans::select_obj_cost() {
    if (nrow <= 0) return -1;
    std::vector<double> cost(count_of(nrow));
    spread_rows(nrow, thread_n,
                [&](int begin, int end) { row_costs(distance_matrix, nrow, begin, end, cost.data()); });
    return least_cost(cost.data(), nrow);
}

void kmeans::cal_center_obj3() {
    spread_rows(nrow, thread_n, [&](int begin, int end) {
        capture_shares(distance_matrix, max_distance, nrow, begin, end, center_obj);
    });
}

int kmeans::select_max_obj_kde() {
    const size_t n = count_of(nrow);
    std::vector<double> dens(n), dist(n), dist_adj(n);

    vec_max(max_distance, nrow);  // ends the run when no distance is finite
    const double s = vec_sum(max_distance, nrow);
    for (size_t i = 0; i < n; ++i) dist[i] = s == 0.0 ? 0.5 : max_distance[i] / s;

    // cal_pdf, its densities spread over threads.
    const window_estimate estimate(dist.data(), nullptr, nrow, cal_pdf_bandwidth(dist.data(), nrow, sparse_matrix));
    window_densities(estimate, nrow, thread_n, dens.data());
    vec_max(dens.data(), nrow);  // ends the run when no density is finite
    const double t = vec_sum(dens.data(), nrow);
    for (size_t i = 0; i < n; ++i) dens[i] = t == 0.0 ? 0.5 : dens[i] / t;

    for (size_t i = 0; i < n; ++i) dist_adj[i] = dist[i] * dens[i];
    return best_of(dist_adj);
}

int kmeans::select_max_obj_kde2(double& dens1) {
    const size_t n = count_of(nrow);
    std::vector<double> dens(n), dist_adj(n);

    for (size_t i = 0; i < n; ++i) dist_adj[i] = max_distance[i] * max_distance[i];
    const double s = vec_sum(dist_adj.data(), nrow);
    for (size_t i = 0; i < n; ++i) dist_adj[i] = s == 0.0 ? 1.0 / nrow : dist_adj[i] / s;

    // cal_pdf_wt, its densities spread over threads.
    const window_estimate estimate(max_distance, dist_adj.data(), nrow, default_bandwidth(max_distance, nrow));
    window_densities(estimate, nrow, thread_n, dens.data());

    std::vector<double> score(n);
    for (size_t i = 0; i < n; ++i) score[i] = center_obj[i] * dens[i];
    const int sel = best_of(score);
    dens1 = score[static_cast<size_t>(sel)];
    return sel;
}

int kmeans::select_max_obj_dd(double& dens1) {
    const size_t n = count_of(nrow);
    // With every object at distance 0 (or none finite) there is no share to
    // take: every share is 0, every score 0, and object 0 is chosen.
    const double s = vec_sum(max_distance, nrow);
    for (size_t i = 0; i < n; ++i) max_distance[i] = s == 0.0 ? 0.0 : max_distance[i] / s;

    std::vector<double> score(n);
    for (size_t i = 0; i < n; ++i) score[i] = center_obj[i] * max_distance[i];
    const int sel = best_of(score);
    std::cout << "max_distance: " << max_distance[sel] << ", center_obj: " << center_obj[sel] << std::endl;
    dens1 = score[static_cast<size_t>(sel)];
    return sel;
}

// Methods 3 and 4 make their first choice against the overall medoid, which is
// center 0 only while that choice is made: every object's distance to it.
void kmeans::start_from_overall_medoid() {
    const int r = select_obj_cost();
    center[0] = r;
    center_cdt[0] = r;
    K = 1;
    assign_class(center);
    cal_max_distance();
}

void kmeans::add_center_3() { seeding_frame(ini_distance_kde); }
void kmeans::add_center_4() { seeding_frame(ini_capture_kde); }
void kmeans::add_center_5() { seeding_frame(ini_capture_distance); }
