// One clustering job through run_Clustering, its console summary line by line,
// and the rssd figure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"

namespace {

using matrix = std::vector<std::vector<double>>;
using lines = std::vector<std::string>;

// Six points on a line, Euclidean distances (exact for these integers).
const matrix points = {{0}, {1}, {3}, {10}, {11}, {15}};

void append(lines& to, const lines& more) { to.insert(to.end(), more.begin(), more.end()); }

lines run_log(int k, int cycles) {
    kmeans_probe km(static_cast<int>(points.size()), 1, k);
    km.set_data(points);
    km.thread_n = 64;
    km.cini_method = ini_random_dsquared;
    km.cycles = cycles;
    cout_capture out;
    km.run_Clustering();
    return split_lines(out.text());
}

// Seeding method 1 draws its first medoid from a fresh Mersenne Twister seeded
// 123456; for six objects that is object 0 with this standard library.
TEST(RunSequence, FirstMedoidOfTheTableIsObjectZero) {
    std::mt19937 generator1(123456);
    std::uniform_int_distribution<int> pick(0, 5);
    ASSERT_EQ(pick(generator1), 0);
}

// The run's log for the table above, worked out by hand.
//
// Seeding: medoid 0, then squared-distance sampling over 0, 1, 9, 100, 121,
// 225 (sum 456): the running shares pass 231/456 = 0.507 only at object 5, and
// the draw after the distance phase's shuffle is 0.530, so the second medoid
// is 5 at distance 15.
//
// Pass 1 from {0, 5}: clusters {0,1,2} {3,4,5}, cost 0+1+3 + 5+4+0 = 13.
// Trial order by distance to medoid: 0, 5, 1, 2, 4, 3. {1,5} costs 12
// (kept), {2,5} 14, {1,4} 1+0+2 + 1+0+4 = 8 (kept), {1,3} 9.
// Pass 2 from {1, 4}: cost 8; no trial goes below 8, so the loop ends.
//
// rssd = sqrt((1 + 0 + 4 + 1 + 0 + 16) / 6) = 1.91485.
// asw: s = 10/12, 9.5/11, 6.5/9, 17/26, 21.5/29, 27.5/41; mean 0.747525.
lines head(const std::string& seeding_line_1) {
    lines want{"estimate distance..."};
    append(want, progress_lines(6));
    want.push_back(seeding_line_1);
    return want;
}

lines tail(const std::string& rssd, const lines& centers, const lines& clusters, const lines& asw_part) {
    lines want{"clustering done, rssd = " + rssd};
    append(want, centers);
    append(want, clusters);
    want.push_back("estimate asw...");
    append(want, asw_part);
    return want;
}

const lines two_clusters = {"cluster: 0, 0", "cluster: 1, 0", "cluster: 2, 0",
                            "cluster: 3, 1", "cluster: 4, 1", "cluster: 5, 1"};

lines asw_lines() {
    lines out = progress_lines(6);
    out.push_back("asw = 0.747525");
    return out;
}

void expect_log(const lines& got, const lines& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // What the first medoid's line shows after ", distance: " is the
        // seeding's own affair; the medoid itself is checked.
        if (want[i] == "selcted centers: 0, distance: *")
            EXPECT_EQ(got[i].rfind("selcted centers: 0, distance: ", 0), 0u) << "line " << i;
        else
            EXPECT_EQ(got[i], want[i]) << "line " << i;
    }
}

TEST(RunSequence, TwoClustersLogLineByLine) {
    lines want = head("selcted centers: 0, distance: *");
    append(want, {"selcted centers: 5, distance: 15", "cost: 13", "cost: 12", "cost: 8", "cost: 8"});
    append(want, tail("1.91485", {"center: 1", "center: 4"}, two_clusters, asw_lines()));
    expect_log(run_log(2, 8000), want);
}

TEST(RunSequence, OneCycleRunsExactlyOnePass) {
    lines want = head("selcted centers: 0, distance: *");
    append(want, {"selcted centers: 5, distance: 15", "cost: 13", "cost: 12", "cost: 8"});
    append(want, tail("1.91485", {"center: 1", "center: 4"}, two_clusters, asw_lines()));
    expect_log(run_log(2, 1), want);
}

TEST(RunSequence, NoCycleKeepsTheSeedsAndAssignsOnce) {
    // Medoids 0 and 5 give the same two clusters; rssd = sqrt((0 + 1 + 9 + 25
    // + 16 + 0) / 6) = sqrt(8.5) = 2.91548.
    for (int cycles : {0, -3}) {
        SCOPED_TRACE(cycles);
        lines want = head("selcted centers: 0, distance: *");
        want.push_back("selcted centers: 5, distance: 15");
        append(want, tail("2.91548", {"center: 0", "center: 5"}, two_clusters, asw_lines()));
        expect_log(run_log(2, cycles), want);
    }
}

TEST(RunSequence, OneClusterPrintsZeroWidthWithoutProgressLines) {
    // Medoid 0 costs 40; trials in order 0..5: {1} 36 and {2} 32 kept, {3} 32
    // is no gain. Pass 2 from {2} keeps nothing. rssd = sqrt((9 + 4 + 0 + 49 +
    // 64 + 144) / 6) = sqrt(45) = 6.7082.
    lines want = head("selcted centers: 0, distance: *");
    append(want, {"cost: 40", "cost: 36", "cost: 32", "cost: 32"});
    lines clusters;
    for (int r = 0; r < 6; ++r) clusters.push_back("cluster: " + std::to_string(r) + ", 0");
    append(want, tail("6.7082", {"center: 2"}, clusters, {"asw = 0"}));
    expect_log(run_log(1, 8000), want);
}

std::unique_ptr<kmeans_probe> with_membership(const matrix& d, const std::vector<int>& centers, const matrix& w) {
    auto km = std::make_unique<kmeans_probe>(static_cast<int>(d.size()), 1, static_cast<int>(centers.size()));
    km->set_matrix(d);
    for (size_t k = 0; k < centers.size(); ++k) km->center[k] = centers[k];
    for (size_t r = 0; r < w.size(); ++r)
        for (size_t k = 0; k < centers.size(); ++k) km->cluster[r][k] = w[r][k];
    return km;
}

TEST(Rssd, TiedObjectCountsHalfItsDistanceOncePerCluster) {
    // Object 1 lies at 4 from both medoids: (4/2)^2 / 3 for each of the two
    // clusters, so rssd = sqrt(8/3).
    auto km = with_membership({{0, 4, 8}, {4, 0, 4}, {8, 4, 0}}, {0, 2}, {{1, 0}, {0.5, 0.5}, {0, 1}});
    EXPECT_DOUBLE_EQ(km->compute_rssd(), std::sqrt(8.0 / 3.0));
    EXPECT_EQ(which_k(1, km->cluster, 2), 0);
}

TEST(Rssd, ObjectsOutsideAClusterAddNothingEvenAtInfiniteDistance) {
    const double inf = std::numeric_limits<double>::infinity();
    // Objects 0 and 1 are at distance 2 from medoid 0 and infinitely far from
    // medoid 2, which is alone at 0: rssd = sqrt((0 + 4) / 3).
    auto km = with_membership({{0, 2, inf}, {2, 0, inf}, {inf, inf, 0}}, {0, 2}, {{1, 0}, {1, 0}, {0, 1}});
    EXPECT_DOUBLE_EQ(km->compute_rssd(), std::sqrt(4.0 / 3.0));
}

TEST(Rssd, EveryObjectOnItsMedoidGivesZero) {
    auto km = with_membership({{0, 0, 3}, {0, 0, 3}, {3, 3, 0}}, {0, 2}, {{1, 0}, {1, 0}, {0, 1}});
    EXPECT_EQ(km->compute_rssd(), 0.0);
}

}  // namespace
