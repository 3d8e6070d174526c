// The engine's silhouette phase against the straightforward one: the same
// width bit for bit, the same value per object and the same lines, on
// memberships with shared ties, empty clusters and objects in no cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"
#include "silhouette.h"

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
    std::vector<double> values;
    std::string log;
};

phase_result run_phase(kmeans_probe& km, int thread_n, const silhouette_worker& worker) {
    cout_capture cap;
    std::vector<double> values = silhouette_values(km.nrow, thread_n, worker);
    return {values, cap.text()};
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    return true;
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
        // The straightforward phase on one slice: the lines in one fixed order.
        const phase_result plain =
            run_phase(*km, 1, cal_asw_worker(km->cluster, km->K, km->nrow, km->distance_matrix));
        for (const int thread_n : {1, 3, 64}) {
            SCOPED_TRACE("thread_n = " + std::to_string(thread_n));
            const phase_result fast = run_phase(*km, thread_n, row_pass_worker(km->cluster, km->K, km->nrow, km->distance_matrix));
            EXPECT_TRUE(same_values(fast.values, plain.values));
            EXPECT_EQ(fast.log, plain.log);
            // The width of the run's phase is their sum in object order.
            double sum = 0.0;
            for (const double v : plain.values) sum += v;
            cout_capture cap;
            EXPECT_EQ(km->performe_threading2(thread_n), sum / c.n);
        }
    }
}

}  // namespace
