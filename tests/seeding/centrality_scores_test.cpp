// Centrality scores and the further selectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using matrix = std::vector<std::vector<double>>;

std::unique_ptr<kmeans_probe> make_object(int rows, int k) { return std::make_unique<kmeans_probe>(rows, 1, k); }

void set_array(double* array, const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i) array[i] = values[i];
}

std::vector<double> array_of(const double* array, int n) { return std::vector<double>(array, array + n); }

// Four objects on a line at 0, 1, 2 and 4.
const matrix four_on_a_line = line_matrix({0, 1, 2, 4});

void expect_scores(const kmeans_probe& km, const std::vector<double>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(km.center_obj[i], expected[i]) << "object " << i;
}

TEST(CentralityScores, MeanDistanceScoresTheMostCentralObjectOne) {
    // Row sums 7, 5, 5, 9 over 3 others: means 7/3, 5/3, 5/3, 3; their sum is
    // 26/3, so 1 - mean / sum gives 19/26, 21/26, 21/26, 17/26, and dividing by
    // the largest, 21/26, gives 19/21, 1, 1, 17/21.
    auto km = make_object(4, 2);
    km->set_matrix(four_on_a_line);
    km->cal_center_obj();
    expect_scores(*km, {19.0 / 21.0, 1.0, 1.0, 17.0 / 21.0});

    // The tie of objects 1 and 2 goes to the lower number.
    double dens1 = 0.0;
    EXPECT_EQ(km->select_max_obj_dd2(dens1), 1);
    EXPECT_DOUBLE_EQ(dens1, 1.0);
}

TEST(CentralityScores, LargestScoreZeroSetsEveryScoreToZero) {
    // Two objects, one NaN distance: the raw values are 1 and NaN, their finite
    // sum is 1, the scores 0 and NaN; the largest finite score is 0, so both
    // become 0, the NaN included.
    auto km = make_object(2, 1);
    km->set_matrix({{0, 1}, {nan_v, 0}});
    km->cal_center_obj();
    EXPECT_EQ(km->center_obj[0], 0.0);
    EXPECT_EQ(km->center_obj[1], 0.0);
}

TEST(CentralityScores, CaptureDistanceScores) {
    struct capture_case {
        const char* name;
        double d23;  // distance of objects 2 and 3, both cells
        std::vector<double> max_distance;
        std::vector<double> expected;
    };
    const std::vector<capture_case> cases = {
        // Attracted objects (d[i][j] < max_distance[j], j != i): 0 none, 1 takes
        // 0 and 2 (1 < 2, 1 < 1.5; 3 < 3 fails), 2 takes 3 (2 < 3; 2 < 2 fails for
        // 0), 3 none. Raw values: 3 (the largest max_distance), mean(1, 1) = 1,
        // 2, 3; sum 9; 1 - x/9 = 6/9, 8/9, 7/9, 6/9; over 8/9: 3/4, 1, 7/8, 3/4.
        {"plain", 2.0, {2, 0, 1.5, 3}, {0.75, 1.0, 0.875, 0.75}},
        // A NaN distance attracts nothing: object 2 has no child left and takes 3,
        // so the raw values are 3, 1, 3, 3; sum 10; 0.7, 0.9, 0.7, 0.7 over 0.9.
        {"nan distance", nan_v, {2, 0, 1.5, 3}, {7.0 / 9.0, 1.0, 7.0 / 9.0, 7.0 / 9.0}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto km = make_object(4, 2);
        matrix m = four_on_a_line;
        m[2][3] = m[3][2] = tc.d23;
        km->set_matrix(m);
        set_array(km->max_distance, tc.max_distance);
        km->cal_center_obj2();
        expect_scores(*km, tc.expected);
        EXPECT_EQ(array_of(km->max_distance, 4), tc.max_distance);  // read only
    }
}

TEST(CentralityScores, FatalPaths) {
    struct fatal_case {
        const char* name;
        int rows;
        std::function<void(kmeans_probe&)> call;
        std::string message;
    };
    const std::string no_valid = "No valid number in vec_max()!\n";
    const std::vector<fatal_case> cases = {
        {"mean score, no object", 0, [](kmeans_probe& km) { km.cal_center_obj(); }, "x_n < 1\n"},
        {"mean score, one object", 1, [](kmeans_probe& km) { km.cal_center_obj(); }, no_valid},
        {"mean score, every distance 0", 3,
         [](kmeans_probe& km) {
             km.set_matrix(matrix(3, std::vector<double>(3, 0.0)));
             km.cal_center_obj();
         },
         no_valid},
        {"capture score, no object", 0, [](kmeans_probe& km) { km.cal_center_obj2(); }, "x_n < 1\n"},
        {"capture score, no finite max_distance", 3,
         [](kmeans_probe& km) {
             km.set_matrix(four_on_a_line);
             set_array(km.max_distance, {nan_v, inf_v, nan_v});
             km.cal_center_obj2();
         },
         no_valid},
        {"kde3, no object", 0,
         [](kmeans_probe& km) {
             double dens1 = 0.0;
             km.select_max_obj_kde3(dens1);
         },
         "x_n < 1\n"},
        {"kde3, no finite max_distance", 3,
         [](kmeans_probe& km) {
             set_array(km.max_distance, {inf_v, nan_v, -inf_v});
             double dens1 = 0.0;
             km.select_max_obj_kde3(dens1);
         },
         no_valid},
        {"first component, no finite score", 2,
         [](kmeans_probe& km) {
             km.component[0][0] = nan_v;
             km.component[1][0] = inf_v;
             km.select_dens_obj_1pca();
         },
         no_valid},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        kmeans_probe km(tc.rows, 1, 1);
        child_result res = run_in_child([&] { tc.call(km); });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, tc.message);
    }
}

TEST(Selectors, MaxDistanceAmongUnchosen) {
    // Objects 4 and 9 share the largest distance; 6 comes next.
    const std::vector<double> dist = {1, 2, 3, 1, 8, 0, 5, 2, 4, 8};
    struct pick_case {
        std::vector<int> seled_is;
        int expected;
    };
    const std::vector<pick_case> cases = {
        {{}, 4},
        {{4}, 9},
        {{9, 4}, 6},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1},
    };
    auto km = make_object(10, 2);
    set_array(km->max_distance, dist);
    for (const auto& tc : cases) {
        std::vector<int> seled = tc.seled_is;
        EXPECT_EQ(km->select_max_obj2(seled), tc.expected) << "listed: " << seled.size();
    }
    EXPECT_EQ(array_of(km->max_distance, 10), dist);  // not rescaled

    // A NaN score at the first eligible object stays the best.
    km->max_distance[2] = nan_v;
    std::vector<int> first_two = {0, 1};
    EXPECT_EQ(km->select_max_obj2(first_two), 2);

    auto empty = make_object(0, 1);
    std::vector<int> none;
    EXPECT_EQ(empty->select_max_obj2(none), -1);
}

TEST(Selectors, BestCenterScore) {
    struct score_case {
        std::vector<double> scores;
        int expected;
        double dens1;
    };
    const std::vector<score_case> cases = {
        {{0.5, 0.9, 0.9, 0.2}, 1, 0.9},
        {{0.1, nan_v, 0.3}, 2, 0.3},        // a NaN never replaces the best
        {{nan_v, 0.7, 0.9}, 0, nan_v},      // and as the first score it stays
    };
    for (const auto& tc : cases) {
        auto km = make_object(static_cast<int>(tc.scores.size()), 1);
        set_array(km->center_obj, tc.scores);
        double dens1 = 0.0;
        EXPECT_EQ(km->select_max_obj_dd2(dens1), tc.expected);
        if (std::isnan(tc.dens1))
            EXPECT_TRUE(std::isnan(dens1));
        else
            EXPECT_EQ(dens1, tc.dens1);
    }

    auto empty = make_object(0, 1);
    double dens1 = 5.0;
    EXPECT_EQ(empty->select_max_obj_dd2(dens1), -1);
    EXPECT_EQ(dens1, -1.0);
}

// Values 30, 10, 10, 10, 0: the population deviation is sqrt(96), so
// h = sqrt(96) (4/15)^0.2, about 7.52. The three 10s each see all three 10s in a
// full window of width h, 3 / (5h); 0 and 30 see only themselves in a window cut
// to h/2, 2 / (5h). Objects 1 to 3 tie, bit for bit, and 1 wins.
const std::vector<double> tie_values = {30, 10, 10, 10, 0};
double tie_density() { return 3.0 / (5.0 * std::sqrt(96.0) * std::pow(4.0 / 15.0, 0.2)); }

// Values 3, 1.5, 1, 2, 8, -3. From all six values h is about 2.40: the window of
// 2, [0.80, 3.20], holds 3, 1.5, 1 and 2, the best count. From the positive
// values alone h is about 1.95: the window of 2, [1.03, 2.97], loses 1 and 3,
// while that of 1.5, [0.53, 2.47], holds 1.5, 1 and 2, the best.
const std::vector<double> sparse_values = {3, 1.5, 1, 2, 8, -3};
struct bandwidth_case {
    bool sparse_matrix;
    int expected;
};
const std::vector<bandwidth_case> bandwidth_cases = {{false, 3}, {true, 1}};

TEST(Selectors, FirstComponentDensity) {
    auto km = make_object(5, 2);
    for (int i = 0; i < 5; ++i) {
        km->component[i][0] = tie_values[static_cast<size_t>(i)];
        km->component[i][1] = i == 4 ? 10.0 : 100.0 * i;  // would give object 0
    }
    EXPECT_EQ(km->select_dens_obj_1pca(), 1);

    for (const auto& tc : bandwidth_cases) {
        auto sk = make_object(6, 1);
        for (int i = 0; i < 6; ++i) sk->component[i][0] = sparse_values[static_cast<size_t>(i)];
        sk->sparse_matrix = tc.sparse_matrix;
        EXPECT_EQ(sk->select_dens_obj_1pca(), tc.expected) << "sparse " << tc.sparse_matrix;
    }

    EXPECT_EQ(make_object(0, 1)->select_dens_obj_1pca(), -1);
}

TEST(Selectors, MaxDistanceDensity) {
    auto km = make_object(5, 2);
    set_array(km->max_distance, tie_values);
    double dens1 = 0.0;
    EXPECT_EQ(km->select_max_obj_kde3(dens1), 1);
    EXPECT_NEAR(dens1, tie_density(), 1e-14);
    EXPECT_EQ(array_of(km->max_distance, 5), tie_values);

    for (const auto& tc : bandwidth_cases) {
        auto sk = make_object(6, 1);
        set_array(sk->max_distance, sparse_values);
        sk->sparse_matrix = tc.sparse_matrix;
        EXPECT_EQ(sk->select_max_obj_kde3(dens1), tc.expected) << "sparse " << tc.sparse_matrix;
    }
}

}  // namespace
