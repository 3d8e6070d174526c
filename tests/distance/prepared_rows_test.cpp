// The rows prepared for the distance kernels: made by helper workers as on
// one thread, padded with zeros, read back as the measure sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distance_kernels.h"
#include "distance_tables.h"
#include "fdistance.h"
#include "fixtures.h"
#include "prepared_rows.h"

namespace {

using namespace distance_tables;

// The prepared rows made by helper workers, each for whole blocks of its own,
// against the same made on one thread: ties, zeros, NaNs of both signs and
// infinities; 997 rows leave the last block part empty.
TEST(PreparedRows, HelperWorkersGiveTheBitsOfOneThread) {
    const int n = 997, cn = 13;
    for (odd_cells odd : {odd_cells::none, odd_cells::nan, odd_cells::inf, odd_cells::signed_nans}) {
        const table t = awkward_table(n, cn, odd, 11);
        for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
            SCOPED_TRACE("distance type " + std::to_string(type) + ", odd cells " + std::to_string(static_cast<int>(odd)));
            table rows = measured_rows(t, type);
            const row_views views(rows);
            const distance_rows one = prepare_distance_rows(views.data(), views.lengths(), n, cn, type, best_kernel_isa(), 1);
            for (int thread_n : {2, 3, 64}) {
                SCOPED_TRACE("thread_n " + std::to_string(thread_n));
                const distance_rows many =
                    prepare_distance_rows(views.data(), views.lengths(), n, cn, type, best_kernel_isa(), thread_n);
                EXPECT_TRUE(bits(std::vector<double>(one.lanes.begin(), one.lanes.end())) ==
                            bits(std::vector<double>(many.lanes.begin(), many.lanes.end())));
                EXPECT_TRUE(bits(one.length) == bits(many.length));
                EXPECT_EQ(one.bits, many.bits);
                EXPECT_EQ(one.positives, many.positives);
            }
            // The padding lanes of the last block hold 0, and a prepared row
            // reads back as the measure sees it: centred under Pearson.
            if (!one.lanes.empty()) {
                for (int j = n % lane_n; j < lane_n; ++j) EXPECT_EQ(bits(one.lanes[one.lanes.size() - lane_n + j]), 0u);
                std::vector<double> back(cn), centred(cn);
                copy_prepared_row(one, n - 1, back.data());
                const std::vector<double>& last = rows[static_cast<size_t>(n - 1)];
                // The own side: Pearson's centred row copied out, a raw row
                // read in place from the rows the copy was made of.
                std::vector<double> own(cn);
                const double* got = own_row_values(one, n - 1, own.data());
                if (type == dtype_pearson || type == dtype_spearman) {
                    centre_row(last.data(), cn, centred.data());
                    EXPECT_TRUE(bits(back) == bits(centred));
                    EXPECT_TRUE(own_rows_copied(one));
                    EXPECT_EQ(got, own.data());
                    EXPECT_TRUE(bits(own) == bits(centred));
                } else {
                    EXPECT_TRUE(bits(back) == bits(last));
                    EXPECT_FALSE(own_rows_copied(one));
                    EXPECT_EQ(got, views.data()[n - 1]);
                }
            } else {
                EXPECT_FALSE(own_rows_copied(one));  // Ratio reads bits
            }
        }
    }
}

}  // namespace
