// The threaded distance phase: progress lines, the matrix under every
// distance type and the row preparation; and the phase against its
// straightforward form: the same matrix bit for bit, the same log and the
// same generator state, under every distance type.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "distance_reference.h"
#include "distance_tables.h"
#include "fdistance.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using namespace distance_tables;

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

// Whether every pair of the table has one distance whichever row enters
// first. Where it has not, the straightforward phase itself depends on the
// timing of its workers, so a comparison needs tables where it has.
bool symmetric_bits(const table& t, int type) {
    table rows = measured_rows(t, type);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (bits(reference_measure(rows[i], rows[j], type)) != bits(reference_measure(rows[j], rows[i], type)))
                return false;
    return true;
}

struct phase_outcome {
    std::vector<std::vector<uint64_t>> matrix;
    table data;
    std::vector<double> dmodel;
    std::vector<std::string> log;
    std::minstd_rand0 generator;
};

template <typename Phase>
phase_outcome run(const table& rows, int type, Phase phase) {
    const int n = static_cast<int>(rows.size()), cn = static_cast<int>(rows[0].size());
    kmeans_probe km(n, cn, 2);
    km.set_data(rows);
    km.distance_type = type;
    km.thread_n = 64;  // the helper steps of the phase as in a run
    // The phase writes every cell without marking it first: a cell it
    // missed would keep this NaN, whose payload no measure makes.
    const double unwritten = std::bit_cast<double>(uint64_t{0x7ff8deadbeef1234});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) km.distance_matrix[i][j] = unwritten;
    phase_outcome out;
    {
        cout_capture cap;
        phase(km);
        out.log = split_lines(cap.text());
    }
    for (int i = 0; i < n; ++i) {
        std::vector<uint64_t> row(static_cast<size_t>(n));
        std::memcpy(row.data(), km.distance_matrix[i], sizeof(double) * static_cast<size_t>(n));
        out.matrix.push_back(row);
        out.data.emplace_back(km.data[i], km.data[i] + cn);
        out.dmodel.push_back(km.dmodel[i]);
    }
    out.generator = km.sander->generator;
    return out;
}

phase_outcome run_engine(const table& rows, int type, int thread_n) {
    return run(rows, type, [thread_n](kmeans_probe& km) { km.compute_distance_matrix(thread_n); });
}

phase_outcome run_reference(const table& rows, int type, int thread_n) {
    return run(rows, type, [thread_n](kmeans_probe& km) { reference_compute_distance_matrix(km, thread_n); });
}

void expect_same_outcome(const phase_outcome& got, const phase_outcome& ref) {
    EXPECT_EQ(got.log, ref.log);
    EXPECT_TRUE(got.generator == ref.generator);
    size_t differing = 0;
    for (size_t i = 0; i < ref.matrix.size(); ++i)
        for (size_t j = 0; j < ref.matrix.size(); ++j)
            if (got.matrix[i][j] != ref.matrix[i][j]) ++differing;
    EXPECT_EQ(differing, 0u);
    // Ranks and lengths are left for the rest of the run.
    EXPECT_TRUE(bits(got.dmodel) == bits(ref.dmodel));
    for (size_t i = 0; i < ref.data.size(); ++i) EXPECT_TRUE(bits(got.data[i]) == bits(ref.data[i])) << i;
}

struct shape_case {
    int rows;
    int cols;
    odd_cells odd;
};

TEST(DistancePhase, SameMatrixLogAndGeneratorAsTheStraightforwardPhase) {
    // Row counts away from multiples of the block (8) and tile sizes; column
    // counts away from multiples of the vector widths and of the 64-bit words
    // of Ratio; 2100 columns split a slice into several groups.
    const std::vector<shape_case> shapes = {
        {37, 0, odd_cells::none}, {37, 1, odd_cells::nan}, {43, 3, odd_cells::inf}, {45, 7, odd_cells::nan},
        {70, 33, odd_cells::inf}, {29, 70, odd_cells::nan}, {10, 5, odd_cells::none}, {1, 4, odd_cells::none},
        {40, 2100, odd_cells::inf},
        // Enough rows for the ranks, the lengths and the prepared rows to be
        // made by more than one helper worker.
        {600, 9, odd_cells::nan},
    };
    for (const shape_case& s : shapes) {
        const table rows = awkward_table(s.rows, s.cols, s.odd, static_cast<unsigned>(s.rows * 100 + s.cols));
        for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
            SCOPED_TRACE(std::to_string(s.rows) + " x " + std::to_string(s.cols) + ", distance type " +
                         std::to_string(type));
            ASSERT_TRUE(symmetric_bits(rows, type)) << "fixture: a measure depends on the order of its rows";
            for (int thread_n : {1, 64}) {
                SCOPED_TRACE("thread_n " + std::to_string(thread_n));
                expect_same_outcome(run_engine(rows, type, thread_n), run_reference(rows, type, thread_n));
            }
        }
    }
}

// Where two rows hold NaNs of both signs, a measure's NaN depends on which row
// enters first; the phase always takes the lower-numbered object first,
// so its matrix is still one and the same, and symmetric bit for bit.
TEST(DistancePhase, NaNsOfBothSignsGiveOneSymmetricMatrix) {
    table rows = awkward_table(30, 6, odd_cells::inf, 7);
    rows[3][0] = nan_v;
    rows[11][0] = -nan_v;
    rows[20][2] = -nan_v;
    rows[21][2] = nan_v;
    for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
        SCOPED_TRACE("distance type " + std::to_string(type));
        const phase_outcome first = run_engine(rows, type, 64);
        for (size_t i = 0; i < first.matrix.size(); ++i)
            for (size_t j = 0; j < i; ++j) ASSERT_EQ(first.matrix[i][j], first.matrix[j][i]) << i << "," << j;
        for (int thread_n : {1, 3, 64}) EXPECT_EQ(run_engine(rows, type, thread_n).matrix, first.matrix) << thread_n;
    }
    // Under Euclidean with the NaNs in the first column the order decides the
    // sign of the result: the phase's cell is the lower row's.
    std::vector<double> x = measured_rows(rows, dtype_euclidean)[3], y = measured_rows(rows, dtype_euclidean)[11];
    ASSERT_NE(bits(reference_measure(x, y, dtype_euclidean)), bits(reference_measure(y, x, dtype_euclidean)));
    EXPECT_EQ(run_engine(rows, dtype_euclidean, 64).matrix[11][3], bits(reference_measure(x, y, dtype_euclidean)));
}

}  // namespace
