// Cutting an order of objects into the slices of the workers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "slicing.h"

namespace {

// Checks, for several object counts cut for 64 workers, the slice size slice_size gives and what
// cut_slices makes of a reversed order: the slice count, the last slice's size, full size for
// every other slice, and the slices joined giving the order back; an empty order gives no slices.
struct slicing_case {
    int n;
    int slice;
    size_t slices;
    size_t last;
};

TEST(Slicing, SliceCountsAndSizes) {
    const std::vector<slicing_case> cases = {
        {100, 2, 50, 2}, {65, 2, 33, 1}, {1000, 16, 63, 8}, {5000, 79, 64, 23}, {10, 1, 10, 1}, {1, 1, 1, 1},
    };
    for (const slicing_case& c : cases) {
        SCOPED_TRACE(c.n);
        // For example, 65 entries over 64 give slices of 2, so 33 slices, the last holding 1.
        EXPECT_EQ(slice_size(c.n, 64), c.slice);
        std::vector<int> order(static_cast<size_t>(c.n));
        std::iota(order.rbegin(), order.rend(), 0);  // any order: slices keep it
        const std::vector<std::vector<int>> slices = cut_slices(order, 64);
        ASSERT_EQ(slices.size(), c.slices);
        EXPECT_EQ(slices.back().size(), c.last);
        std::vector<int> joined;
        for (const std::vector<int>& s : slices) {
            // Compared by address, so only the final slice may be shorter.
            if (&s != &slices.back()) {
                EXPECT_EQ(s.size(), static_cast<size_t>(c.slice));
            }
            joined.insert(joined.end(), s.begin(), s.end());
        }
        EXPECT_EQ(joined, order);
    }
    EXPECT_TRUE(cut_slices({}, 64).empty());
}

}  // namespace
