#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <random>
#include <vector>

#include "fixtures.h"
#include "sorthis.h"

namespace {


template <typename V>
std::vector<int> sorted_list(std::vector<int> keys, std::map<int, V>& value) {
    std::list<int> order(keys.begin(), keys.end());
    sort_basedon(order, value);
    return std::vector<int>(order.begin(), order.end());
}

// Both the list and the vector form, which must agree.
template <typename V>
std::vector<int> sorted_both(const std::vector<int>& keys, std::map<int, V> value) {
    std::map<int, V> copy = value;
    std::vector<int> slist = keys;
    sort_basedon(slist, copy);
    const std::vector<int> from_list = sorted_list(keys, value);
    EXPECT_EQ(slist, from_list);
    return from_list;
}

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
    EXPECT_EQ(sorted_list({2, 7, 1}, ivalue), (std::vector<int>{1, 7, 2}));
    ASSERT_EQ(ivalue.count(7), 1u);
    EXPECT_EQ(ivalue[7], 0);

    std::map<int, double> dvalue = {{1, 0.5}, {2, -0.5}};
    std::vector<int> slist = {1, 7, 2};
    sort_basedon(slist, dvalue);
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
            const int key = static_cast<int>(gen() % 1000) * 40 + i;  // distinct, any order
            keys.push_back(key);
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

// The straightforward stable insertion walk: each key, in turn, moves in
// front of the first earlier key that it must precede.
template <typename V, typename Precedes>
void insertion_walk(std::list<int>& order, std::map<int, V>& value, Precedes precedes) {
    auto cursor = order.begin();
    while (cursor != order.end()) {
        const int x = *cursor;
        auto y = order.begin();
        while (y != cursor && !precedes(value[x], value[*y])) ++y;
        if (y != cursor) {
            order.insert(y, x);
            cursor = order.erase(cursor);
        } else {
            ++cursor;
        }
    }
}

void walk_int(std::list<int>& order, std::map<int, int>& value) {
    insertion_walk(order, value, [](int vx, int vy) { return vx > vy; });
}

void walk_real(std::list<int>& order, std::map<int, double>& value) {
    insertion_walk(order, value, [](double vx, double vy) { return vy > vx; });
}

// Values that are not numbers: the walk leaves each on its own turn where it
// is, and a later number goes in front of it only when a larger number stands
// before it. Worked by hand through the walk.
TEST(SortBasedon, NotANumberKeepsTheWalksPlace) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> values;  // of keys 0, 1, 2, ... in list order
        std::vector<int> want;
    };
    const Case cases[] = {
        {{nan_v, 2, 1}, {0, 2, 1}},
        {{2, nan_v, 1}, {2, 0, 1}},
        {{1, nan_v, 3, 2}, {0, 1, 3, 2}},
        {{1, nan_v, 1}, {0, 1, 2}},
        {{1, nan_v, 0.5}, {2, 0, 1}},
        {{nan_v, nan_v, -inf, 5}, {0, 1, 2, 3}},
        {{5, nan_v, 7, nan_v, 6, 4}, {5, 0, 1, 4, 2, 3}},
        {{-nan_v, 0.0, -0.0, nan_v}, {0, 1, 2, 3}},
        {{0.0, 3, -0.0, nan_v, 0.0, -1}, {5, 0, 2, 4, 1, 3}},
    };
    for (const Case& c : cases) {
        std::map<int, double> value;
        std::vector<int> keys;
        for (size_t i = 0; i < c.values.size(); ++i) {
            keys.push_back(static_cast<int>(i));
            value[static_cast<int>(i)] = c.values[i];
        }
        EXPECT_EQ(sorted_both(keys, value), c.want);
        std::list<int> walked(keys.begin(), keys.end());
        walk_real(walked, value);
        EXPECT_EQ(std::vector<int>(walked.begin(), walked.end()), c.want);
    }
}

// Sorts a copy of keys with sort_basedon and with the walk, each on its own
// copy of the map: the same order, and the same map (bit for bit) afterwards.
template <typename V, typename Walk>
void expect_same_as_walk(const std::vector<int>& keys, std::map<int, V> value, Walk walk) {
    std::map<int, V> walked = value;
    std::list<int> want(keys.begin(), keys.end());
    walk(want, walked);
    std::list<int> got(keys.begin(), keys.end());
    sort_basedon(got, value);
    EXPECT_EQ(got, want);
    ASSERT_EQ(value.size(), walked.size());
    for (const auto& [key, v] : walked) {
        ASSERT_EQ(value.count(key), 1u);
        EXPECT_EQ(std::memcmp(&value[key], &v, sizeof v), 0) << key;
    }
}

// The sort gives the walk's order, and leaves the map as the walk does, on
// lists with many ties, values that are not numbers, signed zeros,
// infinities and keys missing from the map, in any arrival order (ascending
// arrival is the walk's slowest case).
TEST(SortBasedon, SameOrderAsTheInsertionWalk) {
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {nan_v, -nan_v, 0.0, -0.0, inf, -inf};
    std::mt19937 gen(11);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = static_cast<int>(gen() % 60);
        std::vector<int> keys;
        std::map<int, int> ivalue;
        std::map<int, double> dvalue;
        for (int i = 0; i < n; ++i) {
            const int key = static_cast<int>(gen() % 500) * 60 + i;
            keys.push_back(key);
            if (gen() % 10 == 0) continue;  // missing from both maps
            ivalue[key] = static_cast<int>(gen() % 7) - 3;
            const unsigned pick = gen() % 10;
            dvalue[key] = pick < 6 ? static_cast<double>(gen() % 5) * 0.5 - 1.0 : specials[gen() % 6];
        }
        if (trial % 4 == 1) {
            std::stable_sort(keys.begin(), keys.end(), [&](int a, int b) {
                return (ivalue.count(a) ? ivalue.at(a) : 0) < (ivalue.count(b) ? ivalue.at(b) : 0);
            });
        } else if (trial % 4 == 2) {
            // The numbers ascending, each NaN left at its place.
            std::vector<size_t> at;
            std::vector<int> numbers;
            for (size_t i = 0; i < keys.size(); ++i) {
                if (dvalue.count(keys[i]) && std::isnan(dvalue[keys[i]])) continue;
                at.push_back(i);
                numbers.push_back(keys[i]);
            }
            std::stable_sort(numbers.begin(), numbers.end(), [&](int a, int b) {
                return (dvalue.count(a) ? dvalue[a] : 0.0) < (dvalue.count(b) ? dvalue[b] : 0.0);
            });
            for (size_t i = 0; i < at.size(); ++i) keys[at[i]] = numbers[i];
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        expect_same_as_walk(keys, ivalue, walk_int);
        expect_same_as_walk(keys, dvalue, walk_real);
    }
}

// A single key is never compared: a missing one is not added.
TEST(SortBasedon, SingleMissingKeyIsNotLookedUp) {
    std::map<int, int> ivalue;
    std::map<int, double> dvalue;
    std::list<int> one{5};
    sort_basedon(one, ivalue);
    sort_basedon(one, dvalue);
    EXPECT_EQ(one, std::list<int>{5});
    EXPECT_TRUE(ivalue.empty());
    EXPECT_TRUE(dvalue.empty());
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
    EXPECT_EQ(s.imax_mindex(), 0);
    s.imax = {2, 1, 4, 3};
    EXPECT_EQ(s.imax_mindex(), 1);
}
