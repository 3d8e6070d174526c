#pragma once
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "slicing.h"

// The one place where the engine starts threads.

// Runs work(part) for part = 0 .. parts-1, one thread per part, all started
// before the first join and joined in creation order. A part whose thread
// cannot be started is worked on the calling thread at once; every threaded
// step gives the same result whichever thread works a part.
template <typename Work>
void run_parts(size_t parts, Work work) {
    std::vector<std::thread> threads;
    threads.reserve(parts);
    for (size_t part = 0; part < parts; ++part) {
        try {
            threads.emplace_back(work, part);
        } catch (const std::system_error&) {
            work(part);
        }
    }
    for (std::thread& t : threads) t.join();
}

// Runs work(begin, end) over the slices of the entries 0 .. n-1 as the run
// cuts them (ceil(n / thread_n) consecutive entries each), one thread per slice.
template <typename Work>
void run_slices(int n, int thread_n, Work work) {
    if (n <= 0) return;
    const int size = slice_size(n, thread_n);
    const size_t parts = static_cast<size_t>((n + size - 1) / size);
    run_parts(parts, [&](size_t part) {
        const int begin = static_cast<int>(part) * size;
        work(begin, std::min(n, begin + size));
    });
}

// The machine's cores, at least 1.
inline int machine_cores() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// How many workers a helper step spreads n rows over: at most the run's
// thread_n and the machine's cores, and no more than leaves each worker
// min_rows rows, fewer costing more to start than they save. At least 1.
inline int helper_workers(int n, int thread_n, int min_rows) {
    return std::max(1, std::min({thread_n, machine_cores(), n / std::max(1, min_rows)}));
}

// A helper step over the rows 0 .. n-1 whose result for each row is its own,
// so that the split changes nothing but the time: on the calling thread when
// it gets one worker, else on the slices of helper_workers.
template <typename Work>
void spread_rows(int n, int thread_n, Work work, int min_rows = 256) {
    const int workers = helper_workers(n, thread_n, min_rows);
    if (workers <= 1) {
        if (n > 0) work(0, n);
        return;
    }
    run_slices(n, workers, work);
}
