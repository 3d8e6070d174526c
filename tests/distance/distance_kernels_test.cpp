// The vector kernels of every instruction set the processor runs against the
// measures pair by pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distance_kernels.h"
#include "distance_reference.h"
#include "distance_tables.h"
#include "fdistance.h"
#include "fixtures.h"
#include "prepared_rows.h"

namespace {

using namespace distance_tables;

// Every instruction set the processor runs (the portable form included),
// every tile height and both pair orders, against the measure pair by pair.
TEST(DistanceKernels, EveryInstructionSetGivesTheMeasuresBits) {
    const int n = 21, cn = 13;
    for (odd_cells odd : {odd_cells::nan, odd_cells::inf, odd_cells::signed_nans}) {
        const table t = awkward_table(n, cn, odd, 5);
        for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
            table rows = measured_rows(t, type);
            const row_views views(rows);
            for (kernel_isa isa : supported_kernel_isas()) {
                SCOPED_TRACE("distance type " + std::to_string(type) + ", instruction set " +
                             std::to_string(static_cast<int>(isa)));
                const distance_rows prepared = prepare_distance_rows(views.data(), views.lengths(), n, cn, type, isa, 1);
                ASSERT_EQ(block_count(prepared), 3);
                std::vector<std::vector<double>> own_rows(n, std::vector<double>(cn));
                for (int r = 0; r < n; ++r) copy_prepared_row(prepared, r, own_rows[static_cast<size_t>(r)].data());
                size_t differing = 0;
                for (int count = 1; count <= tile_rows; ++count)
                    for (int first = 0; first + count <= n; first += count)
                        for (int block = 0; block < 3; ++block)
                            for (pair_order order : {pair_order::own_first, pair_order::block_first}) {
                                int own[tile_rows];
                                const double* values[tile_rows];
                                for (int r = 0; r < count; ++r) {
                                    own[r] = first + r;
                                    values[r] = own_rows[static_cast<size_t>(first + r)].data();
                                }
                                double out[tile_rows * lane_n];
                                pair_tile(prepared, own, values, count, block, order, out);
                                for (int r = 0; r < count; ++r)
                                    for (int j = 0; j < lane_n && block * lane_n + j < n; ++j) {
                                        std::vector<double>& a = rows[static_cast<size_t>(own[r])];
                                        std::vector<double>& b = rows[static_cast<size_t>(block * lane_n + j)];
                                        const double expected = order == pair_order::own_first
                                                                    ? reference_measure(a, b, type)
                                                                    : reference_measure(b, a, type);
                                        if (bits(out[r * lane_n + j]) != bits(expected)) ++differing;
                                    }
                            }
                EXPECT_EQ(differing, 0u);
            }
        }
    }
}

// The portable form runs everywhere and is listed first, so that the test
// above holds it to the same bits as the instruction sets of this processor;
// the phase uses the last one listed.
TEST(DistanceKernels, TheDispatchOffersThePortableFormFirst) {
    const std::vector<kernel_isa> isas = supported_kernel_isas();
    ASSERT_FALSE(isas.empty());
    EXPECT_EQ(isas.front(), kernel_isa::portable);
#if defined(__x86_64__)
    ASSERT_GE(isas.size(), 2u);
    EXPECT_EQ(isas[1], kernel_isa::sse2);
#else
    EXPECT_EQ(isas.size(), 1u);
#endif
    EXPECT_EQ(best_kernel_isa(), isas.back());
}

}  // namespace
