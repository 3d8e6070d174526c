#pragma once
#include <algorithm>
#include <cstddef>

#include "emulator.h"
#include "thread_runner.h"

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
    run_parts_on(std::max<size_t>(2, static_cast<size_t>(machine_cores()) / 2), n, each);
}
