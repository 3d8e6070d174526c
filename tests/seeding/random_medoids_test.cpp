// The random medoid choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "probe.h"

namespace {

std::unique_ptr<kmeans_probe> make_object(int rows, int k) { return std::make_unique<kmeans_probe>(rows, 1, k); }


// The object's random source is a minimal-standard engine seeded 123; the
// reference draws below repeat its distributions on an engine of our own.
TEST(RandomChoices, RandomStarDrawsEachMedoidOnItsOwn) {
    auto km = make_object(5, 6);
    km->center_cdt[0] = 77;
    km->random_star();

    std::minstd_rand0 ref(123);
    std::uniform_int_distribution<int> object(0, 4);
    std::set<int> distinct;
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(km->center[k], object(ref)) << "cluster " << k;
        distinct.insert(km->center[k]);
    }
    EXPECT_LT(distinct.size(), 6u);  // six draws over five objects repeat one
    EXPECT_TRUE(km->sander->generator == ref);
    EXPECT_EQ(km->center_cdt[0], 77);
}

TEST(RandomChoices, Randomc01GivesDistinctObjects) {
    struct perm_case {
        int rows;
        int k;
    };
    // The second case asks for more medoids than there are objects: only the
    // first three entries are given, the rest keep their values.
    for (const auto& tc : std::vector<perm_case>{{7, 4}, {3, 5}}) {
        auto km = make_object(tc.rows, tc.k);
        for (int k = 0; k < tc.k; ++k) km->center[k] = -7;
        km->randomc01();

        std::minstd_rand0 ref(123);
        std::vector<int> pool(static_cast<size_t>(tc.rows));
        for (int i = 0; i < tc.rows; ++i) pool[static_cast<size_t>(i)] = i;
        std::shuffle(pool.begin(), pool.end(), ref);

        const int given = std::min(tc.k, tc.rows);
        std::set<int> distinct;
        for (int k = 0; k < tc.k; ++k) {
            const int expected = k < given ? pool[static_cast<size_t>(k)] : -7;
            EXPECT_EQ(km->center[k], expected) << "rows " << tc.rows << ", cluster " << k;
            if (k < given) distinct.insert(km->center[k]);
        }
        EXPECT_EQ(distinct.size(), static_cast<size_t>(given));
        EXPECT_TRUE(km->sander->generator == ref);
    }
}

TEST(RandomChoices, Randomc02OnlyAdvancesTheSource) {
    auto km = make_object(6, 3);
    for (int k = 0; k < 3; ++k) km->center[k] = km->center_cdt[k] = k + 1;
    for (int i = 0; i < 6; ++i) {
        km->cluster[i][i % 3] = 1.0;
        km->max_distance[i] = 0.5 * i;
        km->center_obj[i] = 0.25 * i;
    }
    km->randomc02();

    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(km->center[k], k + 1);
        EXPECT_EQ(km->center_cdt[k], k + 1);
    }
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(km->cluster[i][k], k == i % 3 ? 1.0 : 0.0);
        EXPECT_EQ(km->max_distance[i], 0.5 * i);
        EXPECT_EQ(km->center_obj[i], 0.25 * i);
    }
    EXPECT_EQ(km->K, 3);

    std::minstd_rand0 ref(123);
    std::uniform_int_distribution<int> cluster_n(0, 2);
    for (int i = 0; i < 6; ++i) cluster_n(ref);
    EXPECT_TRUE(km->sander->generator == ref);
}

}  // namespace
