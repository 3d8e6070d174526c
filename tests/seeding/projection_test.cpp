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
#include "fixtures.h"
#include "probe.h"
#include "projection.h"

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

// The straightforward builds: every cell set in hash storage sized for no
// cell, then converted; the centring read and written back cell by cell in
// hash storage.
void hash_built(const table& x, alglib::sparsematrix& s) {
    const int n = static_cast<int>(x.size()), p = static_cast<int>(x[0].size());
    alglib::sparsecreate(n, p, 0, s);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < p; ++c) alglib::sparseset(s, r, c, x[size_t(r)][size_t(c)]);
    alglib::sparseconverttocrs(s);
}

void hash_centred(const table& x, const alglib::real_1d_array& means, alglib::sparsematrix& s) {
    hash_built(x, s);
    alglib::sparseconverttohash(s);
    for (int r = 0; r < static_cast<int>(x.size()); ++r)
        for (int c = 0; c < static_cast<int>(x[0].size()); ++c) {
            const double cell = alglib::sparseget(s, r, c);
            if (cell != 0) alglib::sparseset(s, r, c, cell - means[c]);
        }
    alglib::sparseconverttocrs(s);
}

// Every array of the two compressed-row matrices, bit for bit.
void expect_same_matrix(const alglib::sparsematrix& a, const alglib::sparsematrix& b) {
    const alglib_impl::sparsematrix& x = *a.c_ptr();
    const alglib_impl::sparsematrix& y = *b.c_ptr();
    ASSERT_EQ(x.matrixtype, 1);
    ASSERT_EQ(y.matrixtype, 1);
    ASSERT_EQ(x.m, y.m);
    ASSERT_EQ(x.n, y.n);
    for (alglib::ae_int_t r = 0; r <= x.m; ++r) ASSERT_EQ(x.ridx.ptr.p_int[r], y.ridx.ptr.p_int[r]) << "row " << r;
    for (alglib::ae_int_t r = 0; r < x.m; ++r) {
        EXPECT_EQ(x.didx.ptr.p_int[r], y.didx.ptr.p_int[r]) << "row " << r;
        EXPECT_EQ(x.uidx.ptr.p_int[r], y.uidx.ptr.p_int[r]) << "row " << r;
    }
    for (alglib::ae_int_t i = 0; i < x.ridx.ptr.p_int[x.m]; ++i) {
        EXPECT_EQ(x.idx.ptr.p_int[i], y.idx.ptr.p_int[i]) << "entry " << i;
        EXPECT_EQ(std::bit_cast<uint64_t>(x.vals.ptr.p_double[i]), std::bit_cast<uint64_t>(y.vals.ptr.p_double[i]))
            << "entry " << i;
    }
}

// Variances and scores of the straightforward projection: the hash-built
// table analysed, its means, the hash round trip of the centring, the
// transpose times the directions.
struct projection_result {
    std::vector<double> variances;
    table scores;
};

projection_result straightforward_projection(const table& x, int k) {
    const int n = static_cast<int>(x.size()), p = static_cast<int>(x[0].size());
    alglib::sparsematrix s;
    hash_built(x, s);
    alglib::real_1d_array variances;
    alglib::real_2d_array directions;
    alglib::pcatruncatedsubspacesparse(s, n, p, k, 1e-9, 0, variances, directions);
    alglib::real_1d_array weights, means;
    weights.setlength(n);
    means.setlength(p);
    for (int r = 0; r < n; ++r) weights[r] = 1.0 / n;
    alglib::sparsemtv(s, weights, means);
    hash_centred(x, means, s);
    alglib::sparsetransposecrs(s);
    alglib::real_2d_array scores;
    alglib::sparsemtm(s, directions, k, scores);
    projection_result out{std::vector<double>(size_t(k)), table(size_t(n), std::vector<double>(size_t(k)))};
    for (int c = 0; c < k; ++c) out.variances[size_t(c)] = variances[c];
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < k; ++c) out.scores[size_t(r)][size_t(c)] = scores[r][c];
    return out;
}

// Tables with zero cells of both signs, rows and columns of zeros, ties, and
// cells equal to their column's mean (which the centring leaves out).
std::vector<table> tables_with_ties() {
    std::vector<table> tables = {
        sparse,
        // Column 0's mean is 2: its cells of 2 centre to 0. Column 2 holds -0.0.
        {{2, 1, -0.0}, {2, 0, 3}, {4, 1, 0}, {0, 0, 1}},
    };
    std::mt19937 gen(5);
    const double pool[] = {0, 0, 0, -0.0, 1, 2, 2, 2.5, -1, 7};
    table big(300, std::vector<double>(40));
    for (auto& row : big)
        for (double& v : row) v = pool[gen() % 10];
    for (double& v : big[17]) v = 0.0;
    for (auto& row : big) row[23] = 0.0;
    tables.push_back(big);
    // Columns that the transpose gathers eight at a time leave a part of five.
    table odd(50, std::vector<double>(13));
    for (auto& row : odd)
        for (double& v : row) v = pool[gen() % 10];
    tables.push_back(odd);
    return tables;
}

}  // namespace

TEST(RunPca, TablesBuiltAtTheirSizeAreTheHashBuiltOnes) {
    for (const table& x : tables_with_ties()) {
        SCOPED_TRACE(x.size());
        const int n = static_cast<int>(x.size()), p = static_cast<int>(x[0].size());
        kmeans_probe km(n, p, 1);
        km.set_data(x);
        alglib::sparsematrix built, want;
        sparse_table(km.data, n, p, built);
        hash_built(x, want);
        expect_same_matrix(built, want);

        alglib::real_1d_array means;
        means.setlength(p);
        const std::vector<double> m = column_means(x);
        for (int c = 0; c < p; ++c) means[c] = m[size_t(c)];
        alglib::sparsematrix centred, want_centred;
        partly_centred_transpose(km.data, n, p, means, centred);
        hash_centred(x, means, want_centred);
        alglib::sparsetransposecrs(want_centred);
        expect_same_matrix(centred, want_centred);
    }
}

TEST(RunPca, SameBitsAsTheStraightforwardProjection) {
    for (const table& x : tables_with_ties()) {
        SCOPED_TRACE(x.size());
        const int n = static_cast<int>(x.size()), p = static_cast<int>(x[0].size());
        const int k = 3;
        kmeans_probe km(n, p, k);
        km.set_data(x);
        km.run_pca();
        const projection_result want = straightforward_projection(x, k);
        for (int c = 0; c < k; ++c) {
            EXPECT_EQ(std::bit_cast<uint64_t>(km.ctribute[c]), std::bit_cast<uint64_t>(want.variances[size_t(c)]));
            for (int r = 0; r < n; ++r)
                EXPECT_EQ(std::bit_cast<uint64_t>(km.component[r][c]),
                          std::bit_cast<uint64_t>(want.scores[size_t(r)][size_t(c)]))
                    << "object " << r << ", component " << c;
        }
    }
}
