/*
 * Checks the key-sorting helpers against hand-worked cases and against std::stable_sort.
 * sort_basedon orders keys by their mapped values: integer maps largest first, real maps smallest
 * first, ties kept in input order, and its list and vector forms must agree. sortby reorders only
 * as many leading keys as its map holds. sorter::maxn fills imax from the map, and imax_mindex
 * finds a position in imax. Each call works on its own copy of the map, so a key added by one call
 * cannot change another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <random>
#include <vector>

#include "sorthis.h"

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();

template <typename V>
std::vector<int> sorted_list(std::vector<int> keys, std::map<int, V>& value) {
    // The list form is run on a copy of the keys and returned as a vector, so EXPECT_EQ can
    // compare it; value is a reference, so keys the sort adds to the map stay visible to the
    // caller.
    std::list<int> order(keys.begin(), keys.end());
    sort_basedon(order, value);
    return std::vector<int>(order.begin(), order.end());
}

// Both the list and the vector form, which must agree.
template <typename V>
std::vector<int> sorted_both(const std::vector<int>& keys, std::map<int, V> value) {
    // The vector form sorts against copy and the list form against value, so a key added by one
    // form cannot change what the other sees.
    std::map<int, V> copy = value;
    std::vector<int> slist = keys;
    sort_basedon(slist, copy);
    const std::vector<int> from_list = sorted_list(keys, value);
    EXPECT_EQ(slist, from_list);
    return from_list;
}

// Re-exposes imax_mindex through a public using-declaration so the tests can call it; nothing else
// changes.
class open_sorter : public sorter {
public:
    using sorter::imax_mindex;
};

}  // namespace

TEST(SortBasedon, IntegerValuesLargestFirstStable) {
    struct Case {
        std::map<int, int> value;
        std::vector<int> keys, want;
    };
    // First case traced: values 5, 7, 5, 7 put the 7s first in key order (1, 3), then the 5s (0,
    // 2).
    const Case cases[] = {
        {{{0, 5}, {1, 7}, {2, 5}, {3, 7}}, {0, 1, 2, 3}, {1, 3, 0, 2}},
        {{{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2}, {2, 1, 0}},
        // Compared as signed integers.
        {{{0, -1}, {1, 2}}, {0, 1}, {1, 0}},
        {{{4, 1}}, {4}, {4}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted_both(c.keys, c.value), c.want);
}

TEST(SortBasedon, RealValuesSmallestFirstStable) {
    struct Case {
        std::map<int, double> value;
        std::vector<int> keys, want;
    };
    // First case traced: the 0.2 keys 9 and 12 come first in input order, then the 0.5 keys 4 and
    // 11.
    const Case cases[] = {
        {{{4, 0.5}, {9, 0.2}, {11, 0.5}, {12, 0.2}}, {4, 9, 11, 12}, {9, 12, 4, 11}},
        // A NaN never moves on its own turn, and nothing is put right before it.
        {{{1, 3.0}, {2, nan_v}, {3, 1.0}}, {1, 2, 3}, {3, 1, 2}},
        {{{4, 1.0}}, {4}, {4}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted_both(c.keys, c.value), c.want);
}

TEST(SortBasedon, MissingKeySortsAsZeroAndIsAdded) {
    std::map<int, int> ivalue = {{1, 5}, {2, -3}};
    // Key 7 is absent and sorts as 0: among 5, 0 and -3, largest first gives 1, 7, 2.
    EXPECT_EQ(sorted_list({2, 7, 1}, ivalue), (std::vector<int>{1, 7, 2}));
    ASSERT_EQ(ivalue.count(7), 1u);
    EXPECT_EQ(ivalue[7], 0);

    std::map<int, double> dvalue = {{1, 0.5}, {2, -0.5}};
    std::vector<int> slist = {1, 7, 2};
    sort_basedon(slist, dvalue);
    // For reals, -0.5, 0 and 0.5 smallest first give 2, 7, 1.
    EXPECT_EQ(slist, (std::vector<int>{2, 7, 1}));
    ASSERT_EQ(dvalue.count(7), 1u);
    EXPECT_EQ(dvalue[7], 0.0);
}

TEST(SortBasedon, MatchesStableSortOnRandomKeys) {
    std::mt19937 gen(4);
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<int> keys;
        std::map<int, int> ivalue;
        std::map<int, double> dvalue;
        const int n = static_cast<int>(gen() % 40);
        for (int i = 0; i < n; ++i) {
            // With i below 40, 40*m + i keeps keys distinct for distinct i, while the random m
            // leaves them in no set order.
            const int key = static_cast<int>(gen() % 1000) * 40 + i;  // distinct, any order
            keys.push_back(key);
            // Only five possible values per map, so ties are frequent and stability is really
            // tested.
            ivalue[key] = static_cast<int>(gen() % 5) - 2;
            dvalue[key] = static_cast<double>(gen() % 5) * 0.25;
        }
        std::vector<int> want_i = keys, want_d = keys;
        std::stable_sort(want_i.begin(), want_i.end(), [&](int a, int b) { return ivalue[a] > ivalue[b]; });
        std::stable_sort(want_d.begin(), want_d.end(), [&](int a, int b) { return dvalue[a] < dvalue[b]; });
        EXPECT_EQ(sorted_both(keys, ivalue), want_i);
        EXPECT_EQ(sorted_both(keys, dvalue), want_d);
    }
}

TEST(Sortby, SortsOnlyAsManyLeadingEntriesAsTheMapHolds) {
    struct Case {
        std::map<int, double> value;
        std::vector<int> order, want;
    };
    const Case cases[] = {
        // Three entries, five keys: positions 3 and 4 stay.
        {{{1, 0.1}, {2, 0.3}, {3, 0.2}}, {1, 2, 3, 5, 4}, {2, 3, 1, 5, 4}},
        {{{1, 0.5}, {2, 0.5}, {3, 0.9}}, {1, 2, 3}, {3, 1, 2}},
        // More entries than keys: never reads past the end of order.
        {{{1, 0.1}, {2, 0.2}, {3, 0.3}, {4, 0.4}, {5, 0.5}}, {1, 2}, {2, 1}},
        {{{1, 0.1}}, {}, {}},
    };
    for (const Case& c : cases) {
        std::map<int, double> value = c.value;
        std::vector<int> order = c.order;
        // sortby takes the map first and the order second. In the first case, keys 1, 2 and 3 with
        // values 0.1, 0.3 and 0.2 become 2, 3, 1.
        sortby(value, order);
        EXPECT_EQ(order, c.want);
    }
}

TEST(Sorter, MaxnKeepsTheKeysOfTheLargestValues) {
    struct Case {
        std::map<int, double> value;
        int n;
        std::vector<int> want;
    };
    const Case cases[] = {
        {{{1, 0.3}, {2, 0.9}, {3, 0.3}, {4, 0.5}}, 2, {4, 2}},
        // Equal values: the smaller key stays.
        {{{1, 0.5}, {2, 0.5}, {3, 0.5}}, 2, {1, 2}},
        {{{5, 1.0}, {6, 2.0}}, 4, {5, 6}},
        {{{5, 1.0}, {6, 2.0}}, 0, {}},
        {{{5, 1.0}, {6, 2.0}}, -1, {}},
        {{}, 3, {}},
    };
    for (const Case& c : cases) {
        open_sorter s;
        s.value = c.value;
        // imax starts with stale keys, so the test shows that maxn replaces its contents; the map
        // is then checked unchanged.
        s.imax = {77, 78};
        s.maxn(c.n);
        EXPECT_EQ(s.imax, c.want);
        EXPECT_EQ(s.value, c.value);
    }
}

TEST(Sorter, ImaxMindexFindsTheFirstSmallest) {
    open_sorter s;
    EXPECT_EQ(s.imax_mindex(), -1);
    s.value = {{1, 0.3}, {2, 0.9}, {3, 0.3}, {4, 0.5}};
    s.maxn(2);
    // After maxn(2), imax is {4, 2} with values 0.5 and 0.9, so the smallest sits at position 0.
    EXPECT_EQ(s.imax_mindex(), 0);
    s.imax = {2, 1, 4, 3};
    // Values 0.9, 0.3, 0.5 and 0.3: positions 1 and 3 tie, and the first one, 1, is returned.
    EXPECT_EQ(s.imax_mindex(), 1);
}
