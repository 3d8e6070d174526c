// The alternating update: the medoid of each cluster, and the arrays of the
// medoids and their candidates.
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
