#pragma once
#include <iostream>
#include <mutex>

// The progress line of a threaded step: one more unit finished, written as
// the total, a slash and the units finished so far (500/17). The caller holds
// the step's lock (held) while the count and its line are one step, so that
// the counts appear as 1, 2, ..., total whatever the timing of the workers.
inline void progress_line(const std::lock_guard<std::mutex>& /*held*/, int& finished, int total) {
    finished += 1;
    std::cout << total << "/" << finished << std::endl;
}
