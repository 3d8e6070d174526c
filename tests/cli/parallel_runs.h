#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "emulator.h"

// Runs each(i) for i = 0 .. n-1, a few at once, and returns when all are done.
// Meant for end-to-end cases that each start the program in a scratch
// directory of their own: independent of one another, and mostly waiting for
// the program. each() only records what it saw; the test checks it afterwards
// on its own thread, where its traces are.
//
// Under the emulator they run one after another on the calling thread: there,
// a child forked while the test has other threads can hang before its exec.
template <typename Each>
void for_each_in_parallel(size_t n, Each each) {
    if (emulator_name() != nullptr) {
        for (size_t i = 0; i < n; ++i) each(i);
        return;
    }
    const size_t lanes = std::min<size_t>(n, std::max(2u, std::thread::hardware_concurrency() / 2));
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t lane = 0; lane < lanes; ++lane)
        threads.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++) each(i);
        });
    for (std::thread& t : threads) t.join();
}
