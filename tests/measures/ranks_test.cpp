#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "fdistance.h"
#include "fixtures.h"

namespace {


std::vector<double> ranks_of(std::vector<double> v, int cn) {
    std::vector<double> out(v.size(), -99.0);
    cal_rank(v, cn, out.data());
    return out;
}

// L + (E - 1) / 2: values strictly below, and values equal (itself included).
std::vector<double> brute_ranks(const std::vector<double>& v) {
    std::vector<double> r;
    for (double x : v) {
        int below = 0, equal = 0;
        for (double y : v) {
            if (y < x) ++below;
            if (y == x) ++equal;
        }
        r.push_back(below + (equal - 1) / 2.0);
    }
    return r;
}

// The ranking in its straightforward form: positions from a stable sort with
// NaN last, and at each new run the values equal to it counted over the whole
// row (none for a NaN, which equals nothing).
std::vector<double> quadratic_ranks(const std::vector<double>& v) {
    std::vector<size_t> order(v.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&v](size_t a, size_t b) { return !std::isnan(v[a]) && (std::isnan(v[b]) || v[a] < v[b]); });
    std::vector<double> r(v.size());
    double rank = 0.0;
    for (size_t i = 0; i < order.size(); ++i) {
        const double x = v[order[i]];
        if (i == 0 || !(x == v[order[i - 1]])) {
            const auto equal = std::count(v.begin(), v.end(), x);
            rank = static_cast<double>(equal + 1) / 2.0 + static_cast<double>(i) - 1.0;
        }
        r[order[i]] = rank;
    }
    return r;
}

std::vector<uint64_t> bits_of(const std::vector<double>& v) {
    std::vector<uint64_t> b;
    for (double x : v) b.push_back(std::bit_cast<uint64_t>(x));
    return b;
}

}  // namespace

TEST(CalRank, HandCases) {
    struct Case {
        std::vector<double> v, want;
    };
    const Case cases[] = {
        {{5.0}, {0.0}},
        {{4, 4, 4, 4}, {1.5, 1.5, 1.5, 1.5}},
        {{5, 5, 7}, {0.5, 0.5, 2}},
        {{10, -1, 4}, {2, 0, 1}},
        {{0.0, -0.0}, {0.5, 0.5}},
        {{3.5, 1, 3.5, 2, 3.5}, {3, 0, 3, 1, 3}},
        {{inf_v, -inf_v, 0, inf_v}, {2.5, 0, 1, 2.5}},
    };
    for (const Case& c : cases) EXPECT_EQ(ranks_of(c.v, static_cast<int>(c.v.size())), c.want);
}

TEST(CalRank, LeavesInputAndIgnoresCn) {
    std::vector<double> v = {3, 1, 3, -2};
    const std::vector<double> copy = v;
    const std::vector<double> want = {2.5, 1, 2.5, 0};
    for (int cn : {0, 4, 99}) {
        std::vector<double> out(4);
        cal_rank(v, cn, out.data());
        EXPECT_EQ(out, want) << "cn " << cn;
        EXPECT_EQ(v, copy);
    }
}

TEST(CalRank, MatchesCountingOnRandomRowsWithTies) {
    std::mt19937 gen(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + static_cast<int>(gen() % 60);
        std::vector<double> v(n);
        for (double& x : v) x = static_cast<double>(static_cast<int>(gen() % 9) - 4) * 0.5;
        EXPECT_EQ(ranks_of(v, n), brute_ranks(v));
    }
}

TEST(CalRank, EmptyRowWritesNothing) {
    std::vector<double> v;
    double sentinel[2] = {-7.0, -7.0};
    cal_rank(v, 0, sentinel);
    EXPECT_EQ(sentinel[0], -7.0);
    EXPECT_EQ(sentinel[1], -7.0);
}

// NaN sorts after every number; each NaN then starts a run of its own with no
// equal value, so the NaN at sorted position i gets i - 0.5.
TEST(CalRank, NaNsSortLastWithoutDisturbingTheNumbers) {
    std::vector<double> v;
    for (int i = 0; i < 120; ++i) v.push_back(i % 3 == 0 ? nan_v : static_cast<double>((i * 7) % 11));
    const std::vector<double> r = ranks_of(v, static_cast<int>(v.size()));

    std::vector<double> numbers, nan_ranks;
    for (double x : v)
        if (!std::isnan(x)) numbers.push_back(x);
    const std::vector<double> want_numbers = brute_ranks(numbers);
    size_t k = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i]))
            nan_ranks.push_back(r[i]);
        else
            EXPECT_EQ(r[i], want_numbers[k++]) << "at " << i;
    }
    std::sort(nan_ranks.begin(), nan_ranks.end());
    const int n_numbers = static_cast<int>(numbers.size());
    for (size_t j = 0; j < nan_ranks.size(); ++j) EXPECT_EQ(nan_ranks[j], n_numbers + static_cast<double>(j) - 0.5);

    std::vector<double> all_nan = ranks_of({nan_v, nan_v}, 2);
    std::sort(all_nan.begin(), all_nan.end());
    EXPECT_EQ(all_nan, (std::vector<double>{-0.5, 0.5}));
}

TEST(VecRank, CompetitionRanks) {
    struct Case {
        std::vector<double> v;
        std::vector<int> want;
    };
    const Case cases[] = {
        {{}, {}},
        {{5, 5, 7}, {1, 1, 3}},
        {{3.5, 1, 3.5, 2, 3.5}, {3, 1, 3, 2, 3}},
        {{9}, {1}},
        {{4, 3, 2, 1}, {4, 3, 2, 1}},
        // A NaN differs from both neighbours.
        {{1, nan_v, 1}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.v;
        std::vector<int> rank = {42, 42, 42, 42, 42, 42, 42};
        vec_rank(v, rank);
        EXPECT_EQ(rank, c.want);
    }
}

TEST(BubbleAsort, StableAscendingOrder) {
    struct Case {
        std::vector<double> v;
        std::vector<int> want;
    };
    const Case cases[] = {
        {{}, {}},
        {{7}, {0}},
        {{2, 1, 2, 1}, {1, 3, 0, 2}},
        // Fully reversed: only every pass together brings index 0 to the end.
        {{5, 4, 3, 2, 1}, {4, 3, 2, 1, 0}},
        {{0.0, -0.0, 0.0}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.v;
        std::vector<int> order = {9, 9, 9};
        bubble_asort(v, order);
        EXPECT_EQ(order, c.want);
    }
}

TEST(BubbleAsort, MatchesStableSortOnRandomRows) {
    std::mt19937 gen(11);
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<double> v(1 + gen() % 30);
        for (double& x : v) x = static_cast<double>(gen() % 6);
        std::vector<int> want(v.size());
        for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<int>(i);
        std::stable_sort(want.begin(), want.end(), [&v](int a, int b) { return v[a] < v[b]; });
        std::vector<int> order;
        bubble_asort(v, order);
        EXPECT_EQ(order, want);
    }
}

// The ranks from one sort per row against the pass per distinct value, bit for
// bit, on rows mixing ties, NaN, both infinities and both zeros. Lengths past
// the sort's insertion threshold (16) put NaNs and ties in every position.
TEST(CalRank, RunLengthsGiveTheSameBitsAsCountingEachValue) {
    const std::vector<double> pool = {nan_v, inf_v, -inf_v, 0.0, -0.0, 1.5, 1.5, -2.0, 3.0, 1e300, -1e-300};
    std::mt19937 gen(19);
    std::vector<std::vector<double>> rows = {
        {nan_v},
        {nan_v, nan_v, nan_v},
        {-0.0, 0.0, -0.0, nan_v, 0.0},
        {inf_v, nan_v, -inf_v, inf_v, -inf_v, nan_v},
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> v(1 + gen() % 90);
        // A few kinds from a random place in the pool: long runs, with or
        // without NaN.
        const size_t kinds = 1 + gen() % pool.size(), first = gen() % pool.size();
        for (double& x : v) x = pool[(first + gen() % kinds) % pool.size()];
        rows.push_back(v);
    }
    for (const std::vector<double>& v : rows) {
        // Which NaN takes which of the NaNs' positions is the sort's own
        // affair: the numbers are compared one by one, the NaNs' ranks as a set.
        const std::vector<double> got = ranks_of(v, static_cast<int>(v.size())), want = quadratic_ranks(v);
        std::vector<double> got_number, want_number, got_nan, want_nan;
        for (size_t i = 0; i < v.size(); ++i) {
            (std::isnan(v[i]) ? got_nan : got_number).push_back(got[i]);
            (std::isnan(v[i]) ? want_nan : want_number).push_back(want[i]);
        }
        std::sort(got_nan.begin(), got_nan.end());
        std::sort(want_nan.begin(), want_nan.end());
        EXPECT_EQ(bits_of(got_number), bits_of(want_number)) << "row of " << v.size();
        EXPECT_EQ(bits_of(got_nan), bits_of(want_nan)) << "row of " << v.size();
    }
}
