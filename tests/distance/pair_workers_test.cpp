// The pair-by-pair worker and the set-based worker with its sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

#include "capture.h"
#include "distance_reference.h"
#include "distance_tables.h"
#include "fdistance.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using namespace distance_tables;

// Object 0 alone is the slice. Pair (0,1) holds 5 in both cells and is left alone; pair (0,2)
// holds 7 only in [0][2] while [2][0] is -1, so it is measured: from (0,0) to (6,8) the distance
// is sqrt(36 + 64) = 10, written to both cells over the 7.
TEST(DistanceWorker, ComputesAPairWhenEitherCellIsUnset) {
    const table rows = {{0, 0}, {3, 4}, {6, 8}};
    kmeans_probe km(3, 2, 1);
    km.set_data(rows);
    km.set_matrix({{-1, 5, 7}, {5, -1, -1}, {-1, -1, -1}});
    // The number after the slash follows this shared counter: zeroed here, the one slice object
    // prints 3/1 and leaves the counter at 1.
    finished_threads3 = 0;
    std::vector<int> slice = {0};
    cout_capture cap;
    compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, 3, 2, dtype_euclidean);
    EXPECT_EQ(cap.text(), "3/1\n");
    EXPECT_EQ(km.distance_matrix[0][0], 0.0);
    EXPECT_EQ(km.distance_matrix[0][1], 5.0);  // both cells set: skipped
    EXPECT_EQ(km.distance_matrix[1][0], 5.0);
    EXPECT_EQ(km.distance_matrix[0][2], 10.0);  // one cell unset: computed, both stored
    EXPECT_EQ(km.distance_matrix[2][0], 10.0);
    EXPECT_EQ(km.distance_matrix[1][2], -1.0);  // not a pair of object 0
    EXPECT_EQ(finished_threads3, 1);
}

// cal_set keeps, per row, the columns whose value is above zero, so both 0 and -1 are left out:
// row 2 gets an empty set and row 3 only {1, 2}.
TEST(DistanceWorker, SetsOfPositiveColumnsAndTheirJaccardDistance) {
    const table rows = {{1, 0, 2}, {3, 4, 0}, {0, 0, 0}, {-1, 5, 5}};
    kmeans_probe km(4, 3, 1);
    km.set_data(rows);
    km.cal_set();
    ASSERT_EQ(km.data_set.size(), 4u);
    EXPECT_EQ(km.data_set[0], (std::set<int>{0, 2}));
    EXPECT_EQ(km.data_set[1], (std::set<int>{0, 1}));
    EXPECT_TRUE(km.data_set[2].empty());
    EXPECT_EQ(km.data_set[3], (std::set<int>{1, 2}));
    // The second call adds four more sets behind the first four, which stay unchanged.
    km.cal_set();  // appends, does not clear
    EXPECT_EQ(km.data_set.size(), 8u);

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) km.distance_matrix[i][j] = -1.0;
    finished_threads3 = 0;
    // The slice need not be sorted: its four lines still count 1 to 4.
    std::vector<int> slice = {2, 0, 1, 3};
    cout_capture cap;
    compute_distance_ratio(&slice, km.distance_matrix, &km.data_set, 4);
    EXPECT_EQ(cap.text(), "4/1\n4/2\n4/3\n4/4\n");
    // The distance is one minus shared columns over the columns of either row: rows 0 {0,2} and 1
    // {0,1} share column 0 out of {0,1,2}, giving 1 - 1/3.
    const double third = 1.0 - 1.0 / 3.0;  // one shared column of three
    // Row 2's empty set gives 1 against every row, its own cell included, while the other diagonal
    // cells are 0.
    const table expected = {
        {0.0, third, 1.0, third},
        {third, 0.0, 1.0, third},
        {1.0, 1.0, 1.0, 1.0},
        {third, third, 1.0, 0.0},
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(km.distance_matrix[i][j], expected[i][j]) << i << "," << j;
}

// The worker on its own: a slice against a matrix where some pairs are done.
TEST(DistanceWorker, SkipsDonePairsAndComputesHalfStoredOnes) {
    const table rows = awkward_table(19, 4, odd_cells::none, 3);
    kmeans_probe km(19, 4, 1);
    km.set_data(rows);
    for (int i = 0; i < 19; ++i)
        for (int j = 0; j < 19; ++j) km.distance_matrix[i][j] = -1.0;
    km.distance_matrix[2][9] = km.distance_matrix[9][2] = 42.0;  // done: left alone
    // [17][2] is still -1, so the pair counts as pending and 43 is replaced in both cells.
    km.distance_matrix[2][17] = 43.0;                             // half stored: computed again
    finished_threads3 = 0;
    std::vector<int> slice = {2, 16};
    cout_capture cap;
    compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, 19, 4, dtype_pearson);
    EXPECT_EQ(cap.text(), "19/1\n19/2\n");
    table copy = rows;
    for (int own : slice)
        for (int j = 0; j < 19; ++j) {
            if (own == 2 && j == 9) continue;
            // The expected value takes the lower-numbered row first, as the worker does, and bits
            // are compared so that NaN results match too.
            const double expected = reference_measure(copy[static_cast<size_t>(std::min(own, j))],
                                            copy[static_cast<size_t>(std::max(own, j))], dtype_pearson);
            EXPECT_EQ(bits(km.distance_matrix[own][j]), bits(expected)) << own << "," << j;
            EXPECT_EQ(bits(km.distance_matrix[j][own]), bits(expected)) << own << "," << j;
        }
    EXPECT_EQ(km.distance_matrix[2][9], 42.0);
    EXPECT_EQ(km.distance_matrix[9][2], 42.0);
    EXPECT_EQ(km.distance_matrix[3][4], -1.0);  // neither object in the slice
}

TEST(DistanceWorker, UnknownTypeEndsTheRunAtTheFirstPendingPair) {
    child_result res = run_in_child([] {
        kmeans_probe km(12, 2, 1);
        km.set_data(awkward_table(12, 2, odd_cells::none, 1));
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) km.distance_matrix[i][j] = -1.0;
        std::vector<int> slice = {5};
        // Type 9 names no measure: the child exits with code 1 at its first pending pair, before
        // any progress line.
        compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, 12, 2, 9);
        std::cout << "returned" << std::endl;
    });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "wrong distance type.\n");

    // With every pair of the slice done there is nothing to compute: the
    // measure, which refuses the type, is never reached.
    kmeans_probe km(3, 2, 1);
    // With every cell set, the diagonal included, no pair reaches the measure, so the progress
    // line prints and the call returns normally.
    km.set_matrix({{0, 1, 2}, {1, 0, 3}, {2, 3, 0}});
    finished_threads3 = 0;
    std::vector<int> slice = {1};
    cout_capture cap;
    compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, 3, 2, 9);
    EXPECT_EQ(cap.text(), "3/1\n");
}

}  // namespace
