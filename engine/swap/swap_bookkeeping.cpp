#include "swap_bookkeeping.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

constexpr double no_level = std::numeric_limits<double>::infinity();

size_t at(int i) { return static_cast<size_t>(i); }

// Counting sort of the objects by cluster, each cluster's objects ascending:
// object r belongs to every cluster sets[from[r] .. from[r + 1]).
void by_cluster(int K, const std::vector<int>& sets, const std::vector<int>& from, std::vector<int>& members,
                std::vector<int>& start) {
    start.assign(at(K) + 1, 0);
    for (const int k : sets) ++start[at(k) + 1];
    for (size_t k = 0; k < at(K); ++k) start[k + 1] += start[k];
    members.resize(sets.size());
    std::vector<int> next(start.begin(), start.end() - 1);
    for (size_t r = 0; r + 1 < from.size(); ++r)
        for (int i = from[r]; i < from[r + 1]; ++i) members[at(next[at(sets[at(i)])]++)] = static_cast<int>(r);
}

}  // namespace

// Per object: d1 and d2; five ints of its clusters; one entry in the sets of
// each level and in their starts, and in the lists of the temporary index of
// objects alone in a cluster, all grown an entry at a time and so up to twice
// their size (2 x 2 + 2 x 2 + 2 x 2 ints); its entries among the members per
// cluster and the objects alone in one (2 ints). Per cluster, the starts of
// both member lists. An object at equal distance from several medoids holds
// one entry more per further medoid, which is not counted.
long double swap_bookkeeping::bytes(size_t n, size_t k) {
    return static_cast<long double>(n) * (2.0L * 8.0L + (5.0L + 12.0L + 2.0L) * 4.0L) +
           static_cast<long double>(k) * 4.0L * 4.0L;
}

// Per cluster a list of the objects a trial moves into it (each object in at
// most one, grown to up to twice its size) and its header.
long double swap_bookkeeping::scratch_bytes(size_t n, size_t k) {
    return static_cast<long double>(n) * 2.0L * 4.0L + static_cast<long double>(k) * 24.0L;
}

swap_bookkeeping::swap_bookkeeping(double** distance_matrix, int nrow, int K, const int* center)
    : dm_(distance_matrix), n_(nrow), K_(K), d1_(at(nrow)), d2_(at(nrow)), c1_(at(nrow)), c1b_(at(nrow)),
      c2_(at(nrow)), n1_(at(nrow)), n2_(at(nrow)) {
    s1_at_.assign(1, 0);
    s2_at_.assign(1, 0);
    for (int r = 0; r < n_; ++r) scan(r, center);
    index_clusters();
}

void swap_bookkeeping::scan(int r, const int* center) {
    const double* row = dm_[r];
    double d1 = row[center[0]];
    for (int k = 1; k < K_; ++k) d1 = std::min(d1, row[center[k]]);
    // Without NaN every distance not equal to d1 is above it.
    double d2 = no_level;
    bool second = false;
    for (int k = 0; k < K_; ++k) {
        const double v = row[center[k]];
        if (v == d1) continue;
        if (!second || v < d2) d2 = v;
        second = true;
    }
    const size_t s1_from = s1_.size(), s2_from = s2_.size();
    for (int k = 0; k < K_; ++k) {
        const double v = row[center[k]];
        if (v == d1)
            s1_.push_back(k);
        else if (second && v == d2)
            s2_.push_back(k);
    }
    const size_t ri = at(r);
    d1_[ri] = d1;
    d2_[ri] = d2;
    n1_[ri] = static_cast<int>(s1_.size() - s1_from);
    n2_[ri] = static_cast<int>(s2_.size() - s2_from);
    c1_[ri] = s1_[s1_from];
    c1b_[ri] = n1_[ri] > 1 ? s1_[s1_from + 1] : -1;
    c2_[ri] = n2_[ri] > 0 ? s2_[s2_from] : -1;
    s1_at_.push_back(static_cast<int>(s1_.size()));
    s2_at_.push_back(static_cast<int>(s2_.size()));
}

void swap_bookkeeping::append_levels(int r, double d1, int c1, double d2, int c2) {
    const size_t ri = at(r);
    d1_[ri] = d1;
    c1_[ri] = c1;
    c1b_[ri] = -1;
    n1_[ri] = 1;
    s1_.push_back(c1);
    d2_[ri] = d2;
    c2_[ri] = c2;
    n2_[ri] = c2 >= 0 ? 1 : 0;
    if (c2 >= 0) s2_.push_back(c2);
    s1_at_.push_back(static_cast<int>(s1_.size()));
    s2_at_.push_back(static_cast<int>(s2_.size()));
}

void swap_bookkeeping::index_clusters() {
    by_cluster(K_, s1_, s1_at_, near_, near_at_);
    std::vector<int> alone_sets, alone_from(1, 0);
    for (size_t r = 0; r < at(n_); ++r) {
        if (n1_[r] == 1) alone_sets.push_back(c1_[r]);
        alone_from.push_back(static_cast<int>(alone_sets.size()));
    }
    by_cluster(K_, alone_sets, alone_from, alone_, alone_at_);
}

double swap_bookkeeping::trial_cost(int ki, const double* x, scratch& work) const {
    // An object alone at ki loses its nearest medoid; unless ri comes nearer
    // than its second level, it moves into the clusters of that level.
    std::vector<std::vector<int>>& incoming = work.incoming;
    incoming.resize(at(K_));
    for (std::vector<int>& in : incoming) in.clear();
    for (int i = alone_at_[at(ki)]; i < alone_at_[at(ki) + 1]; ++i) {
        const size_t r = at(alone_[at(i)]);
        if (n2_[r] > 0 && x[r] >= d2_[r])
            for (int j = s2_at_[r]; j < s2_at_[r + 1]; ++j) incoming[at(s2_[at(j)])].push_back(static_cast<int>(r));
    }

    double cost = 0.0;
    for (int k = 0; k < K_; ++k) {
        if (k == ki) {
            // ri takes every object at most as far from it as from the
            // nearest of the other medoids.
            for (size_t r = 0; r < at(n_); ++r) {
                const double other = alone_at(static_cast<int>(r), ki) ? d2_[r] : d1_[r];
                if (x[r] <= other) cost += x[r];
            }
            continue;
        }
        // Cluster k keeps its nearest members unless ri comes strictly nearer,
        // and gains the incoming ones; both lists ascend, so merge them.
        const int* a = near_.data() + near_at_[at(k)];
        const int* const a_end = near_.data() + near_at_[at(k) + 1];
        const std::vector<int>& in = incoming[at(k)];
        size_t b = 0;
        while (a != a_end || b < in.size()) {
            if (b == in.size() || (a != a_end && *a < in[b])) {
                const size_t r = at(*a++);
                if (x[r] >= d1_[r]) cost += d1_[r];
            } else {
                cost += d2_[at(in[b++])];
            }
        }
    }
    return cost;
}

int swap_bookkeeping::trial_cluster(int r, int ki, double x_r) const {
    const size_t ri = at(r);
    if (ki < 0) return c1_[ri];
    double other;
    int low;  // the lowest cluster at the level that competes with ri
    if (alone_at(r, ki)) {
        if (n2_[ri] == 0) return ki;
        other = d2_[ri];
        low = c2_[ri];
    } else {
        other = d1_[ri];
        low = c1_[ri] != ki ? c1_[ri] : c1b_[ri];
    }
    if (x_r < other) return ki;
    if (x_r == other) return std::min(low, ki);
    return low;
}

void swap_bookkeeping::write_membership(int ki, const double* x, double** cluster) const {
    std::vector<int> set;
    for (size_t r = 0; r < at(n_); ++r) {
        set.clear();
        if (ki < 0) {
            set.assign(s1_.begin() + s1_at_[r], s1_.begin() + s1_at_[r + 1]);
        } else {
            const bool alone = alone_at(static_cast<int>(r), ki);
            const std::vector<int>& level = alone ? s2_ : s1_;
            const std::vector<int>& from = alone ? s2_at_ : s1_at_;
            for (int i = from[r]; i < from[r + 1]; ++i)
                if (level[at(i)] != ki) set.push_back(level[at(i)]);
            const double other = alone ? d2_[r] : d1_[r];
            if (set.empty() || x[r] < other)
                set.assign(1, ki);
            else if (x[r] == other)
                set.push_back(ki);
        }
        double* w = cluster[r];
        for (int k = 0; k < K_; ++k) w[k] = 0.0;
        const double weight = 1.0 / static_cast<double>(set.size());
        for (const int k : set) w[k] = weight;
    }
}

void swap_bookkeeping::accept(int ki, const double* x, const int* center) {
    s1_.clear();
    s2_.clear();
    s1_at_.assign(1, 0);
    s2_at_.assign(1, 0);
    for (int r = 0; r < n_; ++r) {
        const size_t ri = at(r);
        // With one cluster at each level the new levels mostly follow from the
        // old ones; a tie, or a level lost with nothing known behind it, needs
        // the row.
        if (n1_[ri] == 1 && n2_[ri] == 1) {
            const double d1 = d1_[ri], d2 = d2_[ri], v = x[ri];
            const int c1 = c1_[ri], c2 = c2_[ri];
            if (ki == c1) {
                if (v < d2) {
                    append_levels(r, v, ki, d2, c2);
                    continue;
                }
            } else if (ki == c2) {
                if (v < d1) {
                    append_levels(r, v, ki, d1, c1);
                    continue;
                }
                if (v > d1 && v <= d2) {
                    append_levels(r, d1, c1, v, ki);
                    continue;
                }
            } else {
                if (v < d1) {
                    append_levels(r, v, ki, d1, c1);
                    continue;
                }
                if (v > d1 && v < d2) {
                    append_levels(r, d1, c1, v, ki);
                    continue;
                }
                if (v > d2) {
                    append_levels(r, d1, c1, d2, c2);
                    continue;
                }
            }
        }
        scan(r, center);
    }
    index_clusters();
}
