// The greedy medoid-swap passes: the fast trials and the straightforward pass
// they fall back to.
// Every distance is read from the distance matrix.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <vector>

#include "counts.h"
#include "kmeans.h"
#include "memory_plan.h"
#include "swap_bookkeeping.h"
#include "thread_runner.h"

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
class kmeans::swap_trials {
public:
    swap_trials(kmeans& km, bool symmetric, const std::vector<int>& index_pool)
        : km_(km),
          symmetric_(symmetric),
          pool_(index_pool),
          book_(km.distance_matrix, km.nrow, km.K, km.center),
          workers_(helper_workers(km.nrow, km.thread_n, swap_rows_per_worker)),
          // A window gives each worker at least narrowest_ / workers_ trials,
          // so that starting the threads costs little beside the trials; it
          // grows to eight times that while no trial is accepted. One worker:
          // nothing to gain from costing ahead.
          narrowest_(workers_ > 1 ? 32 * count_of(workers_) : 1),
          widest_(8 * narrowest_),
          width_(narrowest_),
          scratch_(count_of(workers_)),
          columns_(symmetric ? 0 : count_of(workers_), std::vector<double>(count_of(km.nrow))) {}

    // Every trial of the pool from the cost of the accepted medoids; true
    // when none was accepted. Leaves the membership of the last trial.
    bool run(double cost) {
        bool converged = true;
        while (chain_window()) {
            cost_window();
            if (accept_first(cost)) converged = false;
        }
        if (!entry_) book_.write_membership(last_ki_, column_of(last_ri_, 0), km_.cluster);
        return converged;
    }

private:
    // A trial of a window: object ri at position ki, and its cost.
    struct trial {
        int ri, ki;
        double cost;
    };

    kmeans& km_;
    const bool symmetric_;
    const std::vector<int>& pool_;
    swap_bookkeeping book_;
    const int workers_;
    const size_t narrowest_, widest_;
    size_t width_;
    std::vector<swap_bookkeeping::scratch> scratch_;
    // The column of a trial's object: its own row when the matrix is
    // symmetric, else gathered, into a buffer per worker.
    std::vector<std::vector<double>> columns_;

    // Which membership the next trial reads: the one the pass was entered
    // with, until a trial has run; then that of the last trial, accepted
    // (the bookkeeping's own medoids, -1) or not (its position).
    bool entry_ = true;
    int last_ki_ = -1, last_ri_ = -1;
    size_t next_ = 0;  // the first trial of the pool not yet decided
    std::vector<trial> window_;
    std::vector<size_t> after_;  // per trial of the window, where the pool resumes after it

    const double* column_of(int ri, size_t worker) {
        double** dm = km_.distance_matrix;
        if (symmetric_) return dm[ri];
        std::vector<double>& column = columns_[worker];
        for (size_t r = 0; r < column.size(); ++r) column[r] = dm[r][ri];
        return column.data();
    }
    // x[r] of the trial of object ri, without the whole column.
    double distance_to(int ri, int r) const {
        return symmetric_ ? km_.distance_matrix[ri][r] : km_.distance_matrix[r][ri];
    }

    // The positions of the next trials, as if every one of them were
    // rejected; false when no trial is left.
    bool chain_window() {
        window_.clear();
        after_.clear();
        int chain_ki = last_ki_, chain_ri = last_ri_;
        size_t at = next_;
        while (at < pool_.size() && window_.size() < width_) {
            const int ri = pool_[at++];
            const int ki = entry_ && window_.empty() ? which_k(ri, km_.cluster, km_.K)
                                                     : book_.trial_cluster(ri, chain_ki, distance_to(chain_ri, ri));
            if (ki < 0) continue;  // in no cluster: no position to try
            window_.push_back({ri, ki, 0.0});
            after_.push_back(at);
            chain_ki = ki;
            chain_ri = ri;
        }
        return !window_.empty();
    }

    void cost_window() {
        const size_t parts = std::min(count_of(workers_), window_.size());
        auto cost_part = [&](size_t part) {
            for (size_t j = part; j < window_.size(); j += parts)
                window_[j].cost = book_.trial_cost(window_[j].ki, column_of(window_[j].ri, part), scratch_[part]);
        };
        if (parts <= 1)
            cost_part(0);
        else
            run_parts(parts, cost_part);
    }

    // Reads the window in order and accepts its first trial that lowers the
    // cost; true when one did. The pool then resumes after that trial.
    bool accept_first(double& cost) {
        entry_ = false;
        next_ = after_.back();
        width_ = std::min(widest_, 2 * width_);
        last_ki_ = window_.back().ki;
        last_ri_ = window_.back().ri;
        for (size_t j = 0; j < window_.size(); ++j) {
            const trial& t = window_[j];
            if (cost > t.cost) {
                km_.center[t.ki] = km_.center_cdt[t.ki] = t.ri;
                cost = t.cost;
                std::cout << "cost: " << cost << std::endl;
                book_.accept(t.ki, column_of(t.ri, 0), km_.center);
                last_ki_ = -1;
                last_ri_ = t.ri;
                next_ = after_[j];
                width_ = narrowest_;
                return true;
            }
        }
        return false;
    }
};

bool kmeans::updata_center2() {
    // The trials in O(nrow) need the accepted medoids as candidates and a
    // matrix without NaN.
    if (K < 1 || !std::equal(center, center + K, center_cdt)) return reassigning_swap_pass();
    const matrix_traits traits = swap_matrix.checked ? swap_matrix : check_matrix();
    if (traits.nan) return reassigning_swap_pass();
    std::vector<int> index_pool;
    const double cost = open_swap_pass(index_pool);
    return swap_trials(*this, traits.symmetric, index_pool).run(cost);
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
