// Construction of the clustering object: settings, zeroed buffers, the random
// source, and the refusal of a job whose buffers cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <vector>

#include "capture.h"
#include "emulator.h"
#include "probe.h"

namespace {

TEST(KmeansObject, DefaultsAndCounts) {
    kmeans_probe km(5, 3, 2);
    EXPECT_EQ(km.alpha, 1.0);
    EXPECT_EQ(km.cycles, 8000);
    EXPECT_EQ(km.distance_type, 0);
    EXPECT_EQ(km.cini_method, 0);
    EXPECT_FALSE(km.sparse_matrix);
    EXPECT_FALSE(km.silent);
    EXPECT_EQ(km.nrow, 5);
    EXPECT_EQ(km.ncol, 3);
    EXPECT_EQ(km.K, 2);
    EXPECT_TRUE(km.data_set.empty());
}

TEST(KmeansObject, EveryBufferStartsZeroed) {
    const int r = 4, c = 3, k = 2;
    kmeans_probe km(r, c, k);
    for (int i = 0; i < r; ++i) {
        EXPECT_TRUE(km.rlabel[i].empty());
        EXPECT_EQ(km.max_distance[i], 0.0);
        EXPECT_EQ(km.density[i], 0.0);
        EXPECT_EQ(km.dmodel[i], 0.0);
        EXPECT_EQ(km.center_obj[i], 0.0);
        for (int j = 0; j < c; ++j) {
            EXPECT_EQ(km.data[i][j], 0.0);
            EXPECT_EQ(km.data_rank[i][j], 0.0);
        }
        for (int j = 0; j < k; ++j) {
            EXPECT_EQ(km.component[i][j], 0.0);
            EXPECT_EQ(km.cluster[i][j], 0.0);
        }
        for (int j = 0; j < r; ++j) EXPECT_EQ(km.distance_matrix[i][j], 0.0);
    }
    for (int j = 0; j < c; ++j) EXPECT_TRUE(km.clabel[j].empty());
    for (int j = 0; j < k; ++j) {
        EXPECT_EQ(km.ctribute[j], 0.0);
        EXPECT_EQ(km.center[j], 0);
        EXPECT_EQ(km.center_cdt[j], 0);
    }
}

// The object of a run, made for its settings, has every buffer but data_rank,
// which no step reads: the ranks of -d 3 replace the values in data.
TEST(KmeansObject, ARunsObjectMakesNoRanksBlock) {
    const int r = 4, c = 3, k = 2;
    for (const plan_settings settings : {plan_settings{0, 0}, plan_settings{1, 3}}) {
        kmeans km(r, c, k, settings, planned_memory{});
        EXPECT_EQ(km.data_rank, nullptr);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) EXPECT_EQ(km.data[i][j], 0.0);
        EXPECT_EQ(km.nrow, r);
        EXPECT_EQ(km.ncol, c);
        EXPECT_EQ(km.K, k);
    }
}

TEST(KmeansObject, RandomSourceTakesClustersFirstAndObjectsSecond) {
    kmeans_probe km(9, 2, 3);
    EXPECT_EQ(km.sander->puik_distribution->b(), 2);  // 0 .. K-1
    EXPECT_EQ(km.sander->puir_distribution->b(), 8);  // 0 .. nrow-1
    EXPECT_TRUE(km.sander->generator == std::minstd_rand0(123));
}

TEST(KmeansObject, EmptyCountsMakeEmptyBuffers) {
    // Built and destroyed without touching memory it does not own.
    { kmeans_probe km(0, 0, 1); }
    { kmeans_probe km(3, 0, 1); }
    { kmeans_probe km(0, 4, 2); }
}

TEST(KmeansObject, RefusesAMatrixLargerThanPhysicalMemory) {
    child_result res = run_in_child([] { kmeans km(3000000, 2, 2); });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "not enough memory for 3000000 rows.\n");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TULVAR_SANITIZED 1
#endif

TEST(KmeansObject, RefusesAJobBeyondItsMemoryBeforeAnyAllocation) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the allocations");
#ifdef TULVAR_SANITIZED
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
    // 20000 rows need 3.2 GB: within physical memory, beyond the address space
    // left to the child, and so refused before any buffer is allocated.
    child_result res = run_in_child([] {
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = 256UL * 1024UL * 1024UL;
        setrlimit(RLIMIT_AS, &lim);
        kmeans km(20000, 2, 2);
    });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "not enough memory for 20000 rows.\n");
#endif
}

}  // namespace
