/*
 * Tests rdmizer against a twin std::minstd_rand0 seeded 123, checking that each draw uses the
 * engine exactly as the matching standard distribution or shuffle would. Sources built with the
 * same arguments stay in lockstep, so one can serve as the expected value for another. Integer
 * ranges come from the constructor arguments, not from the call arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "rdmizer.h"

namespace {

// A second engine of the same kind, seeded like every source.
std::minstd_rand0 twin_engine() { return std::minstd_rand0(123); }

}  // namespace

TEST(Rdmizer, EngineIsMinimalStandardSeeded123) {
    rdmizer src(3, 10);
    uint64_t state = 123;
    for (int i = 0; i < 1000; ++i) {
        // Every state is below 2^31 and is multiplied by 16807 (under 2^15), so the product stays
        // under 2^46 and cannot overflow uint64_t.
        state = state * 16807 % 2147483647;
        ASSERT_EQ(src.generator(), state) << "output " << i;
    }
    // Worked first output: 16807 × 123 = 2067261, which is below the modulus, so no reduction
    // takes place.
    EXPECT_EQ(16807u * 123u % 2147483647u, 2067261u);
}

TEST(Rdmizer, DoubleDrawsIgnoreKAndR) {
    // All three start from the same seed, so their sequences agree whatever the constructor
    // arguments are.
    rdmizer a(1, 1), b(50, 7000), c(0, -4);
    std::minstd_rand0 twin = twin_engine();
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 5000; ++i) {
        const double x = a.rdm_double();
        ASSERT_EQ(x, unit(twin));
        ASSERT_EQ(b.rdm_double(), x);
        ASSERT_EQ(c.rdm_double(), x);
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
    }
}

TEST(Rdmizer, CoinIsADrawBelowOneHalf) {
    rdmizer a(2, 2), b(2, 2);
    int heads = 0;
    for (int i = 0; i < 2000; ++i) {
        const bool coin = a.rdm_ab();
        ASSERT_EQ(coin, b.rdm_double() < 0.5);
        heads += coin;
    }
    // Over 2000 fair flips the mean is 1000 with a standard deviation of about 22, so these bounds
    // allow more than 9 deviations.
    EXPECT_GT(heads, 800);
    EXPECT_LT(heads, 1200);
}

TEST(Rdmizer, IntegerDrawsUseTheConstructionRanges) {
    rdmizer src(3, 5);
    std::set<int> clusters, objects;
    for (int i = 0; i < 500; ++i) {
        // The arguments 7 and 1000 do not widen the sets; 500 draws should reach every value from
        // the ranges 3 and 5.
        clusters.insert(src.rdm_clst(7));
        objects.insert(src.rdm_data(1000));
    }
    EXPECT_EQ(clusters, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(objects, (std::set<int>{0, 1, 2, 3, 4}));
}

// A source made for no clusters or no objects gets the range 0 … 0.
TEST(Rdmizer, EmptyRangesDrawZero) {
    for (int bad : {0, -3}) {
        rdmizer src(bad, bad);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(src.rdm_clst(5), 0);
            EXPECT_EQ(src.rdm_data(5), 0);
        }
    }
}

TEST(Rdmizer, PermutationShufflesAllMEntries) {
    struct Case {
        int n, M;
        size_t want_size;
    };
    // {12, 10} shows that n is clamped to M, and n = 0 yields an empty result.
    const Case cases[] = {{10, 10, 10}, {3, 10, 3}, {0, 10, 0}, {0, 0, 0}, {1, 1, 1}, {12, 10, 10}};
    for (const Case& c : cases) {
        rdmizer src(2, 2);
        std::vector<int> seeds = {99, 98};
        src.permutation(c.n, c.M, seeds);

        std::minstd_rand0 twin = twin_engine();
        std::vector<int> pool(c.M);
        std::iota(pool.begin(), pool.end(), 0);
        // The twin shuffles all of 0 … M-1, so seeds must equal the first n entries of that
        // shuffle.
        std::shuffle(pool.begin(), pool.end(), twin);
        ASSERT_EQ(seeds.size(), c.want_size) << c.n << " of " << c.M;
        EXPECT_TRUE(std::equal(seeds.begin(), seeds.end(), pool.begin()));
        // The engine has advanced by the whole shuffle, whatever n was.
        EXPECT_EQ(src.generator(), twin());
    }
    rdmizer src(2, 2);
    std::vector<int> seeds;
    src.permutation(8, 8, seeds);
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(seeds, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Rdmizer, IgroupDrawsOneClusterPerObject) {
    rdmizer src(4, 9);
    std::vector<int> group = {5, 5, 5};
    // With zero objects, group is cleared, and the engine's next output is the twin's first
    // output.
    src.igroup(4, 0, group);
    EXPECT_TRUE(group.empty());
    EXPECT_EQ(src.generator(), twin_engine()());  // nothing was drawn

    rdmizer a(4, 9), b(4, 9);
    a.igroup(4, 60, group);
    ASSERT_EQ(group.size(), 60u);
    for (int g : group) EXPECT_EQ(g, b.rdm_clst(0));
}

// rdm_walk makes its normal distribution afresh, so nothing it caches (the
// second value of a pair) reaches the next call.
TEST(Rdmizer, WalkDependsOnlyOnSigmaAndEngineState) {
    rdmizer a(1, 1), b(1, 1);
    a.rdm_walk(2.0);
    for (int i = 0; i < 7; ++i) b.rdm_double();
    // Copying the engine makes the states equal; only a cache carried between calls could make the
    // walks differ.
    b.generator = a.generator;
    EXPECT_EQ(a.rdm_walk(2.0), b.rdm_walk(2.0));

    rdmizer c(1, 1);
    std::minstd_rand0 twin = twin_engine();
    std::normal_distribution<double> normal(0.0, 3.0);
    EXPECT_EQ(c.rdm_walk(3.0), normal(twin));
}

// A deviation that is not positive is the point mass at 0 and draws nothing.
TEST(Rdmizer, WalkWithoutPositiveSigmaIsZero) {
    rdmizer src(1, 1);
    EXPECT_EQ(src.rdm_walk(0.0), 0.0);
    EXPECT_EQ(src.rdm_walk(-1.0), 0.0);
    EXPECT_EQ(src.generator(), twin_engine()());
}
