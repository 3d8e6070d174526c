// The engine's silhouette phase against the straightforward one: the same
// width bit for bit, the same value per object and the same lines, on
// memberships with shared ties, empty clusters and objects in no cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"
#include "silhouette_reference.h"

namespace {

struct membership_case {
    const char* name;
    int n;
    int K;
    int levels;        // distances drawn from 0 .. levels-1, each with a fraction
    bool repeat;       // medoids drawn with replacement from few objects
    int unassigned;    // objects given no weight at all
    int empty_cluster; // a cluster whose weights are cleared, or -1
};

std::unique_ptr<kmeans_probe> make_case(const membership_case& c, std::mt19937& gen) {
    auto km = std::make_unique<kmeans_probe>(c.n, 1, c.K);
    std::uniform_int_distribution<int> level(0, c.levels - 1);
    for (int i = 0; i < c.n; ++i) {
        km->distance_matrix[i][i] = 0.0;
        for (int j = 0; j < i; ++j)
            km->distance_matrix[i][j] = km->distance_matrix[j][i] = level(gen) + (level(gen) % 3) * 0.1;
    }
    std::uniform_int_distribution<int> pick(0, c.repeat ? std::min(c.n, 8) - 1 : c.n - 1);
    for (int k = 0; k < c.K; ++k) km->center[k] = pick(gen);
    km->assign_class(km->center);
    for (int i = 0; i < c.unassigned; ++i)
        for (int k = 0; k < c.K; ++k) km->cluster[(i * 7) % c.n][k] = 0.0;
    if (c.empty_cluster >= 0)
        for (int r = 0; r < c.n; ++r) km->cluster[r][c.empty_cluster] = 0.0;
    return km;
}

struct phase_result {
    double width;
    std::string log;
};

template <typename Phase>
phase_result run_phase(Phase phase) {
    cout_capture cap;
    const double width = phase();
    return {width, cap.text()};
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What one object adds to the sum, from a worker given that object alone.
template <typename Worker>
double value_of(Worker worker, kmeans_probe& km, int ri) {
    sum_si = 0.0;
    finished_threads2 = 0;
    std::vector<int> slice{ri};
    cout_capture cap;
    worker(&slice, km.data, km.cluster, km.K, km.nrow, km.distance_matrix);
    return sum_si;
}

TEST(SilhouetteEquivalence, SameWidthValuesAndLines) {
    const std::vector<membership_case> cases = {
        {"two clusters", 50, 2, 5, false, 0, -1},
        {"repeated medoids share their objects", 60, 6, 4, true, 0, -1},
        {"many clusters, few levels", 90, 30, 3, true, 0, -1},
        {"objects in no cluster", 40, 4, 6, false, 3, -1},
        {"a cluster without members", 45, 5, 6, false, 0, 2},
        {"one cluster", 20, 1, 4, false, 0, -1},
        {"one object per slice", 12, 3, 3, true, 1, -1},
    };
    std::mt19937 gen(424242);
    for (const membership_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto km = make_case(c, gen);
        for (int r = 0; r < c.n; ++r)
            ASSERT_EQ(value_of(cal_asw, *km, r), value_of(reference_cal_asw, *km, r)) << "object " << r;
        // One slice: the lines come out in one fixed order.
        const phase_result f1 = run_phase([&] { return km->performe_threading2(1); });
        const phase_result p1 = run_phase([&] { return reference_performe_threading2(*km, 1); });
        EXPECT_EQ(f1.width, p1.width);
        EXPECT_EQ(f1.log, p1.log);
        // Many slices: the "wrong1" lines may fall anywhere between the others.
        const phase_result f64 = run_phase([&] { return km->performe_threading2(64); });
        EXPECT_EQ(f64.width, p1.width);
        EXPECT_EQ(sorted_lines(f64.log), sorted_lines(p1.log));
    }
}

}  // namespace
