// The fast distance phase against its straightforward form: the same matrix
// bit for bit, the same log and the same generator state, under every
// distance type; and the vector kernels of every instruction set the
// processor runs against the measures pair by pair.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "distance_kernels.h"
#include "prepared_rows.h"
#include "distance_reference.h"
#include "fdistance.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using table = std::vector<std::vector<double>>;


enum class odd_cells { none, nan, inf, signed_nans };

// Rows that stress the measures: small integers and halves (many ties),
// zeros, negatives, copies of earlier rows, rows of zeros, constant rows, and
// a few NaN or infinite cells.
table awkward_table(int rows, int cols, odd_cells odd, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(-4, 6);
    table t;
    for (int r = 0; r < rows; ++r) {
        std::vector<double> row(static_cast<size_t>(cols));
        const int kind = r % 9;
        for (double& v : row) {
            if (kind == 1)
                v = 0.0;
            else if (kind == 2)
                v = 2.5;
            else
                v = value(gen) * (kind == 3 ? 0.5 : 1.0) * (kind == 4 && (gen() & 1) ? 0.0 : 1.0);
        }
        if (kind == 5 && r >= 3) row = t[static_cast<size_t>(r - 3)];
        t.push_back(row);
    }
    if (cols > 0 && odd == odd_cells::nan) {
        t[static_cast<size_t>(rows / 3)][static_cast<size_t>(cols / 2)] = nan_v;
        t[static_cast<size_t>(rows - 1)][0] = nan_v;
    }
    // NaNs of both signs, in one column and in different ones, so that a sum
    // or product meets two NaNs: which one it keeps shows its operand order.
    if (cols > 3 && odd == odd_cells::signed_nans) {
        t[static_cast<size_t>(rows / 3)][1] = nan_v;
        t[static_cast<size_t>(rows / 3)][static_cast<size_t>(cols - 2)] = -nan_v;
        t[static_cast<size_t>(rows / 2)][1] = -nan_v;
        t[static_cast<size_t>(rows - 1)][0] = -nan_v;
        t[static_cast<size_t>(rows - 1)][static_cast<size_t>(cols - 1)] = nan_v;
        t[static_cast<size_t>(rows / 4)][0] = inf_v;
    }
    if (cols > 0 && odd == odd_cells::inf) {
        t[static_cast<size_t>(rows / 4)][0] = inf_v;
        t[static_cast<size_t>(rows / 2)][static_cast<size_t>(cols - 1)] = -inf_v;
        t[static_cast<size_t>(rows - 2)][static_cast<size_t>(cols / 3)] = inf_v;
    }
    return t;
}

// The rows of a table as the engine takes them: row pointers and each row's
// length.
class row_views {
public:
    explicit row_views(table& rows) {
        for (std::vector<double>& row : rows) {
            data_.push_back(row.data());
            lengths_.push_back(row_length(row.data(), static_cast<int>(row.size())));
        }
    }
    double** data() const { return const_cast<double**>(data_.data()); }
    const double* lengths() const { return lengths_.data(); }

private:
    std::vector<double*> data_;
    std::vector<double> lengths_;
};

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
    km.thread_n = 64;  // the helper steps of the fast phase as in a run
    // The fast phase writes every cell without marking it first: a cell it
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

phase_outcome run_fast(const table& rows, int type, int thread_n) {
    return run(rows, type, [thread_n](kmeans_probe& km) { km.compute_distance_matrix(thread_n); });
}

phase_outcome run_reference(const table& rows, int type, int thread_n) {
    return run(rows, type, [thread_n](kmeans_probe& km) { reference_compute_distance_matrix(km, thread_n); });
}

void expect_same_outcome(const phase_outcome& fast, const phase_outcome& ref) {
    EXPECT_EQ(fast.log, ref.log);
    EXPECT_TRUE(fast.generator == ref.generator);
    size_t differing = 0;
    for (size_t i = 0; i < ref.matrix.size(); ++i)
        for (size_t j = 0; j < ref.matrix.size(); ++j)
            if (fast.matrix[i][j] != ref.matrix[i][j]) ++differing;
    EXPECT_EQ(differing, 0u);
    // Ranks and lengths are left for the rest of the run.
    EXPECT_TRUE(bits(fast.dmodel) == bits(ref.dmodel));
    for (size_t i = 0; i < ref.data.size(); ++i) EXPECT_TRUE(bits(fast.data[i]) == bits(ref.data[i])) << i;
}

struct shape_case {
    int rows;
    int cols;
    odd_cells odd;
};

TEST(FastDistancePhase, SameMatrixLogAndGeneratorAsTheStraightforwardPhase) {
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
                expect_same_outcome(run_fast(rows, type, thread_n), run_reference(rows, type, thread_n));
            }
        }
    }
}

// Where two rows hold NaNs of both signs, a measure's NaN depends on which row
// enters first; the fast phase always takes the lower-numbered object first,
// so its matrix is still one and the same, and symmetric bit for bit.
TEST(FastDistancePhase, NaNsOfBothSignsGiveOneSymmetricMatrix) {
    table rows = awkward_table(30, 6, odd_cells::inf, 7);
    rows[3][0] = nan_v;
    rows[11][0] = -nan_v;
    rows[20][2] = -nan_v;
    rows[21][2] = nan_v;
    for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
        SCOPED_TRACE("distance type " + std::to_string(type));
        const phase_outcome first = run_fast(rows, type, 64);
        for (size_t i = 0; i < first.matrix.size(); ++i)
            for (size_t j = 0; j < i; ++j) ASSERT_EQ(first.matrix[i][j], first.matrix[j][i]) << i << "," << j;
        for (int thread_n : {1, 3, 64}) EXPECT_EQ(run_fast(rows, type, thread_n).matrix, first.matrix) << thread_n;
    }
    // Under Euclidean with the NaNs in the first column the order decides the
    // sign of the result: the phase's cell is the lower row's.
    std::vector<double> x = measured_rows(rows, dtype_euclidean)[3], y = measured_rows(rows, dtype_euclidean)[11];
    ASSERT_NE(bits(reference_measure(x, y, dtype_euclidean)), bits(reference_measure(y, x, dtype_euclidean)));
    EXPECT_EQ(run_fast(rows, dtype_euclidean, 64).matrix[11][3], bits(reference_measure(x, y, dtype_euclidean)));
}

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

// The worker on its own: a slice against a matrix where some pairs are done.
TEST(FastDistanceWorker, SkipsDonePairsAndComputesHalfStoredOnes) {
    const table rows = awkward_table(19, 4, odd_cells::none, 3);
    kmeans_probe km(19, 4, 1);
    km.set_data(rows);
    for (int i = 0; i < 19; ++i)
        for (int j = 0; j < 19; ++j) km.distance_matrix[i][j] = -1.0;
    km.distance_matrix[2][9] = km.distance_matrix[9][2] = 42.0;  // done: left alone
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
            const double expected = reference_measure(copy[static_cast<size_t>(std::min(own, j))],
                                            copy[static_cast<size_t>(std::max(own, j))], dtype_pearson);
            EXPECT_EQ(bits(km.distance_matrix[own][j]), bits(expected)) << own << "," << j;
            EXPECT_EQ(bits(km.distance_matrix[j][own]), bits(expected)) << own << "," << j;
        }
    EXPECT_EQ(km.distance_matrix[2][9], 42.0);
    EXPECT_EQ(km.distance_matrix[9][2], 42.0);
    EXPECT_EQ(km.distance_matrix[3][4], -1.0);  // neither object in the slice
}

TEST(FastDistanceWorker, UnknownTypeEndsTheRunAtTheFirstPendingPair) {
    child_result res = run_in_child([] {
        kmeans_probe km(12, 2, 1);
        km.set_data(awkward_table(12, 2, odd_cells::none, 1));
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) km.distance_matrix[i][j] = -1.0;
        std::vector<int> slice = {5};
        compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, 12, 2, 9);
        std::cout << "returned" << std::endl;
    });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "wrong distance type.\n");

    // With every pair of the slice done there is nothing to compute, as in the
    // straightforward worker, which never reaches the measure then.
    kmeans_probe km(3, 2, 1);
    km.set_matrix({{0, 1, 2}, {1, 0, 3}, {2, 3, 0}});
    finished_threads3 = 0;
    std::vector<int> slice = {1};
    cout_capture cap;
    compute_distance_th(&slice, km.distance_matrix, km.data, km.dmodel, 3, 2, 9);
    EXPECT_EQ(cap.text(), "3/1\n");
}

}  // namespace
