// The swap passes.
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

}  // namespace
