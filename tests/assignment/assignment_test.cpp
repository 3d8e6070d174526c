// Assignment with shared ties, the cluster of an object and the distances to
// the medoids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "medoid_fixture.h"
#include "probe.h"

namespace {

using matrix = std::vector<std::vector<double>>;

// Objects 0 .. m-1 are medoids (distance 0 to themselves, 9 to the others);
// the last object has the given distances to them.
matrix medoids_and_one(const std::vector<double>& row) {
    const size_t m = row.size(), n = m + 1;
    matrix d(n, std::vector<double>(n, 9.0));
    for (size_t i = 0; i < n; ++i) d[i][i] = 0.0;
    for (size_t k = 0; k < m; ++k) d[m][k] = d[k][m] = row[k];
    return d;
}

struct assign_case {
    const char* name;
    std::vector<double> row;       // distances of the object to the medoids 0 .. K-1
    std::vector<double> expected;  // its weights
    int cluster;                   // which_k
    double max_distance;           // cal_max_distance
};

TEST(Assignment, WeightsOfOneObject) {
    const double up = std::nextafter(1.0, 2.0);
    const std::vector<assign_case> cases = {
        {"one nearest", {3.0, 1.0, 2.0}, {0.0, 1.0, 0.0}, 1, 1.0},
        {"tie of medoids 0 and 2", {2.0, 5.0, 2.0}, {0.5, 0.0, 0.5}, 0, 2.0},
        {"tie of three", {4.0, 4.0, 4.0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 0, 4.0},
        {"last bit is no tie", {up, 1.0}, {0.0, 1.0}, 1, 1.0},
        {"last bit is no tie, first smaller", {1.0, up}, {1.0, 0.0}, 0, 1.0},
        {"NaN at the first medoid", {nan_v, 1.0, 2.0}, {0.0, 0.0, 0.0}, -1, 0.0},
        {"NaN at a later medoid", {3.0, nan_v, 2.0}, {0.0, 0.0, 1.0}, 2, 2.0},
        {"one medoid", {7.5}, {1.0}, 0, 7.5},
    };
    for (const assign_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> medoids;
        for (size_t k = 0; k < c.row.size(); ++k) medoids.push_back(static_cast<int>(k));
        medoid_fixture f(medoids_and_one(c.row), medoids);
        const int obj = static_cast<int>(c.row.size());
        f.km.assign_class(f.km.center);
        const std::vector<double> w = f.weights(obj);
        for (size_t k = 0; k < w.size(); ++k) EXPECT_EQ(w[k], c.expected[k]) << "k = " << k;
        EXPECT_EQ(which_k(obj, f.km.cluster, f.km.K), c.cluster);
        std::vector<double> md = {-5.0, -5.0};  // cleared first
        f.km.cal_max_distance(md);
        ASSERT_EQ(md.size(), c.row.size() + 1);
        EXPECT_EQ(md[static_cast<size_t>(obj)], c.max_distance);
    }
}

TEST(Assignment, MedoidNamedTwiceSharesEveryNearObject) {
    // Points 0, 1, 5: both clusters have medoid 1.
    medoid_fixture f(line_matrix({0, 1, 5}), {1, 1});
    f.km.assign_class(f.km.center);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(f.weights(r), (std::vector<double>{0.5, 0.5})) << "object " << r;
        EXPECT_EQ(which_k(r, f.km.cluster, f.km.K), 0);
    }
    // Each object counts in full in both clusters: 2 x (1 + 0 + 4).
    EXPECT_EQ(f.km.sum_cost(), 10.0);
}

TEST(Assignment, TiedObjectCountsInFullInEachOfItsClusters) {
    // Points 0, 4, 2 with medoids 0 and 1: object 2 is at 2 from both.
    medoid_fixture f(line_matrix({0, 4, 2}), {0, 1});
    f.km.assign_class(f.km.center);
    EXPECT_EQ(f.weights(2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(f.km.sum_cost(), 4.0);
}

TEST(Assignment, LeavesColumnsFromKOnAndReadsTheGivenArray) {
    // Room for three clusters, two in use; the member center names other medoids.
    medoid_fixture f(line_matrix({0, 1, 10, 11}), {2, 3}, 3);
    for (int r = 0; r < 4; ++r) f.km.cluster[r][2] = 7.0;
    f.km.center[0] = 0;
    f.km.center[1] = 0;
    f.km.assign_class(f.km.center_cdt);
    EXPECT_EQ(f.weights(0), (std::vector<double>{1.0, 0.0}));  // nearest to object 2
    EXPECT_EQ(f.weights(3), (std::vector<double>{0.0, 1.0}));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(f.km.cluster[r][2], 7.0);
}

TEST(Assignment, MaxDistanceReadsTheAcceptedMedoidsOnly) {
    medoid_fixture f(line_matrix({0, 1, 3}), {0});
    for (int r = 0; r < 3; ++r) f.km.max_distance[r] = 42.0;
    f.km.assign_class(f.km.center);
    f.km.center_cdt[0] = 2;
    std::vector<double> md;
    f.km.cal_max_distance(md);
    EXPECT_EQ(md, (std::vector<double>{0.0, 1.0, 3.0}));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(f.km.max_distance[r], 42.0);
}

TEST(CalMaxDistance, TakesTheCenterOfTheFirstClusterWithWeight) {
    kmeans_probe km(4, 1, 3);
    km.set_matrix(line_matrix({0, 1, 5, 9}));
    km.K = 3;
    km.center[0] = 0;
    km.center[1] = 2;
    km.center[2] = 3;
    // Object 1 is shared by clusters 1 and 2, object 3 by none.
    const double w[4][3] = {{1, 0, 0}, {0, 0.5, 0.5}, {0, 1, 0}, {0, 0, 0}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k) km.cluster[r][k] = w[r][k];
    set_values(km.max_distance, {-1, -1, -1, 42});

    km.cal_max_distance();

    EXPECT_EQ(km.max_distance[0], 0.0);
    EXPECT_EQ(km.max_distance[1], 4.0);  // to center 2 (cluster 1), not to center 3
    EXPECT_EQ(km.max_distance[2], 0.0);
    EXPECT_EQ(km.max_distance[3], 42.0);  // in no cluster: keeps its entry
}

TEST(CalMaxDistance, LooksOnlyAtTheCentersChosenSoFar) {
    kmeans_probe km(2, 1, 2);
    km.set_matrix(line_matrix({0, 3}));
    km.K = 1;
    km.center[0] = 0;
    km.center[1] = 1;
    km.cluster[1][0] = 0;
    km.cluster[1][1] = 1;  // a weight beyond K is stale
    km.cluster[0][0] = 1;
    set_values(km.max_distance, {5, 5});
    km.cal_max_distance();
    EXPECT_EQ(km.max_distance[0], 0.0);
    EXPECT_EQ(km.max_distance[1], 5.0);
}

}  // namespace
