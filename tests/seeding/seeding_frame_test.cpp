// The seeding frame, the two selectors of the random seedings and seeding
// methods 1 and 2, on small tables of points
// on a line whose distances are |a - b|.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using lines = std::vector<std::string>;

// The draws that the object's source gives, made here from the standard engine
// and distribution themselves.
std::vector<double> source_draws(int n) {
    // A fresh engine per call means every call returns the same leading values, so source_draws(2)
    // equals the first two entries of source_draws(4).
    std::minstd_rand0 engine(123);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> u;
    for (int i = 0; i < n; ++i) u.push_back(uniform(engine));
    return u;
}

// The engine is separate from the object's source and seeded anew on each call, so the value
// depends on nrow alone; AddCenter1 tests use it to predict the first center.
int method1_first_center(int nrow) {
    std::mt19937 engine(123456);
    std::uniform_int_distribution<int> uniform(0, nrow - 1);
    return uniform(engine);
}

}  // namespace

// Fields hold the inputs to select_max_obj and its result: scaled is max_distance after the call,
// each entry divided by the largest finite entry and raised to alpha (4 -> 1, 2 -> 0.5, squared to
// 0.25 when alpha is 2, every entry 1 when alpha is 0).
struct density_case {
    const char* name;
    std::vector<double> max_distance;
    std::vector<double> density;
    double alpha;
    std::vector<int> chosen;
    int expected;
    std::vector<double> scaled;
};

// The score is scaled distance times density. In the first case the scores are 0, 0.5, 0.25 and
// 0.25, so object 1 wins; with object 1 also chosen, objects 2 and 3 tie at 0.25 and the lower
// one, 2, is taken. Infinity stays infinite after scaling by the finite maximum 2, and an
// all-chosen list gives -1.
TEST(SelectMaxObjDensity, ScalesInPlaceSkipsChosenAndBreaksTiesLow) {
    const std::vector<density_case> cases = {
        {"largest product wins", {0, 2, 4, 1}, {1, 1, 0.25, 1}, 1.0, {0}, 1, {0, 0.5, 1, 0.25}},
        {"chosen object is skipped", {0, 2, 4, 1}, {1, 1, 0.25, 1}, 1.0, {0, 1}, 2, {0, 0.5, 1, 0.25}},
        {"equal scores go to the lower object", {0, 4, 2, 2}, {1, 0.5, 1, 1}, 1.0, {0}, 1, {0, 1, 0.5, 0.5}},
        {"alpha squares the scaled distance", {0, 2, 4, 1}, {1, 1, 0.3, 1}, 2.0, {0}, 2, {0, 0.25, 1, 0.0625}},
        {"alpha 0 leaves the density alone", {0, 2, 4, 1}, {1, 0.2, 0.5, 0.9}, 0.0, {}, 0, {1, 1, 1, 1}},
        {"largest entry 0: lowest not chosen", {0, 0, 0, 0}, {1, 1, 1, 1}, 1.0, {0, 2}, 1, {0, 0, 0, 0}},
        {"non-finite entry is not the maximum", {inf_v, 2, 1, 0}, {0, 1, 1, 1}, 1.0, {0}, 1, {inf_v, 1, 0.5, 0}},
        {"every object chosen", {1, 2}, {1, 1}, 1.0, {1, 0}, -1, {0.5, 1}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int n = static_cast<int>(tc.max_distance.size());
        kmeans_probe km(n, 1, 1);
        km.alpha = tc.alpha;
        set_values(km.max_distance, tc.max_distance);
        set_values(km.density, tc.density);
        // A copy, so the check after the call shows select_max_obj does not change the chosen
        // list.
        std::vector<int> chosen = tc.chosen;
        EXPECT_EQ(km.select_max_obj(chosen), tc.expected);
        for (int r = 0; r < n; ++r) EXPECT_EQ(km.max_distance[r], tc.scaled[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(chosen, tc.chosen);
    }
}

TEST(SelectMaxObjDensity, NoFiniteDistanceEndsTheRun) {
    kmeans_probe km(2, 1, 1);
    set_values(km.max_distance, {nan_v, inf_v});
    std::vector<int> chosen;
    // The call ends the process with exit code 1, so it is run through run_in_child and only its
    // exit code and output are compared.
    const child_result res = run_in_child([&] { km.select_max_obj(chosen); });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "No valid number in vec_max()!\n");
}

TEST(SelectMaxObjSampler, DrawsBySquaredDistanceOneDrawPerCall) {
    // Squared distances 1, 1 and 4 split the unit interval at 1/6 and 2/6. The asserts pin the
    // draws to those buckets: u[0] falls in object 1's bucket, u[1] in object 2's, and u[2], above
    // 2/3, in object 2's third of the flat case.
    const std::vector<double> u = source_draws(4);
    // The buckets below hold for these draws.
    ASSERT_GT(u[0], 1.0 / 6);
    ASSERT_LT(u[0], 2.0 / 6);
    ASSERT_GT(u[1], 2.0 / 6);
    ASSERT_GT(u[2], 0.75);

    kmeans_probe km(3, 1, 1);
    set_values(km.max_distance, {1, 1, 2});
    // Shares 1/6, 1/6, 4/6 (by plain distance they would be 1/4, 1/4, 1/2).
    EXPECT_EQ(km.select_max_obj(), 1);
    EXPECT_EQ(km.select_max_obj(), 2);
    // Every distance 0: each share is 1/nrow.
    set_values(km.max_distance, {0, 0, 0});
    EXPECT_EQ(km.select_max_obj(), 2);
    // The fourth value from the source matches u[3], so each of the three calls used exactly one
    // draw.
    EXPECT_EQ(km.sander->rdm_double(), u[3]);
}

TEST(SelectMaxObjSampler, ZeroShareIsNeverDrawnAndNaNSharesGiveMinusOne) {
    kmeans_probe km(4, 1, 1);
    set_values(km.max_distance, {0, 0, 0, 3});
    // Only object 3 has a share of nonzero width, so every draw lands on it.
    EXPECT_EQ(km.select_max_obj(), 3);
    EXPECT_EQ(km.select_max_obj(), 3);
    set_values(km.max_distance, {nan_v, 1, 1, 1});
    EXPECT_EQ(km.select_max_obj(), -1);
}

TEST(AddCenter1, FirstCenterFixedThenSquaredDistanceDraws) {
    ASSERT_EQ(method1_first_center(4), 0);
    const std::vector<double> u = source_draws(2);
    // The second center needs no particular draw, because object 1 holds the whole share; the
    // third center, chosen when every share is 1/4, uses u[1] and lands in the second quarter, on
    // object 1.
    ASSERT_GT(u[1], 0.25);
    ASSERT_LT(u[1], 0.5);

    // Object 1 lies apart; once it is a center every distance is 0, so the
    // third draw is uniform and lands on object 1 again.
    kmeans_probe km(4, 1, 3);
    km.set_matrix(line_matrix({0, 10, 0, 0}));
    cout_capture cap;
    km.add_center_1();
    EXPECT_EQ(split_lines(cap.text()),
              (lines{"selcted centers: 0, distance: 0", "selcted centers: 1, distance: 10",
                     "selcted centers: 1, distance: 0"}));
    EXPECT_EQ(km.K, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(km.center[k], km.center_cdt[k]);
    EXPECT_EQ(km.center[0], 0);
    EXPECT_EQ(km.center[1], 1);
    EXPECT_EQ(km.center[2], 1);
}

TEST(AddCenter1, FirstCenterDependsOnTheNumberOfObjectsAlone) {
    const int c0 = method1_first_center(10);
    for (int run = 0; run < 2; ++run) {
        kmeans_probe km(10, 1, 1);
        // This advances the object's own source; the first center is unchanged, so it comes from
        // the separate engine.
        km.sander->rdm_double();  // the object's own source plays no part
        cout_capture cap;
        km.add_center_1();
        EXPECT_EQ(split_lines(cap.text()), (lines{"selcted centers: " + std::to_string(c0) + ", distance: 0"}));
        EXPECT_EQ(km.center[0], c0);
    }
}

TEST(AddCenter1, OneCenterNeedsNoAssignment) {
    kmeans_probe km(1, 1, 1);
    // The membership survives the call, so a single center leads to no assignment pass.
    km.cluster[0][0] = 0.25;
    cout_capture cap;
    km.add_center_1();
    EXPECT_EQ(split_lines(cap.text()), (lines{"selcted centers: 0, distance: 0"}));
    EXPECT_EQ(km.K, 1);
    EXPECT_EQ(km.cluster[0][0], 0.25);
    EXPECT_EQ(km.center_cdt[0], 0);
}

TEST(AddCenter1, CenterWithDistanceToItselfIsDrawnAgain) {
    const int c0 = method1_first_center(3);
    kmeans_probe km(3, 1, 2);
    std::vector<std::vector<double>> m(3, std::vector<double>(3, 0.0));
    // Only c0's own diagonal cell is nonzero, so its squared share is the whole total and it is
    // drawn again with distance 4.
    m[static_cast<size_t>(c0)][static_cast<size_t>(c0)] = 4;
    km.set_matrix(m);
    cout_capture cap;
    km.add_center_1();
    const std::string c = std::to_string(c0);
    EXPECT_EQ(split_lines(cap.text()),
              (lines{"selcted centers: " + c + ", distance: 0", "selcted centers: " + c + ", distance: 4"}));
}

TEST(AddCenter1, NoShareAboveTheDrawEndsTheRun) {
    const int c0 = method1_first_center(2);
    const int other = 1 - c0;
    kmeans_probe km(2, 1, 2);
    std::vector<std::vector<double>> m(2, std::vector<double>(2, 0.0));
    m[static_cast<size_t>(c0)][static_cast<size_t>(other)] = nan_v;
    m[static_cast<size_t>(other)][static_cast<size_t>(c0)] = nan_v;
    km.set_matrix(m);
    // NaN distances leave no share above the draw, so the method prints its error and exits with
    // code 1.
    km.max_distance[other] = nan_v;  // kept: the object belongs to no cluster
    const child_result res = run_in_child([&] { km.add_center_1(); });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(split_lines(res.output),
              (lines{"selcted centers: " + std::to_string(c0) + ", distance: 0", "error in add centers."}));
}

namespace {

// Objects at 0, 1, 3 and 7: the farthest object from any other is 0 or 3.
int farthest_from(int c0) { return c0 == 3 ? 0 : 3; }

}  // namespace

TEST(AddCenter2, FurtherCentersGoByScaledDistanceWithDensityOne) {
    kmeans_probe km(4, 1, 3);
    km.set_matrix(line_matrix({0, 1, 3, 7}));
    // Densities of 0.5 come back as 1.0 after the call, so method 2 scores by scaled distance
    // alone.
    set_values(km.density, {0.5, 0.5, 0.5, 0.5});
    cout_capture cap;
    km.add_center_2();
    const lines out = split_lines(cap.text());
    ASSERT_EQ(out.size(), 3u);

    // The first center is not predicted; only its range is checked and the rest is derived from
    // it.
    const int c0 = km.center[0];
    ASSERT_GE(c0, 0);
    ASSERT_LT(c0, 4);
    EXPECT_EQ(out[0], "selcted centers: " + std::to_string(c0) + ", distance: 0");
    const int c1 = farthest_from(c0);
    EXPECT_EQ(out[1], "selcted centers: " + std::to_string(c1) + ", density: 1, distance: 1");
    EXPECT_EQ(km.center[1], c1);
    EXPECT_EQ(km.center_cdt[1], c1);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(km.density[r], 1.0);

    // Third center: the object farthest from both, never one already chosen.
    const double pos[4] = {0, 1, 3, 7};
    int best = -1;
    double best_d = -1;
    for (int r = 0; r < 4; ++r) {
        if (r == c0 || r == c1) continue;
        const double d = std::fmin(std::fabs(pos[r] - pos[c0]), std::fabs(pos[r] - pos[c1]));
        if (d > best_d) {
            best_d = d;
            best = r;
        }
    }
    EXPECT_EQ(km.center[2], best);
    EXPECT_EQ(out[2], "selcted centers: " + std::to_string(best) + ", density: 1, distance: 1");
    EXPECT_EQ(km.K, 3);
}

TEST(AddCenter2, MoreCentersThanObjectsEndsTheRunAfterEveryObject) {
    kmeans_probe km(3, 1, 4);
    km.set_matrix(line_matrix({0, 2, 5}));
    const child_result res = run_in_child([&] { km.add_center_2(); });
    EXPECT_EQ(res.exit_code, 1);
    const lines out = split_lines(res.output);
    // Three centers fit three objects, and the fourth request produces the error line.
    ASSERT_EQ(out.size(), 4u);
    std::set<std::string> objects;
    for (int i = 0; i < 3; ++i) {
        const std::string prefix = "selcted centers: ";
        ASSERT_EQ(out[static_cast<size_t>(i)].rfind(prefix, 0), 0u);
        // A single character suffices because the object numbers are 0 to 2.
        objects.insert(out[static_cast<size_t>(i)].substr(prefix.size(), 1));
    }
    EXPECT_EQ(objects, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(out[3], "error in add centers.");
}

TEST(AddCenter2, OneCenterWritesOneLine) {
    // No distance matrix is set, since a single center needs none.
    kmeans_probe km(3, 1, 1);
    cout_capture cap;
    km.add_center_2();
    const lines out = split_lines(cap.text());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "selcted centers: " + std::to_string(km.center[0]) + ", distance: 0");
    EXPECT_EQ(km.K, 1);
}
