// The density estimates against their straightforward forms, bit for bit: on
// values with exact ties, on values exactly h and h/2 apart (the kernel's and
// the windows' edges), on windows clipped at the data's ends, and on arrays
// with non-finite values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "stats.h"

namespace {

using values = std::vector<double>;

bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_same(const values& fast, const values& plain) {
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_TRUE(same_bits(fast[i], plain[i])) << "at " << i << ": " << fast[i] << " vs " << plain[i];
}

// Values 0, h, 2h, -h, h/2, 3h/2 (0 and the multiples of h by powers of two
// exact) beside the given ones, with h the bandwidth of the whole array: the
// multiples are set again until h no longer moves. The kernel of 0 then
// reaches h and -h exactly, and the window of 0 ends exactly at h/2.
values with_edges(values base, const std::function<double(values&)>& bandwidth) {
    const size_t first = base.size();
    base.insert(base.end(), 6, 0.0);
    for (int round = 0; round < 200; ++round) {
        const double h = bandwidth(base);
        const values edges = {0.0, h, 2 * h, -h, 0.5 * h, h + 0.5 * h};
        bool moved = false;
        for (size_t i = 0; i < edges.size(); ++i) {
            moved = moved || base[first + i] != edges[i];
            base[first + i] = edges[i];
        }
        if (!moved) return base;
    }
    ADD_FAILURE() << "the bandwidth did not settle";
    return base;
}

double bandwidth_all(values& v) { return default_bandwidth(v.data(), static_cast<int>(v.size())); }

double bandwidth_positive(values& v) {
    values plus;
    for (const double x : v)
        if (x > 0) plus.push_back(x);
    return default_bandwidth(plus.data(), static_cast<int>(plus.size()));
}

values random_ints(int n, int top, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, top);
    values v;
    for (int i = 0; i < n; ++i) v.push_back(pick(gen));
    return v;
}

values random_normal(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> pick(3.0, 2.0);
    values v;
    for (int i = 0; i < n; ++i) v.push_back(pick(gen));
    return v;
}

struct array_case {
    std::string name;
    values v;
};

std::vector<array_case> arrays() {
    std::vector<array_case> cases = {
        {"one value", {2.5}},
        {"two values", {1.0, 4.0}},
        {"all equal", {3, 3, 3, 3}},
        {"zero to four", {0, 1, 2, 3, 4}},
        {"signed zeros", {0.0, -0.0, 1, -0.0, 2, 0.0, -1}},
        {"ties 0..5", random_ints(300, 5, 1)},
        {"ties 0..1", random_ints(200, 1, 2)},
        {"mostly one value", {7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 7, 7, 7, 13}},
        {"normal", random_normal(3000, 3)},
        {"with infinity", {1, 2, inf_v, 2, 3}},
        {"with minus infinity", {1, -inf_v, 2, 2}},
        {"with NaN", {1, nan_v, 2, 3, 2}},
        {"huge spread", {-1e308, 1e308, 0, 1e308}},
    };
    cases.push_back({"edges among ties", with_edges(random_ints(60, 4, 4), bandwidth_all)});
    cases.push_back({"edges among spread values", with_edges(random_normal(150, 5), bandwidth_all)});
    cases.push_back({"edges at the data's ends", with_edges({}, bandwidth_all)});
    return cases;
}

TEST(DensityEquivalence, EdgeValuesSitExactlyOnTheEdges) {
    // The fixture itself: 0 and h are exactly h apart under the kernel's own
    // test, and h/2 is exactly the end of 0's window.
    values v = with_edges(random_ints(60, 4, 4), bandwidth_all);
    const double h = bandwidth_all(v);
    const double zero = v[v.size() - 6], one_h = v[v.size() - 5], half_h = v[v.size() - 2];
    EXPECT_EQ(std::fabs(zero - one_h) / h, 1.0);
    EXPECT_EQ(box_kf(zero, one_h, h), 0.5);
    EXPECT_EQ(0.5 * h + zero, half_h);
}

TEST(DensityEquivalence, KernelDensity) {
    for (array_case& c : arrays()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.v.size());
        values fast(c.v.size(), -1.0), plain(c.v.size(), -2.0);
        kernel_df(c.v.data(), n, fast.data());
        kernel_df_pairwise(c.v.data(), n, plain.data());
        expect_same(fast, plain);
    }
}

TEST(DensityEquivalence, ClippedWindowDensity) {
    std::vector<array_case> cases = arrays();
    cases.push_back({"edges of the positive values' bandwidth", with_edges(random_ints(80, 6, 6), bandwidth_positive)});
    for (array_case& c : cases) {
        for (const bool sparse : {false, true}) {
            SCOPED_TRACE(c.name + (sparse ? ", positive values' bandwidth" : ""));
            const int n = static_cast<int>(c.v.size());
            values fast(c.v.size(), -1.0), plain(c.v.size(), -2.0);
            cal_pdf(c.v.data(), n, fast.data(), sparse);
            cal_pdf_pairwise(c.v.data(), n, plain.data(), sparse);
            expect_same(fast, plain);
        }
    }
}

TEST(DensityEquivalence, WeightedClippedWindowDensity) {
    std::mt19937 gen(8);
    std::uniform_int_distribution<int> small(0, 3);
    std::uniform_real_distribution<double> spread(0.0, 1.0);
    for (array_case& c : arrays()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.v.size());
        // Weights with ties and zeros, irregular ones, and unit weights.
        std::vector<values> weight_sets(3);
        for (size_t i = 0; i < c.v.size(); ++i) {
            weight_sets[0].push_back(small(gen) * 0.25);
            weight_sets[1].push_back(spread(gen) / 7.0);
            weight_sets[2].push_back(1.0);
        }
        for (values& w : weight_sets) {
            values fast(c.v.size(), -1.0), plain(c.v.size(), -2.0);
            cal_pdf_wt(c.v.data(), w.data(), n, fast.data());
            cal_pdf_wt_pairwise(c.v.data(), w.data(), n, plain.data());
            expect_same(fast, plain);
        }
    }
}

}  // namespace
