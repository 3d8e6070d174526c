// Seeding methods 3 to 5 and their scores, worked by hand on points on a
// line at 0, 1, 2, 10 and 11 (distances |a - b|), whose overall medoid is
// object 2 (summed distances 24, 21, 20, 28, 31).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "probe.h"
#include "seeding_reference.h"

namespace {

using lines = std::vector<std::string>;
using matrix = std::vector<std::vector<double>>;

const std::vector<double> points = {0, 1, 2, 10, 11};

lines run_method(kmeans_probe& km, int method) {
    cout_capture cap;
    switch (method) {
        case 3: km.add_center_3(); break;
        case 4: km.add_center_4(); break;
        default: km.add_center_5(); break;
    }
    return split_lines(cap.text());
}

}  // namespace

TEST(SelectObjCost, SmallestSumOfDistancesToTheOthers) {
    struct cost_case {
        const char* name;
        matrix m;
        int expected;
    };
    const std::vector<cost_case> cases = {
        {"overall medoid", line_matrix(points), 2},
        {"equal sums go to the lower object", line_matrix({0, 1, 2, 3}), 1},
        {"own diagonal cell left out", {{0, 5, 5}, {4, 100, 4}, {5, 5, 0}}, 1},
        {"single object", {{3}}, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        kmeans_probe km(static_cast<int>(tc.m.size()), 1, 1);
        km.set_matrix(tc.m);
        EXPECT_EQ(km.select_obj_cost(), tc.expected);
        EXPECT_EQ(overall_medoid_by_rows(km.distance_matrix, km.nrow), tc.expected) << "row by row";
    }
    kmeans_probe none(0, 1, 1);
    EXPECT_EQ(none.select_obj_cost(), -1);
    EXPECT_EQ(overall_medoid_by_rows(none.distance_matrix, 0), -1);
}

TEST(CalCenterObj3, ShareOfObjectsStrictlyNearerThanToTheirCenter) {
    kmeans_probe km(5, 1, 1);
    km.set_matrix(line_matrix(points));
    // Distances to a center at object 2: object 1 takes object 0, objects 3
    // and 4 take each other; object 1 at distance 1 of its center and 1 of
    // object 0 is not taken (not strictly nearer).
    set_values(km.max_distance, {2, 1, 0, 8, 9});
    km.cal_center_obj3();
    const double with_center_2[5] = {0, 0.2, 0, 0.2, 0.2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(km.center_obj[i], with_center_2[i]) << i;
    double by_rows[5];
    capture_shares_by_rows(km.distance_matrix, km.max_distance, 5, by_rows);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(by_rows[i], with_center_2[i]) << "row by row, " << i;

    // A center at object 4: objects 0..2 take two each, object 3 takes three.
    set_values(km.max_distance, {11, 10, 9, 1, 0});
    km.cal_center_obj3();
    const double with_center_4[5] = {0.4, 0.4, 0.4, 0.6, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(km.center_obj[i], with_center_4[i]) << i;
    capture_shares_by_rows(km.distance_matrix, km.max_distance, 5, by_rows);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(by_rows[i], with_center_4[i]) << "row by row, " << i;
}

TEST(SelectMaxObjKde, DensityOfTheShareWeighsTheShare) {
    struct kde_case {
        const char* name;
        std::vector<double> max_distance;
        bool sparse;
        int expected;
    };
    // Shares 0.1 (six objects, window clipped to h/2 at the low end: 6 / (h/2))
    // and 0.4 (alone, clipped at the top: 1 / (h/2)): 0.6 against 0.4.
    // {0, 5, 5, 6, 8}: over all values h = sqrt(6.96) (4/15)^0.2 = 2.03 in
    // units of the sum, so 5, 5 and 6 share their windows and 6 scores
    // 6 x 3/h against 8 x 2/h; over the positive values alone h = 0.98,
    // 6 stands alone and 8 wins.
    const std::vector<kde_case> cases = {
        {"the crowded share wins", {1, 1, 1, 1, 1, 1, 4}, false, 0},
        {"bandwidth from every value", {0, 5, 5, 6, 8}, false, 3},
        {"bandwidth from the positive values", {0, 5, 5, 6, 8}, true, 4},
        {"every distance 0: equal scores", {0, 0, 0}, false, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int n = static_cast<int>(tc.max_distance.size());
        kmeans_probe km(n, 1, 1);
        km.sparse_matrix = tc.sparse;
        set_values(km.max_distance, tc.max_distance);
        EXPECT_EQ(km.select_max_obj_kde(), tc.expected);
        for (int i = 0; i < n; ++i) EXPECT_EQ(km.max_distance[i], tc.max_distance[static_cast<size_t>(i)]);
    }
}

TEST(SelectMaxObjKde, NoFiniteDistanceEndsTheRun) {
    kmeans_probe km(2, 1, 1);
    set_values(km.max_distance, {nan_v, inf_v});
    const child_result res = run_in_child([&] { km.select_max_obj_kde(); });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "No valid number in vec_max()!\n");
}

TEST(SelectMaxObjKde2, CaptureShareTimesWeightedDensity) {
    // Distances 0..3 weighted 0, 1, 4, 9 over 14; h = sqrt(1.25) (1/3)^0.2.
    // Object 0 captures most but has weight 0, object 3 is densest (clipped
    // window) but captures little.
    kmeans_probe km(4, 1, 1);
    set_values(km.max_distance, {0, 1, 2, 3});
    set_values(km.center_obj, {1, 0.75, 0.5, 0.1});
    double dens1 = -1;
    EXPECT_EQ(km.select_max_obj_kde2(dens1), 2);
    const double h = std::sqrt(1.25) * std::pow(1.0 / 3.0, 0.2);
    EXPECT_NEAR(dens1, 0.5 * (4.0 / 14.0) / h / 4.0, 1e-15);

    // Every distance 0: weights 1/nrow, every density 1/nrow; equal capture
    // shares go to the lower object.
    kmeans_probe flat(3, 1, 1);
    set_values(flat.center_obj, {0.2, 0.6, 0.6});
    EXPECT_EQ(flat.select_max_obj_kde2(dens1), 1);
    EXPECT_DOUBLE_EQ(dens1, 0.2);
}

TEST(SelectMaxObjDd, CaptureShareTimesDistanceShare) {
    struct dd_case {
        const char* name;
        std::vector<double> max_distance, center_obj;
        int expected;
        double dens1;
        std::vector<double> shares;
        std::string line;
    };
    const std::vector<dd_case> cases = {
        {"largest product", {1, 3, 0, 4}, {0.5, 0.5, 1, 0.25}, 1, 0.1875, {0.125, 0.375, 0, 0.5},
         "max_distance: 0.375, center_obj: 0.5"},
        {"sum 0: every share 0", {0, 0}, {0.5, 0.5}, 0, 0, {0, 0}, "max_distance: 0, center_obj: 0.5"},
        {"no finite positive distance", {inf_v, 0}, {0, 0.5}, 0, 0, {0, 0}, "max_distance: 0, center_obj: 0"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int n = static_cast<int>(tc.max_distance.size());
        kmeans_probe km(n, 1, 1);
        set_values(km.max_distance, tc.max_distance);
        set_values(km.center_obj, tc.center_obj);
        double dens1 = -1;
        cout_capture cap;
        EXPECT_EQ(km.select_max_obj_dd(dens1), tc.expected);
        EXPECT_EQ(split_lines(cap.text()), (lines{tc.line}));
        EXPECT_EQ(dens1, tc.dens1);
        for (int i = 0; i < n; ++i) EXPECT_EQ(km.max_distance[i], tc.shares[static_cast<size_t>(i)]);
    }
}

TEST(AddCenter3, DistanceShareTimesItsDensity) {
    // Against the medoid 2 the shares are 2, 1, 0, 8, 9 over 20 and object 4
    // wins by far; it replaces the medoid. Then object 0 (share 11/31 in a
    // window clipped at the top) and object 2 (the lone largest share).
    kmeans_probe km(5, 1, 3);
    km.set_matrix(line_matrix(points));
    EXPECT_EQ(run_method(km, 3), (lines{"selcted centers: 4, distance: 9", "selcted centers: 0, distance: 11",
                                        "selcted centers: 2, distance: 2"}));
    EXPECT_EQ(km.K, 3);
    const int expected[3] = {4, 0, 2};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(km.center[k], expected[k]);
        EXPECT_EQ(km.center_cdt[k], expected[k]);
    }
}

TEST(AddCenter4, CaptureShareTimesWeightedDensityOfTheDistance) {
    // Against the medoid 2: distances 2, 1, 0, 8, 9, weights their squares
    // over 150, h = sqrt(14) (4/15)^0.2, capture shares 0, .2, 0, .2, .2;
    // object 4 (window clipped at the top, holding 8 and 9) wins.
    // Against center 4: distances 11, 10, 9, 1, 0, weights over 303,
    // h = sqrt(22.16) (4/15)^0.2, capture shares .4, .4, .4, .6, 0; object 0
    // (clipped window holding 11 and 10) wins.
    const double h1 = std::sqrt(14.0) * std::pow(4.0 / 15.0, 0.2);
    const double h2 = std::sqrt(22.16) * std::pow(4.0 / 15.0, 0.2);
    const double dens_first = 0.2 * (145.0 / 150.0) / (h1 / 2) / 5;
    const double dens_second = 0.4 * (221.0 / 303.0) / (h2 / 2) / 5;

    kmeans_probe km(5, 1, 2);
    km.set_matrix(line_matrix(points));
    EXPECT_EQ(run_method(km, 4),
              (lines{"selcted centers: 4, dens: " + logged(dens_first), "selcted centers: 0, dens: " + logged(dens_second)}));
    EXPECT_EQ(km.center[0], 4);
    EXPECT_EQ(km.center[1], 0);
    EXPECT_EQ(km.center_cdt[1], 0);
}

TEST(AddCenter5, MedoidFirstThenCaptureTimesDistanceShare) {
    // Once objects 2, 4 and 1 are centers no object captures another, every
    // score is 0, and object 0 is chosen, then chosen again.
    kmeans_probe km(5, 1, 5);
    km.set_matrix(line_matrix(points));
    EXPECT_EQ(run_method(km, 5),
              (lines{"start centers: 2", "selcted centers: 2, dens: 0",
                     "max_distance: 0.45, center_obj: 0.2", "selcted centers: 4, dens: 0.09",
                     "max_distance: 0.25, center_obj: 0.2", "selcted centers: 1, dens: 0.05",
                     "max_distance: 0.5, center_obj: 0", "selcted centers: 0, dens: 0",
                     "max_distance: 0, center_obj: 0", "selcted centers: 0, dens: 0"}));
    EXPECT_EQ(km.K, 5);
    const int expected[5] = {2, 4, 1, 0, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(km.center[k], expected[k]);
        EXPECT_EQ(km.center_cdt[k], expected[k]);
    }
}

TEST(CaptureSeedings, IdenticalObjectsAndSingleObjectsGiveObjectZero) {
    struct edge_case {
        int method, nrow, k;
        lines expected;
    };
    const std::vector<edge_case> cases = {
        {3, 3, 3,
         {"selcted centers: 0, distance: 0", "selcted centers: 0, distance: 0", "selcted centers: 0, distance: 0"}},
        {4, 3, 3, {"selcted centers: 0, dens: 0", "selcted centers: 0, dens: 0", "selcted centers: 0, dens: 0"}},
        {5, 3, 3,
         {"start centers: 0", "selcted centers: 0, dens: 0", "max_distance: 0, center_obj: 0",
          "selcted centers: 0, dens: 0", "max_distance: 0, center_obj: 0", "selcted centers: 0, dens: 0"}},
        {3, 1, 1, {"selcted centers: 0, distance: 0"}},
        {4, 1, 1, {"selcted centers: 0, dens: 0"}},
        {5, 1, 1, {"start centers: 0", "selcted centers: 0, dens: 0"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE("method " + std::to_string(tc.method) + ", objects " + std::to_string(tc.nrow));
        kmeans_probe km(tc.nrow, 1, tc.k);  // every distance 0
        EXPECT_EQ(run_method(km, tc.method), tc.expected);
        EXPECT_EQ(km.K, tc.k);
        for (int k = 0; k < tc.k; ++k) EXPECT_EQ(km.center[k], 0);
    }
}
