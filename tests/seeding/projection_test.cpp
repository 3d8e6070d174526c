// The sparse principal component projection against an independent
// computation: the covariance matrix of the fully centred table, divided by
// N - 1 (the divisor the library's analysis uses), diagonalised here by a
// cyclic Jacobi rotation, and the rows projected onto its eigenvectors with
// only their non-zero cells centred.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "capture.h"
#include "dataanalysis.h"
#include "fdistance.h"
#include "fixtures.h"
#include "probe.h"
#include "projection.h"
#include "projection_reference.h"
#include "thread_runner.h"

namespace {

using table = std::vector<std::vector<double>>;

struct eigen_system {
    std::vector<double> values;  // descending
    table vectors;               // vectors[j][c]: entry j of eigenvector c
};

eigen_system jacobi(table a) {
    const size_t n = a.size();
    table v(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i) v[i][i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (size_t p = 0; p < n; ++p)
            for (size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (size_t p = 0; p < n; ++p) {
            for (size_t q = p + 1; q < n; ++q) {
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (size_t k = 0; k < n; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (size_t k = 0; k < n; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (size_t k = 0; k < n; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a[x][x] > a[y][y]; });
    eigen_system e{std::vector<double>(n), table(n, std::vector<double>(n))};
    for (size_t c = 0; c < n; ++c) {
        e.values[c] = a[order[c]][order[c]];
        for (size_t j = 0; j < n; ++j) e.vectors[j][c] = v[j][order[c]];
    }
    return e;
}

std::vector<double> column_means(const table& x) {
    std::vector<double> m(x[0].size(), 0.0);
    for (const auto& row : x)
        for (size_t j = 0; j < row.size(); ++j) m[j] += row[j];
    for (double& mj : m) mj /= static_cast<double>(x.size());
    return m;
}

// Covariance of the fully centred table, zero cells counting as values 0.
eigen_system covariance_eigen(const table& x) {
    const std::vector<double> m = column_means(x);
    const size_t p = m.size();
    table cov(p, std::vector<double>(p, 0.0));
    for (const auto& row : x)
        for (size_t i = 0; i < p; ++i)
            for (size_t j = 0; j < p; ++j) cov[i][j] += (row[i] - m[i]) * (row[j] - m[j]);
    for (auto& row : cov)
        for (double& c : row) c /= static_cast<double>(x.size() - 1);
    return jacobi(cov);
}

// Score of every row on eigenvector c, the zero cells adding nothing.
std::vector<double> partial_scores(const table& x, const eigen_system& e, size_t c) {
    const std::vector<double> m = column_means(x);
    std::vector<double> s;
    for (const auto& row : x) {
        double sum = 0.0;
        for (size_t j = 0; j < row.size(); ++j)
            if (row[j] != 0.0) sum += (row[j] - m[j]) * e.vectors[j][c];
        s.push_back(sum);
    }
    return s;
}

void expect_scores_up_to_sign(const kmeans_probe& km, const std::vector<double>& expected, int c) {
    double dot = 0.0, scale = 0.0;
    for (size_t r = 0; r < expected.size(); ++r) {
        dot += km.component[r][c] * expected[r];
        scale = std::max(scale, std::fabs(expected[r]));
    }
    const double sign = dot >= 0 ? 1.0 : -1.0;
    for (size_t r = 0; r < expected.size(); ++r)
        EXPECT_NEAR(km.component[r][c], sign * expected[r], 1e-7 * scale) << "object " << r << ", component " << c;
}

const table dense = {{2, 1, 3}, {4, 3, 1}, {5, 7, 2}, {1, 2, 2}, {6, 5, 4}, {3, 9, 5}};

// Zero cells, a row of zeros (object 3) and a column of zeros (column 3).
const table sparse = {{2, 0, 3, 0}, {4, 3, 0, 0}, {0, 7, 2, 0}, {0, 0, 0, 0}, {6, 5, 4, 0}, {3, 1, 5, 0}};

void check_against_covariance(const table& x, int k) {
    const int n = static_cast<int>(x.size()), p = static_cast<int>(x[0].size());
    kmeans_probe km(n, p, k);
    km.set_data(x);
    const double sentinel = -777.0;
    for (int c = 0; c < k; ++c) km.ctribute[c] = sentinel;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < k; ++c) km.component[r][c] = sentinel;

    km.run_pca();

    const int used = std::min(k, p);
    ASSERT_EQ(km.component_n, used);
    const eigen_system e = covariance_eigen(x);
    for (int c = 0; c < used; ++c) {
        // The directions are only defined for separated eigenvalues.
        if (c + 1 < p) {
            ASSERT_GT(e.values[static_cast<size_t>(c)] - e.values[static_cast<size_t>(c) + 1], 1e-3);
        }
        EXPECT_NEAR(km.ctribute[c], e.values[static_cast<size_t>(c)], 1e-9 * e.values[0]) << "component " << c;
        expect_scores_up_to_sign(km, partial_scores(x, e, static_cast<size_t>(c)), c);
    }
    for (int c = used; c < k; ++c) {
        EXPECT_EQ(km.ctribute[c], sentinel);
        for (int r = 0; r < n; ++r) EXPECT_EQ(km.component[r][c], sentinel);
    }
}

}  // namespace

TEST(RunPca, DenseTableMatchesTheCovarianceEigenproblem) {
    check_against_covariance(dense, 1);
    check_against_covariance(dense, 2);
    check_against_covariance(dense, 3);
}

TEST(RunPca, MoreClustersThanColumnsUsesEveryColumn) { check_against_covariance(dense, 5); }

TEST(RunPca, DenseScoresAreTheFullyCentredRowsTimesTheDirections) {
    kmeans_probe km(6, 3, 2);
    km.set_data(dense);
    km.run_pca();
    const eigen_system e = covariance_eigen(dense);
    const std::vector<double> m = column_means(dense);
    for (size_t c = 0; c < 2; ++c) {
        std::vector<double> full(dense.size(), 0.0);
        for (size_t r = 0; r < dense.size(); ++r)
            for (size_t j = 0; j < 3; ++j) full[r] += (dense[r][j] - m[j]) * e.vectors[j][c];
        expect_scores_up_to_sign(km, full, static_cast<int>(c));
    }
}

TEST(RunPca, ZeroCellsAddNothingToTheScores) {
    check_against_covariance(sparse, 2);
    kmeans_probe km(6, 4, 2);
    km.set_data(sparse);
    km.run_pca();
    // The row of zeros scores 0, not minus the projection of the means.
    EXPECT_EQ(km.component[3][0], 0.0);
    EXPECT_EQ(km.component[3][1], 0.0);
}

TEST(RunPca, OneObjectScoresZero) {
    kmeans_probe km(1, 3, 2);
    km.set_data({{1.5, 2, 7}});
    km.run_pca();
    EXPECT_EQ(km.component_n, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(km.ctribute[c], 0.0);
        EXPECT_EQ(km.component[0][c], 0.0);
    }
}

TEST(RunPca, SameTableSameBitsOnEveryRun) {
    kmeans_probe a(6, 4, 3), b(6, 4, 3);
    a.set_data(sparse);
    b.set_data(sparse);
    a.run_pca();
    b.run_pca();
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(a.ctribute[c], b.ctribute[c]);
        for (int r = 0; r < 6; ++r) EXPECT_EQ(a.component[r][c], b.component[r][c]);
    }
}

TEST(RunPca1, ProjectsOnTheFirstComponentOnly) {
    kmeans_probe km(6, 3, 3);
    km.set_data(dense);
    km.ctribute[1] = 5.0;
    km.component[0][1] = 5.0;
    km.run_pca1();
    EXPECT_EQ(km.component_n, 1);
    const eigen_system e = covariance_eigen(dense);
    EXPECT_NEAR(km.ctribute[0], e.values[0], 1e-9 * e.values[0]);
    expect_scores_up_to_sign(km, partial_scores(dense, e, 0), 0);
    EXPECT_EQ(km.ctribute[1], 5.0);
    EXPECT_EQ(km.component[0][1], 5.0);
}

TEST(RunPca, LibraryRefusalEndsTheRunWithItsMessage) {
    struct refusal {
        const char* name;
        int nrow, ncol, k;
        table values;
    };
    const std::vector<refusal> cases = {
        {"not a number", 2, 2, 1, {{1, nan_v}, {2, 3}}},
        {"infinite", 2, 2, 1, {{1, 2}, {inf_v, 3}}},
        {"no columns", 2, 0, 1, {{}, {}}},
        {"no objects", 0, 2, 1, {}},
        {"no components", 2, 2, 0, {{1, 2}, {2, 3}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        kmeans_probe km(tc.nrow, tc.ncol, tc.k);
        km.set_data(tc.values);
        const child_result res = run_in_child([&] { km.run_pca(); });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, "principal component analysis failed.\n");
    }
}

TEST(RunPca1, WithoutAClusterSlotEndsTheRunInsteadOfWritingPastTheBuffers) {
    kmeans_probe km(2, 2, 0);
    km.set_data({{1, 2}, {2, 3}});
    const child_result res = run_in_child([&] { km.run_pca1(); });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "principal component analysis failed.\n");
}


namespace {

struct analysis_case {
    const char* name;
    table x;
    int k;
};

table random_table(int rows, int cols, unsigned seed, double zero_share) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> value(3.0, 2.0);
    table x(static_cast<size_t>(rows), std::vector<double>(static_cast<size_t>(cols)));
    for (auto& row : x)
        for (double& v : row) v = unit(gen) < zero_share ? 0.0 : value(gen);
    return x;
}

// Rows replaced by their zero-based ranks, as distance type 3 leaves them:
// each row's lowest value, when alone, becomes a zero cell.
table ranked(table x) {
    for (auto& row : x) {
        std::vector<double> v = row;
        cal_rank(v, static_cast<int>(row.size()), row.data());
    }
    return x;
}

std::vector<analysis_case> analysis_cases() {
    // Zero cells of both signs, a row of zeros (17), a column of zeros (23),
    // ties, and cells equal to their column's mean.
    std::mt19937 gen(5);
    const double pool[] = {0, 0, 0, -0.0, 1, 2, 2, 2.5, -1, 7};
    table ties(300, std::vector<double>(40));
    for (auto& row : ties)
        for (double& v : row) v = pool[gen() % 10];
    for (double& v : ties[17]) v = 0.0;
    for (auto& row : ties) row[23] = 0.0;

    table constant = random_table(60, 12, 11, 0.2);
    for (auto& row : constant) row[3] = 4.25, row[8] = -1.0;  // constant columns

    // Groups that the leading components separate, and many columns: the
    // products are taken in tiles of columns.
    table wide = random_table(40, 1300, 13, 0.3);
    for (size_t r = 0; r < wide.size(); ++r)
        for (size_t j = (r % 3) * 400; j < (r % 3) * 400 + 250; ++j)
            if (wide[r][j] != 0) wide[r][j] += 6.0;

    return {
        {"dense", random_table(40, 9, 1, 0.0), 3},
        {"many zero cells", random_table(120, 30, 2, 0.7), 5},
        {"zero rows and columns, ties", ties, 4},
        {"constant columns", constant, 2},
        {"ranks", ranked(random_table(50, 15, 3, 0.1)), 3},
        {"one row", random_table(1, 6, 4, 0.3), 2},
        {"fewer rows than components", random_table(3, 10, 5, 0.2), 5},
        {"fewer columns than the block", random_table(25, 3, 6, 0.2), 3},
        {"components equal to the columns", random_table(30, 5, 7, 0.3), 5},
        {"one component", random_table(80, 20, 8, 0.4), 1},
        {"a block of 40 over tiles of columns", random_table(30, 450, 9, 0.5), 20},
        {"wide groups", wide, 7},
    };
}

// Row pointers to a table's values, as the object's data.
std::vector<double*> rows_of(table& x) {
    std::vector<double*> rows;
    for (auto& row : x) rows.push_back(row.data());
    return rows;
}

}  // namespace

// The analysis and the projection against the library's own analysis and the
// straightforward projection, bit for bit, whatever the number of workers.
// The library's variances and directions, and its scores, bit for bit, from
// the analysis on `workers` threads with the kernels of `isa`.
void expect_the_librarys_bits(const analysis_case& tc, const library_projection_result& want, int workers,
                              product_form form) {
    const int n = static_cast<int>(tc.x.size()), p = static_cast<int>(tc.x[0].size());
    const int k = std::min(tc.k, p);
    table x = tc.x;
    std::vector<double*> data = rows_of(x);
    const principal_axes axes = analyse_table(data.data(), n, p, k, workers, form);
    ASSERT_EQ(axes.count, k);
    for (int c = 0; c < k; ++c) {
        EXPECT_EQ(bits(axes.variances[size_t(c)]), bits(want.variances[size_t(c)])) << "variance " << c;
        for (int j = 0; j < p; ++j)
            ASSERT_EQ(bits(axes.directions[size_t(j) * size_t(k) + size_t(c)]), bits(want.directions[size_t(j)][size_t(c)]))
                << "direction " << c << ", entry " << j;
    }
    table scores(size_t(n), std::vector<double>(size_t(k), -777.0));
    std::vector<double*> out = rows_of(scores);
    project_table(data.data(), n, p, axes, workers, out.data(), form.isa);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < k; ++c)
            ASSERT_EQ(bits(scores[size_t(r)][size_t(c)]), bits(want.scores[size_t(r)][size_t(c)]))
                << "object " << r << ", component " << c;
}

// The library's own analysis of a case, the reference of the two tests below.
library_projection_result librarys_analysis(const analysis_case& tc) {
    const int n = static_cast<int>(tc.x.size()), p = static_cast<int>(tc.x[0].size());
    table x = tc.x;
    std::vector<double*> data = rows_of(x);
    return library_projection(data.data(), n, p, std::min(tc.k, p));
}

#if defined(__aarch64__)
#define SKIP_WHERE_THE_LIBRARY_FUSES()                                                                        \
    GTEST_SKIP() << "the arm64 build of the library fuses its multiplies and adds, which ours never do: " \
                    "its analysis and ours differ in the last bits there"
#else
#define SKIP_WHERE_THE_LIBRARY_FUSES() (void)0
#endif

// check(tc, the library's analysis of tc) for each case.
template <typename Check>
void with_each_case(Check check) {
    for (const analysis_case& tc : analysis_cases()) {
        SCOPED_TRACE(tc.name);
        check(tc, librarys_analysis(tc));
    }
}

TEST(AnalyseTable, SameBitsAsTheLibrarysAnalysisOnAnyNumberOfWorkers) {
    SKIP_WHERE_THE_LIBRARY_FUSES();
    with_each_case([](const analysis_case& tc, const library_projection_result& want) {
        for (int workers : {1, 2, 7, 64}) {
            SCOPED_TRACE(workers);
            expect_the_librarys_bits(tc, want, workers, product_form{});
        }
    });
}

// Each instruction set the processor runs, not only the one a run takes.
TEST(AnalyseTable, SameBitsAsTheLibrarysAnalysisWithEveryInstructionSet) {
    SKIP_WHERE_THE_LIBRARY_FUSES();
    with_each_case([](const analysis_case& tc, const library_projection_result& want) {
        for (const kernel_isa isa : supported_kernel_isas()) {
            SCOPED_TRACE(static_cast<int>(isa));
            expect_the_librarys_bits(tc, want, 7, product_form{isa, 0, false});
        }
    });
}

// The table walked in tiles of any number of rows, a tile's last rows
// fewer than the others, with the products of zero cells masked or added.
TEST(AnalyseTable, SameBitsAsTheLibrarysAnalysisOverAnyTilesOfRows) {
    SKIP_WHERE_THE_LIBRARY_FUSES();
    with_each_case([](const analysis_case& tc, const library_projection_result& want) {
        for (const size_t tile_rows : {size_t{1}, size_t{3}, size_t{8}, size_t{13}, tc.x.size()})
            for (const bool masked : {false, true}) {
                SCOPED_TRACE(std::to_string(tile_rows) + " rows a tile" + (masked ? ", masked" : ""));
                expect_the_librarys_bits(tc, want, tile_rows % 2 == 0 ? 2 : 7,
                                         product_form{best_kernel_isa(), tile_rows, masked});
            }
    });
}

// A table of more rows than the tiles the analysis cuts by itself hold, on
// any number of workers.
TEST(AnalyseTable, SameBitsAsTheLibrarysAnalysisOverTheTilesItCuts) {
    SKIP_WHERE_THE_LIBRARY_FUSES();
    const analysis_case tall{"more rows than a tile", random_table(2100, 520, 14, 0.3), 3};
    const library_projection_result want = librarys_analysis(tall);
    for (int workers : {1, 2, 7, 64}) {
        SCOPED_TRACE(workers);
        expect_the_librarys_bits(tall, want, workers, product_form{});
    }
}

// Cells near the largest double, whose products overflow: where the
// library's analysis refuses such a table (the library here refuses what
// the products of its first round hold), ours refuses it too; where it
// went on, the block would hold entries that are not finite and the masked
// form would be taken by itself.
TEST(AnalyseTable, SameBitsAsTheLibrarysAnalysisWhereTheProductsOverflow) {
    SKIP_WHERE_THE_LIBRARY_FUSES();
    table huge = random_table(30, 12, 15, 0.4);
    for (auto& row : huge)
        for (double& v : row) v *= 1e300;
    const analysis_case tc{"huge cells", huge, 3};
    bool refused = false;
    library_projection_result want;
    try {
        want = librarys_analysis(tc);
    } catch (...) {
        refused = true;
    }
    for (int workers : {1, 7}) {
        SCOPED_TRACE(workers);
        if (refused) {
            table x = huge;
            std::vector<double*> data = rows_of(x);
            EXPECT_ANY_THROW(analyse_table(data.data(), 30, 12, 3, workers));
        } else {
            expect_the_librarys_bits(tc, want, workers, product_form{});
        }
    }
}

TEST(AnalyseTable, RefusesWhatTheLibrarysAnalysisRefuses) {
    table x = {{1, 2}, {2, 3}};
    std::vector<double*> data = rows_of(x);
    EXPECT_ANY_THROW(analyse_table(data.data(), 2, 2, 0, 2));
    EXPECT_ANY_THROW(analyse_table(data.data(), 2, 2, 3, 2));
    EXPECT_ANY_THROW(analyse_table(data.data(), 0, 2, 1, 2));
    EXPECT_ANY_THROW(analyse_table(data.data(), 2, 0, 1, 2));
    x[1][0] = -inf_v;
    EXPECT_ANY_THROW(analyse_table(data.data(), 2, 2, 1, 2));
    x[1][0] = nan_v;
    EXPECT_ANY_THROW(analyse_table(data.data(), 2, 2, 1, 2));
}

// A table wider than the means take at once: a cell that is not finite in
// any column, the first of a run of them or the last, is refused.
TEST(AnalyseTable, RefusesACellThatIsNotFiniteInAnyColumn) {
    for (const double bad : {nan_v, inf_v, -inf_v})
        for (const size_t column : {size_t{0}, size_t{31}, size_t{33}, size_t{63}, size_t{69}}) {
            SCOPED_TRACE(std::to_string(bad) + " in column " + std::to_string(column));
            table x = random_table(5, 70, 16, 0.3);
            x[3][column] = bad;
            std::vector<double*> data = rows_of(x);
            EXPECT_ANY_THROW(analyse_table(data.data(), 5, 70, 2, 2));
        }
}

// Directions that are not finite: a zero cell, or one equal to its mean,
// still adds nothing to a score, as in the straightforward projection.
TEST(ProjectTable, ZeroCellsAddNothingWhereTheirDirectionIsNotFinite) {
    principal_axes axes;
    axes.count = 2;
    axes.means = {0.5, 2.0, 1.0};
    // Entry j of direction c at j * 2 + c.
    axes.directions = {nan_v, inf_v, 0.5, -1.0, 2.0, 0.25};
    table x = {{0.0, 3.0, 1.0}, {1.5, 0.0, 5.0}};
    std::vector<double*> data = rows_of(x);
    table scores(2, std::vector<double>(2, -777.0));
    std::vector<double*> out = rows_of(scores);
    for (const kernel_isa isa : supported_kernel_isas()) {
        project_table(data.data(), 2, 3, axes, 1, out.data(), isa);
        // Row 0: column 0 is 0 and column 2 equals its mean; only column 1
        // counts: (3 - 2) x (0.5, -1).
        EXPECT_EQ(scores[0][0], 0.5);
        EXPECT_EQ(scores[0][1], -1.0);
        // Row 1: column 0 (1.5 - 0.5) meets the NaN and infinite entries.
        EXPECT_TRUE(std::isnan(scores[1][0]));
        EXPECT_TRUE(std::isinf(scores[1][1]));
    }
}

TEST(AnalysisWorkers, OnePerCoreAtMostAndNoneForAFewCells) {
    EXPECT_EQ(analysis_workers(10, 10, 64), 1);
    EXPECT_EQ(analysis_workers(1, 1 << 17, 64), std::min(2, machine_cores()));
    EXPECT_EQ(analysis_workers(1000, 20000, 64), std::min(64, machine_cores()));
    EXPECT_EQ(analysis_workers(1000, 20000, 1), 1);
}
