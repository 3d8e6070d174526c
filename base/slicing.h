#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

// How the threaded phases cut their objects into work for the threads: slices
// of ceil(n / thread_n) consecutive entries of an order, the last slice holding
// the rest. thread_n must be at least 1.

// Size of one slice: the quotient taken in double, its ceiling truncated.
inline int slice_size(int n, int thread_n) {
    return static_cast<int>(std::ceil(static_cast<double>(n) / static_cast<double>(thread_n)));
}

// The slices of order, in order; none is empty, and none exists when order is.
inline std::vector<std::vector<int>> cut_slices(const std::vector<int>& order, int thread_n) {
    std::vector<std::vector<int>> slices;
    const size_t n = order.size();
    const size_t bunch_size = static_cast<size_t>(slice_size(static_cast<int>(n), thread_n));
    for (size_t i = 0; i < n; i += bunch_size) {
        const size_t end = i + bunch_size < n ? i + bunch_size : n;
        slices.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                            order.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return slices;
}
