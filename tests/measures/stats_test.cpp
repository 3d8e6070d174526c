/*
 * Checks the summary statistics, the rule-of-thumb bandwidth, the box kernel and the window
 * density estimates against hand-worked values. Helpers copy each input before passing its
 * pointer, because the functions take mutable arrays. They pre-fill every output with -1, so a
 * slot the function never wrote shows up as a wrong value. Each density is checked in its fast and
 * pairwise forms. The fatal paths run in a child process, which must print exactly one line and
 * exit with status 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "stats.h"

namespace {


// One input and its expected result; a NaN want means the result must be NaN.
struct StatCase {
    std::vector<double> v;
    double want;
};

// Compares exactly, except that an expected NaN is checked with isnan, since NaN never equals
// itself.
void expect_stat(double (*fn)(double*, int), const std::vector<StatCase>& cases) {
    for (const StatCase& c : cases) {
        // A fresh copy per call, so a function that writes into its array cannot change the shared
        // case data.
        std::vector<double> v = c.v;
        const double got = fn(v.data(), static_cast<int>(v.size()));
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.want);
    }
}

// The fast forms of the estimates, and the pairwise forms they take for arrays
// with a non-finite value: every hand-worked density holds for both.
enum class estimate_form { fast, pairwise };
const estimate_form both_forms[] = {estimate_form::fast, estimate_form::pairwise};
const char* name_of(estimate_form f) { return f == estimate_form::fast ? "fast form" : "pairwise form"; }

// The array is taken by value, so the caller's vector stays as it was; -1 marks any slot the
// estimate left unwritten.
std::vector<double> kde(std::vector<double> v, estimate_form f) {
    std::vector<double> out(v.size(), -1.0);
    (f == estimate_form::fast ? kernel_df : kernel_df_pairwise)(v.data(), static_cast<int>(v.size()), out.data());
    return out;
}

std::vector<double> pdf(std::vector<double> v, bool sparse, estimate_form f = estimate_form::fast) {
    std::vector<double> out(v.size(), -1.0);
    (f == estimate_form::fast ? cal_pdf : cal_pdf_pairwise)(v.data(), static_cast<int>(v.size()), out.data(), sparse);
    return out;
}

// The weights are read for v.size() entries, so w must be at least as long as v.
std::vector<double> pdf_wt(std::vector<double> v, std::vector<double> w, estimate_form f = estimate_form::fast) {
    std::vector<double> out(v.size(), -1.0);
    (f == estimate_form::fast ? cal_pdf_wt : cal_pdf_wt_pairwise)(v.data(), w.data(), static_cast<int>(v.size()),
                                                                  out.data());
    return out;
}

// ASSERT leaves this helper on a size mismatch before any index is read; EXPECT_DOUBLE_EQ allows a
// few units of rounding per element.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << "at " << i;
}

const std::vector<double> zero_to_four = {0, 1, 2, 3, 4};
// Population deviation of 0..4 is sqrt 2.
const double h_all = std::sqrt(2.0) * std::pow(4.0 / 15.0, 0.2);

}  // namespace

TEST(Statistics, SumSkipsNonFinite) {
    // Only finite values count: 1 + 2 = 3, an all-infinite array sums to 0, and -inf is dropped
    // from 5 + 0.5.
    expect_stat(vec_sum, {{{1, inf_v, 2, nan_v}, 3.0}, {{inf_v}, 0.0}, {{-inf_v, 5, 0.5}, 5.5}});
}

TEST(Statistics, PopulationStandardDeviation) {
    // Divides by n, not n - 1: 1..4 has mean 2.5 and squared deviations summing to 5, and 5/4 =
    // 1.25; one value or none gives 0, and an infinity carries through.
    expect_stat(vec_stdev, {{{1, 2, 3, 4}, std::sqrt(1.25)}, {{7}, 0.0}, {{}, 0.0}, {{2, inf_v, 4}, inf_v}, {{3, 3, 3}, 0.0}});
}

TEST(Statistics, MinSkipsNothing) {
    // A leading NaN is returned, while a later NaN is passed over, as a scan that starts at the
    // first element and replaces only on strictly smaller would give.
    expect_stat(vec_min, {{{nan_v, 1}, nan_v}, {{1, nan_v, 0}, 0.0}, {{3, -inf_v, 1}, -inf_v}, {{2}, 2.0}});
}

TEST(Statistics, MaxOfFiniteElements) {
    // NaN and both infinities are ignored, so {-inf, 2, inf, 1} gives 2.
    expect_stat(vec_max, {{{nan_v, -3, -5}, -3.0}, {{-inf_v, 2, inf_v, 1}, 2.0}, {{5}, 5.0}, {{-1, -1}, -1.0}});
}

TEST(Bandwidth, RuleOfThumb) {
    // The bandwidth is sd * (4 / (3n))^(1/5), with 1.0 for fewer than two values and 0 for no
    // spread; n = 5 gives 4/15 and n = 4 gives 1/3.
    expect_stat(default_bandwidth,
                {{{9}, 1.0}, {{}, 1.0}, {{3, 3, 3}, 0.0}, {zero_to_four, h_all},
                 {{1, 2, 3, 4}, std::sqrt(1.25) * std::pow(1.0 / 3.0, 0.2)}});
}

TEST(KernelDf, UniformKernel) {
    struct Case {
        double x, xi, h, want;
    };
    const Case cases[] = {
        {0, 2, 2, 0.5},  // exactly h away counts
        {0, -2, 2, 0.5},
        {0, 2.0000001, 2, 0.0},
        {1, 1, 0.5, 0.5},
        {0, nan_v, 1, 0.0},
    };
    // The kernel is 0.5 whenever |x - xi| <= h, whatever h is, and 0 beyond it or for NaN.
    for (const Case& c : cases) EXPECT_EQ(box_kf(c.x, c.xi, c.h), c.want);
}

TEST(KernelDf, Densities) {
    for (const estimate_form f : both_forms) {
        SCOPED_TRACE(name_of(f));
        const std::vector<double> d = kde(zero_to_four, f);
        // h is about 1.09: each inner value has its two neighbours within reach.
        const std::vector<double> da = {1.0, 1.5, 1.5, 1.5, 1.0};
        // With h about 1.09, each inner value sums three kernels of 0.5 (itself and two
        // neighbours) and each end sums two; both are then divided by n * h.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], da[i] / 5 / h_all);

        // A single value takes h = 1, so its density is 0.5 / (1 * 1).
        EXPECT_EQ(kde({42}, f), std::vector<double>{0.5});
        // Zero spread gives a zero bandwidth, yet the test requires an even 1/3 for each value,
        // not a division by zero.
        EXPECT_EQ(kde({2, 2, 2}, f), std::vector<double>(3, 1.0 / 3));

        // An empty input must not write to the output, even with a null data pointer.
        double untouched = -5.0;
        (f == estimate_form::fast ? kernel_df : kernel_df_pairwise)(nullptr, 0, &untouched);
        EXPECT_EQ(untouched, -5.0);
    }
}

TEST(CalPdf, WindowValues) {
    struct Case {
        double x, wt, lo, hi, want, want_wt;
    };
    const Case cases[] = {
        {0, 3, 0, 2, 0.5, 1.5},  // both ends belong to the window
        {2, 3, 0, 2, 0.5, 1.5},
        {1, 3, 0, 2, 0.5, 1.5},
        {-0.1, 3, 0, 2, 0.0, 0.0},
        {2.1, 3, 0, 2, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // Inside the closed window [0, 2] the density is 1 / (hi - lo) = 0.5, and the weighted
        // form scales it by the weight, 3 * 0.5 = 1.5.
        EXPECT_EQ(box_pdf(c.x, c.lo, c.hi), c.want);
        EXPECT_EQ(box_pdf_wt(c.x, c.wt, c.lo, c.hi), c.want_wt);
    }
}

TEST(CalPdf, ClippedWindowDensities) {
    // Every window holds only its own value; the outer two are cut to h/2.
    const std::vector<double> counts = {2, 1, 1, 1, 2};
    std::vector<double> want(5), want_sparse(5);
    // With the flag the bandwidth comes from 1..4 alone.
    const double h_plus = std::sqrt(1.25) * std::pow(1.0 / 3.0, 0.2);
    for (int i = 0; i < 5; ++i) {
        want[i] = counts[i] / (5 * h_all);
        want_sparse[i] = counts[i] / (5 * h_plus);
    }
    for (const estimate_form f : both_forms) {
        SCOPED_TRACE(name_of(f));
        expect_near_all(pdf(zero_to_four, false, f), want);
        expect_near_all(pdf(zero_to_four, true, f), want_sparse);
    }

    struct Case {
        std::vector<double> v;
        bool sparse;
        std::vector<double> want;
    };
    // Each case is worked as 1 / (n * h), doubled where a window is halved.
    const Case cases[] = {
        // h = 1, and the window is cut to zero width.
        {{7.5}, false, {1.0}},
        {{3, 3}, false, {0.5, 0.5}},
        {{3, 3, 3, 3}, true, {0.25, 0.25, 0.25, 0.25}},
        // One positive value only: h = 1 however widely the rest spreads;
        // windows of width 1, clipped to 0.5 at -20 and at 5.
        {{-10, 0, 5, -20}, true, {0.25, 0.25, 0.5, 0.5}},
    };
    for (const Case& c : cases)
        for (const estimate_form f : both_forms) EXPECT_EQ(pdf(c.v, c.sparse, f), c.want) << name_of(f);
}

TEST(CalPdfWt, WeightedWindows) {
    std::vector<double> want(5);
    const std::vector<double> w = {1, 2, 3, 4, 5};
    // Each weight scales its own share, and the two end windows are halved, which doubles their
    // density.
    for (int i = 0; i < 5; ++i) want[i] = w[i] * (i == 0 || i == 4 ? 2 : 1) / (5 * h_all);
    for (const estimate_form f : both_forms) {
        SCOPED_TRACE(name_of(f));
        expect_near_all(pdf_wt(zero_to_four, w, f), want);
        // With zero spread and with a single value, the result is the same as unweighted, whatever
        // the weights are.
        EXPECT_EQ(pdf_wt({3, 3, 3}, {9, 9, 9}, f), std::vector<double>(3, 1.0 / 3));
        EXPECT_EQ(pdf_wt({7.5}, {4}, f), std::vector<double>{1.0});
    }
}

TEST(CalPdfWt, UnitWeightsGiveCalPdfWithoutTheFlag) {
    // The fixed seed makes all 50 trials repeat exactly.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> real(-3.0, 3.0);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> v(1 + gen() % 40);
        // Odd trials draw reals; even trials draw integers -3..3, so ties and values at window
        // edges occur.
        for (double& x : v) x = trial % 2 ? real(gen) : static_cast<double>(gen() % 7) - 3;
        // Unit weights must reproduce the unweighted estimate bit for bit when the sparse flag is
        // off.
        EXPECT_EQ(pdf_wt(v, std::vector<double>(v.size(), 1.0)), pdf(v, false));
    }
}

TEST(Statistics, FatalPathsPrintOneLineAndExitOne) {
    struct Case {
        std::string line;
        std::function<void()> fn;
    };
    // The arrays are static so the capture-free lambdas can reach them in the child process.
    static double some[3] = {1, 2, 3}, out[3];
    static double no_finite[2] = {inf_v, nan_v};
    const std::string empty = "x_n < 1", none = "No valid number in vec_max()!";
    const Case cases[] = {
        {empty, [] { vec_sum(some, 0); }},
        {empty, [] { vec_sum(some, -1); }},
        {empty, [] { vec_min(some, 0); }},
        {empty, [] { vec_max(some, 0); }},
        {none, [] { vec_max(no_finite, 2); }},
        {empty, [] { cal_pdf(some, 0, out, false); }},
        {empty, [] { cal_pdf(some, 0, out, true); }},
        {empty, [] { cal_pdf_wt(some, some, 0, out); }},
        {none, [] { cal_pdf(no_finite, 2, out, false); }},
        {none, [] { cal_pdf(no_finite, 2, out, true); }},
        {none, [] { cal_pdf_wt(no_finite, some, 2, out); }},
        {empty, [] { cal_pdf_pairwise(some, 0, out, false); }},
        {empty, [] { cal_pdf_wt_pairwise(some, some, 0, out); }},
        {none, [] { cal_pdf_pairwise(no_finite, 2, out, true); }},
        {none, [] { cal_pdf_wt_pairwise(no_finite, some, 2, out); }},
    };
    for (const Case& c : cases) {
        const child_result r = run_in_child(c.fn);
        EXPECT_EQ(r.exit_code, 1) << c.line;
        // The message must be the whole output, followed by one newline.
        EXPECT_EQ(r.output, c.line + "\n");
    }
}
