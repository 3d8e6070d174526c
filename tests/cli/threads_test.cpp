// The threaded phases on tables large enough for the 64 workers to overlap:
// the same matrix and silhouette as one thread gives, and the same log and
// report from the binary on every run. Under ThreadSanitizer these runs are
// its check that the workers share nothing unguarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "binary_run.h"
#include "capture.h"
#include "fdistance.h"
#include "fixtures.h"
#include "generated_table.h"
#include "probe.h"

namespace {

constexpr int rows_n = 400, cols_n = 10;

// Four loose groups of irregular values, some cells 0 (so that the share of
// positive cells varies) and some values tied within a row (for the ranks).
std::vector<std::vector<double>> wide_table() {
    std::vector<std::vector<double>> t(rows_n, std::vector<double>(cols_n));
    unsigned long long state = 99;
    for (int r = 0; r < rows_n; ++r)
        for (int c = 0; c < cols_n; ++c) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const int v = static_cast<int>(state >> 54);  // 0 .. 1023
            t[r][c] = v % 7 == 0 ? 0.0 : (r % 4) * 10.0 + (c == r % 4 ? 5.0 : 0.0) + (v % 50) / 10.0;
        }
    return t;
}

struct phases {
    std::vector<uint64_t> matrix;
    double asw;
};

phases run_phases(int type, int thread_n) {
    kmeans_probe km(rows_n, cols_n, 4);
    km.set_data(wide_table());
    km.distance_type = type;
    cout_capture quiet;
    km.compute_distance_matrix(thread_n);
    phases res;
    for (int i = 0; i < rows_n; ++i)
        for (int j = 0; j < rows_n; ++j) res.matrix.push_back(bits(km.distance_matrix[i][j]));
    int medoids[4] = {0, 101, 202, 303};
    for (int k = 0; k < 4; ++k) km.center[k] = medoids[k];
    km.assign_class(km.center);
    res.asw = km.performe_threading2(thread_n);
    return res;
}

TEST(Threads, SixtyFourWorkersGiveWhatOneGivesUnderEveryType) {
    for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
        SCOPED_TRACE("distance type " + std::to_string(type));
        const phases one = run_phases(type, 1), many = run_phases(type, 64);
        EXPECT_TRUE(one.matrix == many.matrix);
        EXPECT_EQ(bits(one.asw), bits(many.asw));
        EXPECT_TRUE(many.asw > -1.0 && many.asw <= 1.0) << many.asw;
    }
}

TEST(Threads, WholeRunsRepeatByteForByte) {
    binary_run::scratch box;
    const auto t = wide_table();
    box.write("t.tsv", generated_table(rows_n, cols_n, "row", [&](int r, int c) {
                  return std::to_string(t[static_cast<size_t>(r)][static_cast<size_t>(c)]);
              }));
    for (const char* method : {"0", "4"}) {
        SCOPED_TRACE(std::string("method ") + method);
        std::string first_log, first_report;
        for (int round = 0; round < 2; ++round) {
            const binary_run::result res = box.run({"-i", "t.tsv", "-k", "4", "-m", method, "-o", "rep"});
            ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
            const std::string report = binary_run::slurp(box.work() / "rep.txt");
            if (round == 0) {
                first_log = res.out;
                first_report = report;
                EXPECT_EQ(binary_run::last_line(res.out).rfind("asw = ", 0), 0u);
            } else {
                EXPECT_TRUE(res.out == first_log);
                EXPECT_TRUE(report == first_report);
            }
        }
    }
}

TEST(Threads, ObjectsInNoClusterAreNamedAfterTheSilhouettesProgress) {
    // Rows 5 and 40 hold a NaN, so every distance to them is NaN: both are in
    // no cluster. With 64 rows each silhouette worker has one object, and the
    // two "wrong1" lines come once all are done, before the width.
    binary_run::scratch box;
    std::string text = "#id\ta\tb\tc\n";
    for (int r = 0; r < 64; ++r) {
        const double base = (r % 2) * 10.0 + r * 0.01;
        text += "r" + std::to_string(r) + "\t" + std::to_string(base) + "\t" +
                (r == 5 || r == 40 ? std::string("nan") : std::to_string(base * 0.5)) + "\t" +
                std::to_string(r % 3) + "\n";
    }
    box.write("t.tsv", text);
    std::vector<std::string> expected_tail;
    for (int i = 1; i <= 64; ++i) expected_tail.push_back("64/" + std::to_string(i));
    expected_tail.push_back("wrong1");
    expected_tail.push_back("wrong1");
    std::string first_log;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const binary_run::result res = box.run({"-i", "t.tsv", "-k", "2", "-m", "1", "-o", "rep"});
        ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
        if (round == 0) first_log = res.out;
        EXPECT_TRUE(res.out == first_log);

        std::vector<std::string> lines = split_lines(res.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "cluster: 5, -1"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "cluster: 40, -1"), lines.end());
        const auto asw_at = std::find(lines.begin(), lines.end(), "estimate asw...");
        ASSERT_NE(asw_at, lines.end());
        const std::vector<std::string> tail(asw_at + 1, lines.end() - 1);
        EXPECT_EQ(tail, expected_tail);
        EXPECT_EQ(lines.back().rfind("asw = ", 0), 0u);
    }
}

}  // namespace
