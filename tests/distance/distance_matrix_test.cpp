// The threaded distance phase: slices, progress lines, the matrix under every
// distance type, the row preparation, and the set-based worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "distance_reference.h"
#include "fdistance.h"
#include "fixtures.h"
#include "probe.h"
#include "slicing.h"

namespace {

using table = std::vector<std::vector<double>>;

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
        EXPECT_EQ(slice_size(c.n, 64), c.slice);
        std::vector<int> order(static_cast<size_t>(c.n));
        std::iota(order.rbegin(), order.rend(), 0);  // any order: slices keep it
        const std::vector<std::vector<int>> slices = cut_slices(order, 64);
        ASSERT_EQ(slices.size(), c.slices);
        EXPECT_EQ(slices.back().size(), c.last);
        std::vector<int> joined;
        for (const std::vector<int>& s : slices) {
            if (&s != &slices.back()) {
                EXPECT_EQ(s.size(), static_cast<size_t>(c.slice));
            }
            joined.insert(joined.end(), s.begin(), s.end());
        }
        EXPECT_EQ(joined, order);
    }
    EXPECT_TRUE(cut_slices({}, 64).empty());
}

// A table with ties, negative values, a row of zeros, a constant row and rows
// that share their positive columns, made by a fixed formula.
table mixed_table(int rows, int cols) {
    table t;
    for (int r = 0; r < rows; ++r) {
        std::vector<double> row;
        for (int c = 0; c < cols; ++c) {
            const int v = (r * 7 + c * 13 + r * c * 3) % 11;
            row.push_back(r % 5 == 0 ? 0.0 : r % 5 == 1 ? 2.5 : (v - 3) * 0.75 + (r % 3 == 0 ? 0.1 : 0.0));
        }
        t.push_back(row);
    }
    return t;
}

// The matrix as the measures give it, pair by pair on one thread.
table reference_matrix(const table& rows, int type) {
    table measured = measured_rows(rows, type);
    table m(rows.size(), std::vector<double>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows.size(); ++j) m[i][j] = reference_measure(measured[i], measured[j], type);
    return m;
}

struct phase_result {
    table matrix;
    table data;
    std::minstd_rand0 generator;
    std::vector<std::string> log;
};

phase_result run_phase(const table& rows, int type, int thread_n) {
    const int n = static_cast<int>(rows.size()), cn = static_cast<int>(rows[0].size());
    kmeans_probe km(n, cn, 2);
    km.set_data(rows);
    km.distance_type = type;
    phase_result res;
    {
        cout_capture cap;
        km.compute_distance_matrix(thread_n);
        res.log = split_lines(cap.text());
    }
    for (int i = 0; i < n; ++i) {
        res.matrix.emplace_back(km.distance_matrix[i], km.distance_matrix[i] + n);
        res.data.emplace_back(km.data[i], km.data[i] + cn);
    }
    res.generator = km.sander->generator;
    return res;
}

TEST(DistancePhase, SameMatrixForAnyThreadsAndRunsUnderEveryType) {
    const int n = 70, cn = 6;
    const table rows = mixed_table(n, cn);
    // The generator after one shuffle of the object numbers, from its seed.
    std::minstd_rand0 expected_generator(123);
    std::vector<int> pool(n);
    std::shuffle(pool.begin(), pool.end(), expected_generator);

    for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
        SCOPED_TRACE("distance type " + std::to_string(type));
        const table ref = reference_matrix(rows, type);
        std::vector<std::string> expected_log = progress_lines(n);
        if (type == dtype_spearman) {
            std::vector<std::string> ranking = progress_lines(n);
            ranking.insert(ranking.begin(), "calculate rank...");
            expected_log.insert(expected_log.begin(), ranking.begin(), ranking.end());
        }
        for (int thread_n : {1, 3, 64, 64}) {
            SCOPED_TRACE("thread_n " + std::to_string(thread_n));
            const phase_result res = run_phase(rows, type, thread_n);
            EXPECT_EQ(res.log, expected_log);
            EXPECT_TRUE(res.generator == expected_generator);
            size_t differing = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    if (bits(res.matrix[i][j]) != bits(ref[i][j]) || bits(res.matrix[i][j]) != bits(res.matrix[j][i]))
                        ++differing;
            EXPECT_EQ(differing, 0u);
        }
    }
}

TEST(DistancePhase, RowPreparationAndDiagonal) {
    const table rows = {
        {0, 0, 0, 0},      // zeros
        {2, 2, 2, 2},      // constant
        {1, 2, 4, 3},      // distinct
        {-1, -3, 0, -2},   // no positive entry
        {3, 0, 3, 1},      // a tie
        {3, 4, 0, 0},      // length 5
    };
    const int n = 6;

    const phase_result euclid = run_phase(rows, dtype_euclidean, 64);
    for (int i = 0; i < n; ++i) EXPECT_EQ(euclid.matrix[i][i], 0.0) << i;
    EXPECT_EQ(euclid.data, rows);

    const phase_result ratio = run_phase(rows, dtype_ratio, 64);
    EXPECT_EQ(ratio.matrix[0][0], 1.0);
    EXPECT_EQ(ratio.matrix[3][3], 1.0);

    const phase_result pearson = run_phase(rows, dtype_pearson, 64);
    EXPECT_EQ(pearson.matrix[0][0], 1.0);
    EXPECT_EQ(pearson.matrix[1][1], 1.0);

    // Ranks replace the values: zero-based, ties sharing the mean position.
    const phase_result spearman = run_phase(rows, dtype_spearman, 64);
    EXPECT_EQ(spearman.data[0], (std::vector<double>{1.5, 1.5, 1.5, 1.5}));
    EXPECT_EQ(spearman.data[2], (std::vector<double>{0, 1, 3, 2}));
    EXPECT_EQ(spearman.data[3], (std::vector<double>{2, 0, 3, 1}));
    EXPECT_EQ(spearman.data[4], (std::vector<double>{2.5, 0, 2.5, 1}));
    EXPECT_EQ(spearman.matrix[0][0], 1.0);
    EXPECT_EQ(spearman.matrix[1][1], 1.0);

    const phase_result cosine = run_phase(rows, dtype_cosine, 64);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(cosine.matrix[0][j], 1.0) << j;
        EXPECT_EQ(cosine.matrix[j][0], 1.0) << j;
    }
    EXPECT_EQ(cosine.data, rows);

    kmeans_probe km(n, 4, 1);
    km.set_data(rows);
    km.cal_model();
    EXPECT_EQ(km.dmodel[0], 0.0);
    EXPECT_EQ(km.dmodel[1], 4.0);
    EXPECT_EQ(km.dmodel[5], 5.0);
}

TEST(DistancePhase, OneObjectAndNoObject) {
    const phase_result one = run_phase({{3.0, 1.0}}, dtype_euclidean, 64);
    EXPECT_EQ(one.log, (std::vector<std::string>{"1/1"}));
    EXPECT_EQ(one.matrix, (table{{0.0}}));

    kmeans_probe none(0, 3, 1);
    none.distance_type = 7;  // no pair, so nothing to refuse
    cout_capture cap;
    none.compute_distance_matrix(64);
    EXPECT_EQ(cap.text(), "");
    EXPECT_TRUE(none.sander->generator == std::minstd_rand0(123));
}

TEST(DistancePhase, UnknownTypeEndsTheRunOnce) {
    for (int type : {7, 5, -1}) {
        SCOPED_TRACE(type);
        child_result res = run_in_child([type] {
            kmeans_probe km(20, 2, 1);
            km.set_data(mixed_table(20, 2));
            km.distance_type = type;
            std::cout << "estimate distance..." << std::endl;
            km.compute_distance_matrix(64);
            std::cout << "returned" << std::endl;
        });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, "estimate distance...\nwrong distance type.\n");
    }
}

TEST(DistanceWorker, ComputesAPairWhenEitherCellIsUnset) {
    const table rows = {{0, 0}, {3, 4}, {6, 8}};
    kmeans_probe km(3, 2, 1);
    km.set_data(rows);
    km.set_matrix({{-1, 5, 7}, {5, -1, -1}, {-1, -1, -1}});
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
    km.cal_set();  // appends, does not clear
    EXPECT_EQ(km.data_set.size(), 8u);

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) km.distance_matrix[i][j] = -1.0;
    finished_threads3 = 0;
    std::vector<int> slice = {2, 0, 1, 3};
    cout_capture cap;
    compute_distance_ratio(&slice, km.distance_matrix, &km.data_set, 4);
    EXPECT_EQ(cap.text(), "4/1\n4/2\n4/3\n4/4\n");
    const double third = 1.0 - 1.0 / 3.0;  // one shared column of three
    const table expected = {
        {0.0, third, 1.0, third},
        {third, 0.0, 1.0, third},
        {1.0, 1.0, 1.0, 1.0},
        {third, third, 1.0, 0.0},
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(km.distance_matrix[i][j], expected[i][j]) << i << "," << j;
}

}  // namespace
