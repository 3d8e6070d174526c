// The overall medoid and the capture shares, spread over threads, against the
// row-by-row forms: the same medoid and the same shares bit for bit.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "probe.h"
#include "seeding_reference.h"

namespace {


struct capture_case {
    const char* name;
    int n;
    std::vector<double> levels;  // distances and current distances drawn from these
    bool symmetric;
};

std::unique_ptr<kmeans_probe> make_case(const capture_case& c, std::mt19937& gen) {
    auto km = std::make_unique<kmeans_probe>(c.n, 1, 1);
    std::uniform_int_distribution<size_t> pick(0, c.levels.size() - 1);
    for (int i = 0; i < c.n; ++i)
        for (int j = 0; j < c.n; ++j)
            km->distance_matrix[i][j] = i == j ? 0.0 : c.symmetric && j < i ? km->distance_matrix[j][i] : c.levels[pick(gen)];
    for (int j = 0; j < c.n; ++j) km->max_distance[j] = c.levels[pick(gen)];
    return km;
}

TEST(CaptureEquivalence, SameMedoidAndSharesOnEveryThreadCount) {
    const std::vector<capture_case> cases = {
        {"one object", 1, {0, 1}, true},
        {"ties 0..3, symmetric", 700, {0, 1, 2, 3}, true},
        {"ties 0..2, asymmetric", 1100, {0, 1, 2}, false},
        {"infinity and NaN", 900, {0, 1, 2, inf_v, nan_v}, false},
        {"spread values", 1300, {0.125, 0.3, 1.7, 2.25, 3.1, 4.0, 5.5}, false},
        {"all equal", 600, {1.5}, true},
    };
    std::mt19937 gen(31);
    for (const capture_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto km = make_case(c, gen);
        capture_shares_by_rows(km->distance_matrix, km->max_distance, c.n, km->center_obj);
        const std::vector<double> want(km->center_obj, km->center_obj + c.n);
        const int want_medoid = overall_medoid_by_rows(km->distance_matrix, c.n);
        for (const int threads : {1, 3, 64}) {
            SCOPED_TRACE("thread_n = " + std::to_string(threads));
            km->thread_n = threads;
            for (int i = 0; i < c.n; ++i) km->center_obj[i] = -1.0;
            km->cal_center_obj3();
            for (int i = 0; i < c.n; ++i) ASSERT_EQ(km->center_obj[i], want[static_cast<size_t>(i)]) << "object " << i;
            EXPECT_EQ(km->select_obj_cost(), want_medoid);
        }
    }
}

TEST(CaptureEquivalence, EqualRowSumsGoToTheLowestObjectInAnySlice) {
    // Every row sums to the same but rows 0 .. 599 have one cell of 2 and one
    // of 0 where the rest have 1, and row 700 has a smaller sum: 700 is the
    // medoid, also when its slice is not the first.
    const int n = 1200;
    kmeans_probe km(n, 1, 1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) km.distance_matrix[i][j] = i == j ? 0.0 : 1.0;
    for (int i = 0; i < 600; ++i) {
        km.distance_matrix[i][(i + 1) % n] = 2.0;
        km.distance_matrix[i][(i + 2) % n] = 0.0;
    }
    km.distance_matrix[700][3] = 0.5;
    km.distance_matrix[900][4] = 0.5;
    km.thread_n = 64;
    EXPECT_EQ(km.select_obj_cost(), 700);
    EXPECT_EQ(overall_medoid_by_rows(km.distance_matrix, n), 700);
}

}  // namespace
