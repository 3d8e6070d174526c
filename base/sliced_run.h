#pragma once
#include <cstddef>
#include <vector>

#include "slicing.h"
#include "thread_runner.h"

// Runs work(slice) over the slices of order as cut_slices cuts them for
// thread_n, one thread per slice through run_parts: started in slice order,
// joined in creation order, and what the lowest slice throws is thrown once
// all are joined. All slices are cut before the first thread starts, so none
// of them moves while a worker reads it. An empty order runs nothing.
template <typename Work>
void run_sliced(const std::vector<int>& order, int thread_n, Work work) {
    const std::vector<std::vector<int>> slices = cut_slices(order, thread_n);
    run_parts(slices.size(), [&](size_t part) { work(slices[part]); });
}
