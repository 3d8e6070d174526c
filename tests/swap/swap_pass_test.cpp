// Assignment with shared ties, the cluster of an object, and the swap passes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using matrix = std::vector<std::vector<double>>;

// An object over a hand-made matrix with the given medoids, in center and center_cdt.
struct medoid_fixture {
    kmeans_probe km;
    medoid_fixture(const matrix& m, const std::vector<int>& medoids, int k_alloc = 0)
        : km(static_cast<int>(m.size()), 1, k_alloc > 0 ? k_alloc : static_cast<int>(medoids.size())) {
        km.set_matrix(m);
        km.K = static_cast<int>(medoids.size());
        for (size_t k = 0; k < medoids.size(); ++k) km.center[k] = km.center_cdt[k] = medoids[k];
    }
    std::vector<double> weights(int r) const {
        return std::vector<double>(km.cluster[r], km.cluster[r] + km.K);
    }
    std::vector<int> centers() const { return std::vector<int>(km.center, km.center + km.K); }
    std::vector<int> candidates() const { return std::vector<int>(km.center_cdt, km.center_cdt + km.K); }
};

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

struct pass_outcome {
    bool converged;
    std::vector<std::string> log;
};

// The pass of the run, and the straightforward pass that reassigns every
// object per trial (the run's pass for a matrix with a NaN): every hand-worked
// case holds for both.
enum class pass_form { run, reassigning };
const pass_form both_forms[] = {pass_form::run, pass_form::reassigning};
const char* name_of(pass_form form) { return form == pass_form::run ? "run's pass" : "reassigning pass"; }

// Assigns the objects to the medoids, then runs one swap pass and keeps its log.
pass_outcome assign_and_pass(medoid_fixture& f, pass_form form) {
    f.km.assign_class(f.km.center);
    cout_capture cap;
    const bool converged = form == pass_form::run ? f.km.updata_center2() : f.km.reassigning_swap_pass();
    return {converged, split_lines(cap.text())};
}

struct pass_case {
    const char* name;
    matrix m;
    std::vector<int> start;
    std::vector<std::string> log;
    bool converged;
    std::vector<int> end;
};

TEST(SwapPass, CostLinesDecisionsAndMedoids) {
    // A non-metric matrix where objects 1 and 2 are both at distance 1 from
    // medoid 0 and both improve it: costs of medoid 0, 1, 2, 3 are 7, 5, 4, 10.
    // Tried in ascending number, 1 is accepted (5), then 2 (4).
    const matrix stable = {{0, 1, 1, 5}, {1, 0, 1, 3}, {1, 1, 0, 2}, {5, 3, 2, 0}};
    const std::vector<pass_case> cases = {
        // Points 0..5, cost of medoid m is sum |i - m|: 15, 11, 9, 9, 11, 15.
        // From 0: 1 accepted (11), 2 accepted (9), 3 equal (rejected), 4, 5 worse.
        {"two swaps", line_matrix({0, 1, 2, 3, 4, 5}), {0}, {"cost: 15", "cost: 11", "cost: 9"}, false, {2}},
        // From 2: 3 costs the same and is rejected; nothing else is cheaper.
        {"equal cost rejected", line_matrix({0, 1, 2, 3, 4, 5}), {2}, {"cost: 9"}, true, {2}},
        {"equal keys in ascending number", stable, {0}, {"cost: 7", "cost: 5", "cost: 4"}, false, {2}},
        {"one object", {{0.0}}, {0}, {"cost: 0"}, true, {0}},
    };
    for (const pass_case& c : cases) {
        for (const pass_form form : both_forms) {
            SCOPED_TRACE(std::string(c.name) + ", " + name_of(form));
            medoid_fixture f(c.m, c.start);
            const pass_outcome out = assign_and_pass(f, form);
            EXPECT_EQ(out.log, c.log);
            EXPECT_EQ(out.converged, c.converged);
            EXPECT_EQ(f.centers(), c.end);
            EXPECT_EQ(f.candidates(), c.end);
        }
    }
}

TEST(SwapPass, NextTrialReadsTheMembershipOfTheRejectedCandidates) {
    // Medoids 0 and 1. Memberships: 2 and 4 in cluster 0, 3 in cluster 1;
    // cost 6. Trial order by distance to the medoid: 0, 1, 4 (1), 2 (2), 3 (3).
    //  - 0 and 1: their own medoids, cost 6, rejected.
    //  - 4 into cluster 0: {4, 1} costs 12, rejected.
    //  - 2 into cluster 0: {2, 1} costs 6 (equal), rejected; under it object 3
    //    is nearer to 2 (1) than to 1 (3), so it now reads as cluster 0.
    //  - 3 into cluster 0 (not 1): {3, 1} costs 1 + 7 = 8, rejected.
    // Read from the accepted medoids instead, 3 would go into cluster 1 and
    // {0, 3} would cost 5 and be accepted.
    const matrix m = {
        {0, 4, 2, 5, 1}, {4, 0, 9, 3, 3}, {2, 9, 0, 1, 8}, {5, 3, 1, 0, 5}, {1, 3, 8, 5, 0},
    };
    for (const pass_form form : both_forms) {
        SCOPED_TRACE(name_of(form));
        medoid_fixture f(m, {0, 1});
        const pass_outcome out = assign_and_pass(f, form);
        EXPECT_EQ(out.log, (std::vector<std::string>{"cost: 6"}));
        EXPECT_TRUE(out.converged);
        EXPECT_EQ(f.centers(), (std::vector<int>{0, 1}));
        EXPECT_EQ(f.candidates(), (std::vector<int>{0, 1}));
        // The membership left behind is that of the last trial, {3, 1}: object 0
        // is nearer to 1 (4) than to 3 (5).
        EXPECT_EQ(f.weights(0), (std::vector<double>{0.0, 1.0}));
    }
}

TEST(SwapPass, SkipsAnObjectInNoCluster) {
    // Object 2 is at NaN from the first medoid: it belongs to no cluster and
    // has no position to try.
    const matrix m = {{0, 3, nan_v}, {3, 0, 1}, {nan_v, 1, 0}};
    for (const pass_form form : both_forms) {
        SCOPED_TRACE(name_of(form));
        medoid_fixture f(m, {0, 1});
        const pass_outcome out = assign_and_pass(f, form);
        EXPECT_EQ(which_k(2, f.km.cluster, 2), -1);
        EXPECT_EQ(out.log, (std::vector<std::string>{"cost: 0"}));
        EXPECT_TRUE(out.converged);
        EXPECT_EQ(f.centers(), (std::vector<int>{0, 1}));
        EXPECT_EQ(f.candidates(), (std::vector<int>{0, 1}));
    }
}

TEST(MedoidUpdate, PicksTheSmallestSumLowestNumberOnTies) {
    // Points 0, 1, 2, 3 with medoids 0 and 3: clusters {0, 1} and {2, 3},
    // every member at sum 1 from its cluster, so the lower number wins.
    medoid_fixture f(line_matrix({0, 1, 2, 3}), {0, 3});
    f.km.assign_class(f.km.center);
    std::string log;
    {
        cout_capture cap;
        f.km.updata_center();
        log = cap.text();
    }
    EXPECT_EQ(log, "max_sum: 1, max_i: 0, old_i: 0\nmax_sum: 1, max_i: 2, old_i: 3\n\n");
    EXPECT_EQ(f.candidates(), (std::vector<int>{0, 2}));
    EXPECT_EQ(f.centers(), (std::vector<int>{0, 3}));

    // Points 0, 1, 2, 9 with medoids 0 and 3: cluster 0 is {0, 1, 2}, whose
    // sums are 3, 2, 3.
    medoid_fixture g(line_matrix({0, 1, 2, 9}), {0, 3});
    g.km.assign_class(g.km.center);
    cout_capture cap;
    g.km.updata_center();
    EXPECT_EQ(split_lines(cap.text())[0], "max_sum: 2, max_i: 1, old_i: 0");
    EXPECT_EQ(g.candidates(), (std::vector<int>{1, 3}));
}

TEST(MedoidUpdate, ClusterWithoutMemberEndsTheRun) {
    child_result res = run_in_child([] {
        medoid_fixture f(line_matrix({0, 1, 2, 3}), {0, 3});
        f.km.assign_class(f.km.center);
        for (int r = 0; r < 4; ++r) f.km.cluster[r][1] = 0.0;
        f.km.updata_center();
    });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "max_sum: 1, max_i: 0, old_i: 0\nbad max_i: -1, k:1, ci: 3\n");
}

TEST(MedoidArrays, SwapConvergedAndRssk) {
    medoid_fixture f(line_matrix({0, 1, 2, 5}), {0, 3}, 3);
    f.km.center_cdt[0] = 1;
    f.km.center_cdt[1] = 0;
    int* before_center = f.km.center;
    int* before_cdt = f.km.center_cdt;

    std::string log;
    double rssk;
    {
        cout_capture cap;
        rssk = f.km.compute_rssk();
        log = cap.text();
    }
    EXPECT_EQ(log, "rssk, ct: 0, ct_cdt: 1, dist: 1\nrssk, ct: 3, ct_cdt: 0, dist: 5\n");
    EXPECT_EQ(rssk, 1.0 / 2 + 25.0 / 2);  // squares over K, no root

    EXPECT_FALSE(f.km.converged());
    f.km.swap_center();
    EXPECT_EQ(f.km.center, before_cdt);
    EXPECT_EQ(f.km.center_cdt, before_center);

    // Only the first K entries count.
    f.km.center[0] = f.km.center_cdt[0] = 2;
    f.km.center[1] = f.km.center_cdt[1] = 3;
    f.km.center[2] = 0;
    f.km.center_cdt[2] = 1;
    EXPECT_TRUE(f.km.converged());
    f.km.K = 3;
    EXPECT_FALSE(f.km.converged());
}

}  // namespace
