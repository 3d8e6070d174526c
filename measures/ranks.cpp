#include <algorithm>
#include <cmath>
#include <vector>

#include "fdistance.h"

void cal_rank(std::vector<double>& v, int /*cn*/, double* rank_adj) {
    const int n = static_cast<int>(v.size());
    if (n < 1) return;

    std::vector<int> ipool(n);
    for (int i = 0; i < n; ++i) ipool[i] = i;

    // A plain < is no strict weak ordering once a NaN is present, so NaN is
    // ordered after every number (NaNs equivalent among themselves).
    const std::vector<double> key(v);
    std::sort(ipool.begin(), ipool.end(), [&key](int a, int b) {
        if (std::isnan(key[a])) return false;
        if (std::isnan(key[b])) return true;
        return key[a] < key[b];
    });

    // Equal values (==, so -0.0 with 0.0) lie next to each other in the
    // sorted order, so a run's length is the count of values equal to it. A
    // NaN equals nothing, itself included: each starts a run of count 0.
    auto run_count = [&v, &ipool, n](int i) {
        const double x = v[ipool[i]];
        int j = i;
        while (j < n && v[ipool[j]] == x) ++j;
        return j - i;
    };

    int x_n = run_count(0);
    double x_rank = (x_n + 1) / 2.0 - 1.0;
    rank_adj[ipool[0]] = x_rank;
    for (int i = 1; i < n; ++i) {
        if (!(v[ipool[i]] == v[ipool[i - 1]])) {
            x_n = run_count(i);
            x_rank = (x_n + 1) / 2.0 + i - 1.0;
        }
        rank_adj[ipool[i]] = x_rank;
    }
}

void vec_rank(std::vector<double>& vec, std::vector<int>& rank) {
    rank.clear();
    if (vec.empty()) return;
    std::vector<int> order;
    bubble_asort(vec, order);
    const int n = static_cast<int>(vec.size());
    rank.assign(n, 0);
    rank[order[0]] = 1;
    for (int i = 1; i < n; ++i) {
        if (vec[order[i]] != vec[order[i - 1]])
            rank[order[i]] = i + 1;
        else
            rank[order[i]] = rank[order[i - 1]];
    }
}

void bubble_asort(std::vector<double>& nums, std::vector<int>& order) {
    order.clear();
    const int n = static_cast<int>(nums.size());
    for (int i = 0; i < n; ++i) order.push_back(i);
    for (int p = 0; p <= n - 2; ++p)
        for (int j = 0; j <= n - p - 2; ++j)
            if (nums[order[j]] > nums[order[j + 1]]) std::swap(order[j], order[j + 1]);
}
