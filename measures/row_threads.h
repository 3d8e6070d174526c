#pragma once
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(begin, end) over contiguous ranges of the rows 0 .. n-1, on up to
// max_threads threads but no more than the machine has cores; few rows stay
// on the calling thread: a thread gets at least rows_per_thread rows, fewer
// costing more to start than they save. For steps whose result for each row is
// its own, so that the split changes nothing but the time.
template <typename Work>
void for_row_ranges(int n, int max_threads, Work work, int rows_per_thread = 256) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int parts = std::max(1, std::min({max_threads, cores, n / rows_per_thread}));
    const int step = parts > 1 ? (n + parts - 1) / parts : n;
    std::vector<std::thread> threads;
    for (int begin = step; begin < n; begin += step) {
        const int end = std::min(n, begin + step);
        try {
            threads.emplace_back(work, begin, end);
        } catch (const std::system_error&) {
            work(begin, end);  // no thread to spare: the caller does it
        }
    }
    if (n > 0) work(0, std::min(n, step));
    for (std::thread& t : threads) t.join();
}
