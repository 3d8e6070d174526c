// Seeding method 0 and the density scores: a one-column table whose projection
// is the centred column itself (scores -3, -2, -1, 6 up to sign, variance 50/3
// with the library's divisor N - 1), worked through by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"

namespace {

using lines = std::vector<std::string>;

// Values 1, 2, 3, 10. Bandwidth of the scores: sqrt(12.5) (4/12)^0.2 = 2.84,
// so each of the first three has the other two within reach and the last one
// none: densities 1.5, 1.5, 1.5, 0.5 over 4h, scaled to 1, 1, 1, 1/3.
const std::vector<double> values = {1, 2, 3, 10};

std::unique_ptr<kmeans_probe> method0_object(int k) {
    auto km = std::make_unique<kmeans_probe>(4, 1, k);
    std::vector<std::vector<double>> rows;
    for (double v : values) rows.push_back({v});
    km->set_data(rows);
    km->set_matrix({{0, 1, 2, 9}, {1, 0, 1, 8}, {2, 1, 0, 7}, {9, 8, 7, 0}});  // |a - b|
    return km;
}

}  // namespace

TEST(AddCenter0, DensestObjectFirstThenScaledDistanceTimesDensity) {
    const lines head = {"estimate density...", "ctribute:16.6667", "selcted centers: 0, density: 1, distance: 0"};
    const lines further = {"selcted centers: 3, density: 0.333333, distance: 1",
                           "selcted centers: 2, density: 1, distance: 1",
                           "selcted centers: 1, density: 1, distance: 1"};
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        auto km = method0_object(k);
        cout_capture cap;
        km->add_center_0();
        lines expected = head;
        expected.insert(expected.end(), further.begin(), further.begin() + (k - 1));
        EXPECT_EQ(split_lines(cap.text()), expected);
        EXPECT_EQ(km->K, k);
        const int centers[4] = {0, 3, 2, 1};
        for (int c = 0; c < k; ++c) {
            EXPECT_EQ(km->center[c], centers[c]);
            EXPECT_EQ(km->center_cdt[c], centers[c]);
        }
        EXPECT_EQ(km->ctribute[0], 1.0);  // turned into its share
    }
}

TEST(AddCenter0, MoreCentersThanObjectsEndsTheRunAfterEveryObject) {
    auto km = method0_object(5);
    const child_result res = run_in_child([&] { km->add_center_0(); });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(split_lines(res.output),
              (lines{"estimate density...", "ctribute:16.6667", "selcted centers: 0, density: 1, distance: 0",
                     "selcted centers: 3, density: 0.333333, distance: 1",
                     "selcted centers: 2, density: 1, distance: 1", "selcted centers: 1, density: 1, distance: 1",
                     "error in add centers."}));
}

TEST(AddCenter0, IdenticalObjectsTakeTheLowestNumbers) {
    kmeans_probe km(4, 2, 3);
    km.set_data({{1, 2}, {1, 2}, {1, 2}, {1, 2}});
    cout_capture cap;
    km.add_center_0();
    EXPECT_EQ(split_lines(cap.text()),
              (lines{"estimate density...", "ctribute:0", "ctribute:0", "selcted centers: 0, density: 0, distance: 0",
                     "selcted centers: 1, density: 0, distance: 0", "selcted centers: 2, density: 0, distance: 0"}));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(km.density[r], 0.0);
}

TEST(ComputeDensityBest, TakesTheLargestShareTimesDensityNotTheSum) {
    // Component 0 scores 0, 1, 5: h = sqrt(14/3) (4/9)^0.2, objects 0 and 1
    // within reach of each other: densities 1, 1, 0.5 over 3h, share 3/4.
    // Component 1 is flat: every density 1/3, share 1/4.
    kmeans_probe km(3, 2, 2);
    const double scores[3][2] = {{0, 0}, {1, 0}, {5, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) km.component[r][c] = scores[r][c];
    km.ctribute[0] = 3;
    km.ctribute[1] = 1;
    cout_capture cap;
    compute_density_best(km.density, km.component, km.ctribute, 3, 2, false);
    EXPECT_EQ(split_lines(cap.text()), (lines{"ctribute:3", "ctribute:1"}));
    EXPECT_EQ(km.ctribute[0], 0.75);
    EXPECT_EQ(km.ctribute[1], 0.25);

    // Objects 0 and 1: 0.75 / (3h); object 2: max(0.375 / (3h), 1/12) = 1/12.
    const double h = std::sqrt(14.0 / 3.0) * std::pow(4.0 / 9.0, 0.2);
    EXPECT_DOUBLE_EQ(km.density[0], 1.0);
    EXPECT_DOUBLE_EQ(km.density[1], 1.0);
    EXPECT_NEAR(km.density[2], h / 3.0, 1e-12);
}

TEST(ComputeDensityBest, VariancesSummingToZeroLeaveEveryDensityZero) {
    kmeans_probe km(2, 2, 2);
    km.component[0][0] = 1;
    km.component[1][0] = 4;
    km.density[0] = km.density[1] = 0.5;
    cout_capture cap;
    compute_density_best(km.density, km.component, km.ctribute, 2, 2, false);
    EXPECT_EQ(split_lines(cap.text()), (lines{"ctribute:0", "ctribute:0"}));
    EXPECT_EQ(km.density[0], 0.0);
    EXPECT_EQ(km.density[1], 0.0);
}

TEST(SelectDensObj, LargestDensityLowestNumberOnTies) {
    kmeans_probe km(4, 1, 1);
    const double d[4] = {0.5, 0.9, 0.9, 0.1};
    for (int r = 0; r < 4; ++r) km.density[r] = d[r];
    EXPECT_EQ(km.select_dens_obj(), 1);

    kmeans_probe none(0, 1, 1);
    EXPECT_EQ(none.select_dens_obj(), -1);
}
