#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "fdistance.h"
#include "fixtures.h"

namespace {


// Rows with zeros, negatives, repeated values and arbitrary doubles mixed.
std::vector<double> random_row(std::mt19937& gen, int n) {
    std::uniform_real_distribution<double> real(-50.0, 50.0);
    std::vector<double> row(n);
    for (double& v : row) {
        switch (gen() % 4) {
            case 0: v = 0.0; break;
            case 1: v = static_cast<double>(static_cast<int>(gen() % 5) - 2); break;
            default: v = real(gen); break;
        }
    }
    return row;
}

float plain_single_sum(const std::vector<double>& terms) {
    float s = 0.0f;
    for (double t : terms) s = static_cast<float>(s + t);
    return s;
}

struct PairCase {
    std::vector<double> x, y;
    double want;
};

// Checks an array-form measure on a table of row pairs (a NaN want asks for NaN).
void expect_pairs(double (*measure)(double*, double*, int), const std::vector<PairCase>& cases) {
    for (const PairCase& c : cases) {
        std::vector<double> x = c.x, y = c.y;
        const double got = measure(x.data(), y.data(), static_cast<int>(x.size()));
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.want);
    }
}

}  // namespace

TEST(Euclidean, SinglePrecisionHandCases) {
    expect_pairs(Euclidean, {
        // 16,777,217 rounds to 16,777,216.
        {{4096, 1}, {0, 0}, 4096.0},
        // Summed in double the four ones would survive (16,777,220); rounded
        // after every term each one is lost.
        {{4096, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, 4096.0},
        {{0.1}, {0}, 0.10000000149011612},
        // The difference is taken in double: in single both values are 1.
        {{1.0 + 0x1p-30}, {1.0}, 0x1p-30},
        {{3, -4}, {0, 0}, 5.0},
        {{}, {}, 0.0},
        // Four terms of 1e38 exceed the single-precision range.
        {{1e19, 1e19, 1e19, 1e19}, {0, 0, 0, 0}, inf_v},
        {{0.3, -7.25, 1e5, 0}, {0.3, -7.25, 1e5, 0}, 0.0},
        {{1, nan_v}, {1, 2}, nan_v},
    });
}

TEST(Euclidean, MatchesPlainSingleLoopOnRandomRows) {
    std::mt19937 gen(3);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = static_cast<int>(gen() % 50);
        std::vector<double> x = random_row(gen, n), y = random_row(gen, n), terms;
        for (int i = 0; i < n; ++i) terms.push_back((x[i] - y[i]) * (x[i] - y[i]));
        EXPECT_EQ(Euclidean(x.data(), y.data(), n), static_cast<double>(std::sqrt(plain_single_sum(terms))));
    }
}

TEST(Euclidean, VectorFormMatchesArrayForm) {
    std::vector<double> x = {4096, 1, 1, 1, 1}, y = {0, 0, 0, 0, 0};
    EXPECT_EQ(Euclidean(x, y), 4096.0);
    std::vector<double> a = {0.1}, b = {0};
    EXPECT_EQ(Euclidean(a, b), 0.10000000149011612);
}

TEST(Pearson, HandCases) {
    expect_pairs(Pearson, {
        {{1, 2, 3}, {1, 3, 2}, 0.5000000000000001},
        // 1.9999999999999998 before the clamp.
        {{1, 2, 3}, {3, 2, 1}, 1.0},
        // The product of the rounded lengths exceeds the dot product.
        {{1, 2, 3}, {1, 2, 3}, 2.220446049250313e-16},
        {{1, 2, 3}, {2, 4, 6}, 2.220446049250313e-16},
        // Centred values exactly 0: cosine 0.
        {{1, 1, 1}, {1, 1, 1}, 1.0},
        {{1, 1, 1}, {1, 2, 3}, 1.0},
        // Mean 0.10000000000000002 leaves centred values of about -1.4e-17.
        {{0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}, 0.0},
        {{}, {}, 1.0},
        {{1, nan_v, 3}, {1, 2, 3}, nan_v},
    });
}

TEST(CosinAB, VectorFormDoublePrecisionUnclamped) {
    struct Case {
        std::vector<double> x, y;
        double want;
    };
    const Case cases[] = {
        {{3, 4}, {3, 4}, 1.0},
        {{3, 4}, {-3, -4}, -1.0},
        {{1, 0}, {0, 1}, 0.0},
        {{0, 0}, {1, 2}, 0.0},
        {{}, {}, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x, y = c.y;
        EXPECT_EQ(Cosin_AB(x, y), c.want);
    }
}

TEST(CosinAB, ArrayFormSinglePrecision) {
    expect_pairs(Cosin_AB, {
        // Rounded in single precision: 1 + 2^-23, where double gives 1.
        {{0.1, 0.2}, {0.1, 0.2}, 1.0 + 0x1p-23},
        {{3, 4}, {-3, -4}, -1.0},
        // A zero length gives 1 here (the vector form gives 0).
        {{0, 0}, {1, 1}, 1.0},
        {{}, {}, 1.0},
    });
}

TEST(CosinAB, SinglePrecisionFormsMatchPlainSingleLoops) {
    std::mt19937 gen(5);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + static_cast<int>(gen() % 30);
        std::vector<double> x = random_row(gen, n), y = random_row(gen, n), wt(n);
        for (double& w : wt) w = (gen() % 3) / 2.0;
        std::vector<double> d, sx, sy, wd, wsx, wsy;
        for (int i = 0; i < n; ++i) {
            d.push_back(x[i] * y[i]);
            sx.push_back(x[i] * x[i]);
            sy.push_back(y[i] * y[i]);
            wd.push_back(x[i] * y[i] * wt[i]);
            wsx.push_back(x[i] * x[i] * wt[i]);
            wsy.push_back(y[i] * y[i] * wt[i]);
        }
        const float p = std::sqrt(plain_single_sum(sx)) * std::sqrt(plain_single_sum(sy));
        const double want = p == 0.0f ? 1.0 : static_cast<double>(plain_single_sum(d) / p);
        EXPECT_EQ(Cosin_AB(x.data(), y.data(), n), want);

        const float wp = std::sqrt(plain_single_sum(wsx)) * std::sqrt(plain_single_sum(wsy));
        const double wwant = wp == 0.0f ? 0.0 : static_cast<double>(plain_single_sum(wd) / wp);
        EXPECT_EQ(wCosin_AB(x, y, wt), wwant);
    }
}

TEST(Ratio, HandCases) {
    expect_pairs(Ratio, {
        {{1, 0, 2, -1}, {1, 3, 0, 0}, 0.6666666666666667},
        {{0, -1}, {0, -1}, 1.0},
        {{1, 0}, {1, 0}, 0.0},
        // NaN is absent, like zero and negative values.
        {{nan_v, 1}, {1, 1}, 0.5},
        {{}, {}, 1.0},
    });
}

TEST(Spearman, IsPearsonOfTheRanks) {
    struct Case {
        std::vector<double> x, y, rank_x, rank_y;
    };
    const Case cases[] = {
        {{1, 2, 3}, {10, 30, 20}, {0, 1, 2}, {0, 2, 1}},
        {{5, 5, 7}, {-1, 0.5, 9}, {0.5, 0.5, 2}, {0, 1, 2}},
        {{4, 3, 2, 1}, {0, 0, 0, 1}, {3, 2, 1, 0}, {1, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x, y = c.y, rx = c.rank_x, ry = c.rank_y;
        const int n = static_cast<int>(x.size());
        const double want = Pearson(rx.data(), ry.data(), n);
        EXPECT_EQ(Spearman(x.data(), y.data(), n), want);
        EXPECT_EQ(fdistance(x.data(), y.data(), n, dtype_spearman), want);
    }
    EXPECT_EQ(Spearman(nullptr, nullptr, 0), 1.0);
}

TEST(DistCosin, UsesTheGivenLengths) {
    struct Case {
        std::vector<double> x, y;
        double model_x, model_y, want;
    };
    const Case cases[] = {
        {{3, 4}, {-3, -4}, 5, 5, 2.0},
        {{1, 0}, {0, 1}, 1, 1, 1.0},
        {{3, 4}, {3, 4}, 5, 5, 0.0},
        // The lengths are taken as passed, never recomputed.
        {{1, 0}, {1, 0}, 2, 2, 0.75},
        {{0, 0}, {0, 0}, 0, 0, 1.0},
        {{1, 2}, {3, 4}, 0, 5, 1.0},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x, y = c.y;
        for (int type : {4, -9})
            EXPECT_EQ(dist_cosin(x.data(), y.data(), c.model_x, c.model_y, 2, type), c.want);
    }
}

TEST(Fdistance, DispatchesTypesZeroToThree) {
    std::mt19937 gen(9);
    std::vector<double> x = random_row(gen, 12), y = random_row(gen, 12);
    EXPECT_EQ(fdistance(x.data(), y.data(), 12, dtype_euclidean), Euclidean(x.data(), y.data(), 12));
    EXPECT_EQ(fdistance(x.data(), y.data(), 12, dtype_pearson), Pearson(x.data(), y.data(), 12));
    EXPECT_EQ(fdistance(x.data(), y.data(), 12, dtype_ratio), Ratio(x.data(), y.data(), 12));
    EXPECT_EQ(fdistance(x.data(), y.data(), 12, dtype_spearman), Spearman(x.data(), y.data(), 12));
}

// The distance matrix may compute a pair from either of its objects.
TEST(Measures, RunMeasuresAreSymmetricBitForBit) {
    std::mt19937 gen(21);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = static_cast<int>(gen() % 40);
        std::vector<double> x = random_row(gen, n), y = random_row(gen, n);
        if (trial % 10 == 0) y = x;
        for (int type : {0, 1, 2, 3})
            EXPECT_EQ(bits(fdistance(x.data(), y.data(), n, type)), bits(fdistance(y.data(), x.data(), n, type)))
                << "type " << type << " trial " << trial;
        double ssx = 0, ssy = 0;
        for (int i = 0; i < n; ++i) {
            ssx += x[i] * x[i];
            ssy += y[i] * y[i];
        }
        const double mx = std::sqrt(ssx), my = std::sqrt(ssy);
        EXPECT_EQ(bits(dist_cosin(x.data(), y.data(), mx, my, n, dtype_cosine)),
                  bits(dist_cosin(y.data(), x.data(), my, mx, n, dtype_cosine)))
            << "trial " << trial;
    }
}

TEST(Sin2A, HandCases) {
    struct Case {
        std::vector<double> x;
        double want;
    };
    const Case cases[] = {
        // 45 degrees from the all-ones direction: sin 90 = 1, less one unit in
        // the last single-precision place after three roundings.
        {{1, 0}, 1.0 - 0x1p-24},
        // cos A = 7 / (5 sqrt 2), sin 2A = 0.28, rounded to single.
        {{3, 4}, static_cast<double>(0.28f)},
        // Along the all-ones direction: the value under the root is exactly 0.
        {{0.5, 0.5}, 0.0},
        // Here it rounds below 0 (about -5.2e-8); the row lies along the
        // all-ones direction, so the angle is taken as 0.
        {{0.1, 0.1}, 0.0},
        {{0, 0, 0}, 0.0},
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x;
        EXPECT_EQ(Sin2A(x.data(), static_cast<int>(x.size())), c.want);
        if (!x.empty()) {
            EXPECT_EQ(Sin2A(x), c.want);
        }
    }
    // The fixture above does reach a negative value under the root.
    const float s = static_cast<float>(0.1 + static_cast<float>(0.1));
    const float q = static_cast<float>(0.1 * 0.1 + static_cast<float>(0.1 * 0.1));
    EXPECT_LT(1.0 - static_cast<double>(s) * s / static_cast<double>(2.0f * q), 0.0);
}

TEST(WPearson, WeightsTheEntriesPositiveInEitherRow) {
    expect_pairs(WPearson, {
        // Over the first two entries the rows are perfectly anti-correlated.
        {{1, 2, 0}, {2, 1, 0}, 1.0},
        {{1, 2, 0}, {1, 2, 0}, 0.0},
        // No positive entry anywhere: every weight stays 0 and the result is
        // that of no correlation.
        {{0, -1, -2}, {-3, 0, 0}, 0.5},
        {{}, {}, 0.5},
    });
}

TEST(WCosinAB, ZeroLengthGivesZero) {
    std::vector<double> x = {0, 0}, y = {1, 1}, wt = {1, 1};
    EXPECT_EQ(wCosin_AB(x, y, wt), 0.0);
    std::vector<double> a = {3, 4}, b = {3, 4}, w = {1, 1, 5};
    EXPECT_EQ(wCosin_AB(a, b, w), 1.0);
}

TEST(Measures, FatalPathsPrintOneLineAndExitOne) {
    struct Case {
        std::string line;
        std::function<void()> fn;
    };
    static double x[2] = {1, 2}, y[2] = {3, 4};
    const Case cases[] = {
        {"wrong distance type.", [] { fdistance(x, y, 2, dtype_cosine); }},
        {"wrong distance type.", [] { fdistance(x, y, 2, 5); }},
        {"wrong distance type.", [] { fdistance(x, y, 2, -1); }},
        {"error(euclidean_distance): length of x and y are wrong.",
         [] {
             std::vector<double> a = {1, 2}, b = {1};
             Euclidean(a, b);
         }},
        {"error(euclidean_distance): length of x and y are wrong.",
         [] {
             std::vector<double> a, b;
             Euclidean(a, b);
         }},
        {"error(cpt_corr): length of x equal 0.",
         [] {
             std::vector<double> a;
             Sin2A(a);
         }},
        {"error(cpt_corr): length of x and y not equal.",
         [] {
             std::vector<double> a = {1, 2}, b = {1, 2, 3};
             Cosin_AB(a, b);
         }},
        {"error(cpt_corr): length of x and y not equal.",
         [] {
             std::vector<double> a = {1, 2}, b = {1}, w = {1, 1};
             wCosin_AB(a, b, w);
         }},
        // A weight vector shorter than the rows is refused, not read past its end.
        {"error(cpt_corr): length of x and y not equal.",
         [] {
             std::vector<double> a = {1, 2}, b = {1, 2}, w = {1};
             wCosin_AB(a, b, w);
         }},
    };
    for (const Case& c : cases) {
        const child_result r = run_in_child(c.fn);
        EXPECT_EQ(r.exit_code, 1) << c.line;
        EXPECT_EQ(r.output, c.line + "\n");
    }
}
