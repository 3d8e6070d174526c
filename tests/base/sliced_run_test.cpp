// The sliced run: the slices of an order that the works see, one thread per
// slice all running at once, and the lowest slice's exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sliced_run.h"

namespace {

using slices = std::vector<std::vector<int>>;

// The slices the works saw, put back in the order's order: the slices of a
// correct cut are consecutive runs of the order, so each one's first entry
// places it.
slices seen_slices(const std::vector<int>& order, int thread_n) {
    std::mutex lock;
    slices seen;
    run_sliced(order, thread_n, [&](const std::vector<int>& slice) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(slice);
    });
    auto place = [&](const std::vector<int>& s) {
        if (s.empty()) return order.size();
        return static_cast<size_t>(std::find(order.begin(), order.end(), s[0]) - order.begin());
    };
    std::sort(seen.begin(), seen.end(),
              [&](const std::vector<int>& a, const std::vector<int>& b) { return place(a) < place(b); });
    return seen;
}

TEST(SlicedRun, TheSlicesOfTheOrder) {
    struct sliced_case {
        std::vector<int> order;
        int thread_n;
        slices expected;  // ceil(n / thread_n) consecutive entries each, by hand
    };
    const sliced_case cases[] = {
        {{4, 1, 3, 0, 2}, 2, {{4, 1, 3}, {0, 2}}},
        {{6, 2, 5, 0, 3, 1, 4}, 3, {{6, 2, 5}, {0, 3, 1}, {4}}},
        // 9 by 4 gives slices of 3, so three slices, fewer than thread_n.
        {{8, 7, 6, 5, 4, 3, 2, 1, 0}, 4, {{8, 7, 6}, {5, 4, 3}, {2, 1, 0}}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}},
        // Fewer entries than threads: a slice of one entry each.
        {{2, 0, 1}, 8, {{2}, {0}, {1}}},
        {{3, 1, 2, 0}, 1, {{3, 1, 2, 0}}},
        {{}, 4, {}},
    };
    for (const sliced_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.order.size()) + " entries, thread_n " + std::to_string(c.thread_n));
        EXPECT_EQ(seen_slices(c.order, c.thread_n), c.expected);
    }
}

// Every slice's work is on its own thread and all run at once: each waits
// until all have started, which a run of one slice after another would never
// see.
TEST(SlicedRun, AllSlicesRunAtOnce) {
    const std::vector<int> order = {5, 0, 4, 1, 3, 2};
    const size_t expected = 3;  // slices of 2 for thread_n 3
    std::mutex lock;
    std::condition_variable all_started;
    size_t started = 0;
    bool met = true;
    run_sliced(order, 3, [&](const std::vector<int>&) {
        std::unique_lock<std::mutex> guard(lock);
        ++started;
        all_started.notify_all();
        if (!all_started.wait_for(guard, std::chrono::seconds(30), [&] { return started == expected; })) met = false;
    });
    EXPECT_EQ(started, expected);
    EXPECT_TRUE(met);
}

// Every slice is worked even when some throw, and what is thrown is the lowest
// slice's, though it throws last: here the slice of 3, neither the smallest
// nor the largest entry.
TEST(SlicedRun, TheLowestSliceThrows) {
    const std::vector<int> order = {3, 5, 0, 4, 1, 2};
    std::mutex lock;
    size_t worked = 0;
    try {
        run_sliced(order, 3, [&](const std::vector<int>& slice) {
            {
                std::lock_guard<std::mutex> guard(lock);
                ++worked;
            }
            if (slice[0] == 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            throw std::runtime_error(std::to_string(slice[0]));
        });
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "3");
    }
    EXPECT_EQ(worked, 3u);
}

}  // namespace
