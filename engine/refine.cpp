// Assignment of the objects to medoids, and the greedy medoid-swap passes.
// Every distance is read from the distance matrix.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "counts.h"
#include "fatal.h"
#include "kmeans.h"
#include "memory_plan.h"
#include "swap_bookkeeping.h"
#include "thread_runner.h"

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

// One pass over the upper triangle in tiles, each beside its mirror tile so
// that the mirror cells come from cache. Bands of tile rows go to threads in
// the order first, last, second, second last, .., so that contiguous runs of
// them hold about as many tiles each.
kmeans::matrix_traits kmeans::check_matrix() const {
    constexpr size_t tile = 64;
    const size_t n = count_of(nrow);
    const int bands = static_cast<int>((n + tile - 1) / tile);
    std::vector<char> nan(static_cast<size_t>(bands), 0), mirrored(static_cast<size_t>(bands), 1);
    auto check_bands = [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            const size_t b = static_cast<size_t>(k % 2 == 0 ? k / 2 : bands - 1 - k / 2);
            const size_t i0 = b * tile, i1 = std::min(n, i0 + tile);
            bool band_nan = false, band_mirrored = true;
            for (size_t j0 = i0; j0 < n; j0 += tile) {
                const size_t j1 = std::min(n, j0 + tile);
                for (size_t i = i0; i < i1; ++i)
                    for (size_t j = j0; j < j1; ++j) {
                        const double a = distance_matrix[i][j], m = distance_matrix[j][i];
                        band_nan |= std::isnan(a) || std::isnan(m);
                        band_mirrored &= std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(m);
                    }
            }
            nan[b] = band_nan;
            mirrored[b] = band_mirrored;
        }
    };
    spread_rows(bands, thread_n, check_bands, 4);  // a thread takes at least four bands
    matrix_traits t;
    t.checked = true;
    for (int b = 0; b < bands; ++b) {
        t.nan = t.nan || nan[static_cast<size_t>(b)];
        t.symmetric = t.symmetric && mirrored[static_cast<size_t>(b)];
    }
    return t;
}

namespace {

// A swap pass spreads its trials over workers of at least this many objects.
constexpr int swap_rows_per_worker = 256;

// A trial of a swap window: object ri at position ki, and its cost.
struct window_trial {
    int ri, ki;
    double cost;
};

// The trials of one swap pass, each in O(nrow): the bookkeeping of the
// accepted medoids gives every object's membership under a trial. Decisions,
// cost lines and the membership left behind are those of a full reassignment
// per trial. The matrix must hold no NaN, and center_cdt must equal center.
//
// A trial's cost depends only on the accepted medoids, and its position
// follows from the previous trial alone as long as that one was rejected. So
// the trials go in windows: the positions of the next trials are chained on
// the calling thread as if each were rejected, their costs computed on the
// workers, and the window read in order. The first accepted trial is accepted
// as one at a time would be, and what follows it is costed again in the next
// window, from the new medoids. A window starts small after an acceptance and
// doubles while none comes.
}  // namespace

// The bookkeeping; per worker its scratch and a gathered column; the order of
// the trials and the distances to the medoids.
long double swap_pass_bytes(size_t n, size_t k) {
    const long double workers = static_cast<long double>(
        helper_workers(static_cast<int>(std::min<size_t>(n, INT_MAX)), worker_count, swap_rows_per_worker));
    return swap_bookkeeping::bytes(n, k) +
           workers * (swap_bookkeeping::scratch_bytes(n, k) + 8.0L * static_cast<long double>(n)) +
           static_cast<long double>(n) * (4.0L + 8.0L);
}

namespace {

bool fast_trials(double** distance_matrix, bool symmetric, int nrow, int K, int thread_n, int* center,
                 int* center_cdt, double** cluster, const std::vector<int>& index_pool, double cost) {
    swap_bookkeeping book(distance_matrix, nrow, K, center);
    const int workers = helper_workers(nrow, thread_n, swap_rows_per_worker);
    // A window gives each worker at least narrowest / workers trials, so that
    // starting the threads costs little beside the trials; it grows to eight
    // times that while no trial is accepted. One worker: nothing to gain from
    // costing ahead.
    const size_t narrowest = workers > 1 ? 32 * count_of(workers) : 1, widest = 8 * narrowest;
    std::vector<swap_bookkeeping::scratch> scratch(count_of(workers));
    // The column of a trial's object: its own row when the matrix is
    // symmetric, else gathered, into a buffer per worker.
    std::vector<std::vector<double>> columns(symmetric ? 0 : count_of(workers), std::vector<double>(count_of(nrow)));
    auto column_of = [&](int ri, size_t worker) -> const double* {
        if (symmetric) return distance_matrix[ri];
        std::vector<double>& column = columns[worker];
        for (size_t r = 0; r < column.size(); ++r) column[r] = distance_matrix[r][ri];
        return column.data();
    };
    // x[r] of the trial of object ri, without the whole column.
    auto distance_to = [&](int ri, int r) { return symmetric ? distance_matrix[ri][r] : distance_matrix[r][ri]; };

    // Which membership the next trial reads: the one the pass was entered
    // with, until a trial has run; then that of the last trial, accepted
    // (the bookkeeping's own medoids, -1) or not (its position).
    bool entry = true;
    int last_ki = -1, last_ri = -1;
    bool converged = true;
    size_t next = 0;  // the first trial of index_pool not yet decided
    size_t width = narrowest;
    std::vector<window_trial> window;
    std::vector<size_t> after;  // per trial of the window, where the pool resumes after it
    while (next < index_pool.size()) {
        // The positions, as if every trial of the window were rejected.
        window.clear();
        after.clear();
        int chain_ki = last_ki, chain_ri = last_ri;
        size_t at = next;
        while (at < index_pool.size() && window.size() < width) {
            const int ri = index_pool[at++];
            const int ki = entry && window.empty() ? which_k(ri, cluster, K)
                                                   : book.trial_cluster(ri, chain_ki, distance_to(chain_ri, ri));
            if (ki < 0) continue;  // in no cluster: no position to try
            window.push_back({ri, ki, 0.0});
            after.push_back(at);
            chain_ki = ki;
            chain_ri = ri;
        }
        if (window.empty()) break;
        const size_t parts = std::min(count_of(workers), window.size());
        auto cost_part = [&](size_t part) {
            for (size_t j = part; j < window.size(); j += parts)
                window[j].cost = book.trial_cost(window[j].ki, column_of(window[j].ri, part), scratch[part]);
        };
        if (parts <= 1)
            cost_part(0);
        else
            run_parts(parts, cost_part);

        entry = false;
        next = after.back();
        width = std::min(widest, 2 * width);
        last_ki = window.back().ki;
        last_ri = window.back().ri;
        for (size_t j = 0; j < window.size(); ++j) {
            const window_trial& t = window[j];
            if (cost > t.cost) {
                center[t.ki] = center_cdt[t.ki] = t.ri;
                cost = t.cost;
                std::cout << "cost: " << cost << std::endl;
                converged = false;
                book.accept(t.ki, column_of(t.ri, 0), center);
                last_ki = -1;
                last_ri = t.ri;
                next = after[j];
                width = narrowest;
                break;
            }
        }
    }
    if (!entry) book.write_membership(last_ki, column_of(last_ri, 0), cluster);
    return converged;
}

}  // namespace

bool kmeans::updata_center2() {
    // The trials in O(nrow) need the accepted medoids as candidates and a
    // matrix without NaN.
    if (K < 1 || !std::equal(center, center + K, center_cdt)) return reassigning_swap_pass();
    const matrix_traits traits = swap_matrix.checked ? swap_matrix : check_matrix();
    if (traits.nan) return reassigning_swap_pass();
    std::vector<int> index_pool;
    const double cost = open_swap_pass(index_pool);
    return fast_trials(distance_matrix, traits.symmetric, nrow, K, thread_n, center, center_cdt, cluster, index_pool,
                       cost);
}

double kmeans::open_swap_pass(std::vector<int>& index_pool) {
    std::vector<double> min_distance;
    cal_max_distance(min_distance);
    index_pool.resize(count_of(nrow));
    std::iota(index_pool.begin(), index_pool.end(), 0);
    // Stable, so that objects at equal distance are tried in ascending number.
    std::stable_sort(index_pool.begin(), index_pool.end(), [&](int a, int b) {
        return min_distance[static_cast<size_t>(a)] < min_distance[static_cast<size_t>(b)];
    });
    const double cost = sum_cost();
    std::cout << "cost: " << cost << std::endl;
    return cost;
}

bool kmeans::reassigning_swap_pass() {
    std::vector<int> index_pool;
    double cost = open_swap_pass(index_pool);
    bool converged = true;
    for (int ri : index_pool) {
        // The membership read here is the one the previous trial left, also
        // when that trial was rejected.
        const int ki = which_k(ri, cluster, K);
        if (ki < 0) continue;  // in no cluster (NaN distances): no position to try
        center_cdt[ki] = ri;
        assign_class(center_cdt);
        const double cost_cdt = sum_cost();
        if (cost > cost_cdt) {
            center[ki] = ri;
            cost = cost_cdt;
            std::cout << "cost: " << cost << std::endl;
            converged = false;
        } else {
            center_cdt[ki] = center[ki];
        }
    }
    return converged;
}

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
        if (max_i == -1)
            fatal("bad max_i: " + std::to_string(max_i) + ", k:" + std::to_string(k) +
                  ", ci: " + std::to_string(center[k]));
        std::cout << "max_sum: " << max_sum << ", max_i: " << max_i << ", old_i: " << center[k] << std::endl;
        center_cdt[k] = max_i;
    }
    std::cout << std::endl;
}

void kmeans::swap_center() { std::swap(center, center_cdt); }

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
        rssk += tmp_dist * tmp_dist / K;
    }
    return rssk;
}
