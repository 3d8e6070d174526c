// The cluster report: block order, member order, number formats, and how the
// file replaces an earlier report or fails without harming it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;
using matrix = std::vector<std::vector<double>>;

// A finished clustering described directly: names, values, medoids, weights,
// and the distances that differ from the filler 9.
struct clustering {
    std::vector<std::string> columns;
    std::vector<std::string> rows;
    matrix values;
    std::vector<int> centers;
    matrix weights;
    std::vector<std::vector<double>> distances;  // {r, m, d}: d(r, m) = d(m, r) = d
};

std::unique_ptr<kmeans_probe> make_object(const clustering& c) {
    const int n = static_cast<int>(c.rows.size());
    const int ncol = static_cast<int>(c.columns.size());
    const int k = static_cast<int>(c.centers.size());
    auto km = std::make_unique<kmeans_probe>(n, ncol, k);
    for (int i = 0; i < n; ++i) km->rlabel[i] = c.rows[static_cast<size_t>(i)];
    for (int i = 0; i < ncol; ++i) km->clabel[i] = c.columns[static_cast<size_t>(i)];
    km->set_data(c.values);
    matrix d(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n), 9.0));
    for (size_t i = 0; i < d.size(); ++i) d[i][i] = 0.0;
    for (const auto& e : c.distances) {
        const size_t r = static_cast<size_t>(e[0]), m = static_cast<size_t>(e[1]);
        d[r][m] = d[m][r] = e[2];
    }
    km->set_matrix(d);
    for (int i = 0; i < k; ++i) km->center[i] = c.centers[static_cast<size_t>(i)];
    for (int r = 0; r < n; ++r)
        for (int i = 0; i < k; ++i) km->cluster[r][i] = c.weights[static_cast<size_t>(r)][static_cast<size_t>(i)];
    return km;
}

// Engine cluster 1 (medoid s3) holds s3 and s7 and comes first; cluster 0
// holds s0 alone; the other objects are tied and stand in no block.
const clustering example = {
    {"g1", "g2", "g3"},
    {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"},
    {{1234567, 1e-05, 4}, {0, 0, 0}, {0, 0, 0}, {1, 2.5, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1.5, 2.5, 0}},
    {0, 3},
    {{1, 0}, {0.5, 0.5}, {0.5, 0.5}, {0, 1}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0, 1}},
    {{7, 3, 0.25}},
};

const char* example_report =
    "//Cluster_1 K=2 k=1 r=3 Cluster_size=2 Average_dist=0.125\n"
    "Label-ID\tDistance\tg1\tg2\tg3\n"
    "Tulvar_Center_1\t0.00\t1\t2.5\t0\n"
    "s3\t0\t1\t2.5\t0\n"
    "s7\t0.25\t1.5\t2.5\t0\n"
    "\n"
    "//Cluster_2 K=2 k=0 r=0 Cluster_size=1 Average_dist=0\n"
    "Label-ID\tDistance\tg1\tg2\tg3\n"
    "Tulvar_Center_2\t0.00\t1.23457e+06\t1e-05\t4\n"
    "s0\t0\t1.23457e+06\t1e-05\t4\n"
    "\n";

// Clusters 1 and 2 have four full members each, cluster 0 one. Members r2 and
// r5 lie at the same distance from their medoid, r4 nearer than both; the
// medoid r0 is at distance 1 from itself.
const clustering ties = {
    {"v"},
    {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"},
    {{0.5}, {1.5}, {2.5}, {3.5}, {4.5}, {5.5}, {6.5}, {7.5}, {8.5}},
    {0, 1, 3},
    {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
    {{0, 0, 1}, {2, 1, 0.5}, {4, 1, 0.25}, {5, 1, 0.5}, {6, 3, 2}, {7, 3, 1}, {8, 3, 3}},
};

const char* ties_report =
    "//Cluster_1 K=3 k=1 r=1 Cluster_size=4 Average_dist=0.3125\n"
    "Label-ID\tDistance\tv\n"
    "Tulvar_Center_1\t0.00\t1.5\n"
    "r1\t0\t1.5\n"
    "r4\t0.25\t4.5\n"
    "r2\t0.5\t2.5\n"
    "r5\t0.5\t5.5\n"
    "\n"
    "//Cluster_2 K=3 k=2 r=3 Cluster_size=4 Average_dist=1.5\n"
    "Label-ID\tDistance\tv\n"
    "Tulvar_Center_2\t0.00\t3.5\n"
    "r3\t0\t3.5\n"
    "r7\t1\t7.5\n"
    "r6\t2\t6.5\n"
    "r8\t3\t8.5\n"
    "\n"
    "//Cluster_3 K=3 k=0 r=0 Cluster_size=1 Average_dist=1\n"
    "Label-ID\tDistance\tv\n"
    "Tulvar_Center_3\t0.00\t0.5\n"
    "r0\t1\t0.5\n"
    "\n";

// The medoids of clusters 0 and 1 are identical rows, so both objects are tied
// and neither cluster has a full member.
const clustering shared_medoids = {
    {"a", "b"},
    {"x0", "x1", "x2", "x3"},
    {{1, 2}, {1, 2}, {5, 6}, {5.5, 6}},
    {0, 1, 2},
    {{0.5, 0.5, 0}, {0.5, 0.5, 0}, {0, 0, 1}, {0, 0, 1}},
    {{0, 1, 0}, {3, 2, 0.75}},
};

const char* shared_medoids_report =
    "//Cluster_1 K=3 k=2 r=2 Cluster_size=2 Average_dist=0.375\n"
    "Label-ID\tDistance\ta\tb\n"
    "Tulvar_Center_1\t0.00\t5\t6\n"
    "x2\t0\t5\t6\n"
    "x3\t0.75\t5.5\t6\n"
    "\n"
    "//Cluster_2 K=3 k=0 r=0 Cluster_size=0 Average_dist=nan\n"
    "Label-ID\tDistance\ta\tb\n"
    "Tulvar_Center_2\t0.00\t1\t2\n"
    "\n"
    "//Cluster_3 K=3 k=1 r=1 Cluster_size=0 Average_dist=nan\n"
    "Label-ID\tDistance\ta\tb\n"
    "Tulvar_Center_3\t0.00\t1\t2\n"
    "\n";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tulvar_report_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir;
};

TEST_F(Report, FixturesAreWrittenExactly) {
    struct fixture {
        const char* name;
        const clustering* c;
        const char* text;
    };
    for (const fixture& f : {fixture{"example", &example, example_report}, fixture{"ties", &ties, ties_report},
                             fixture{"shared medoids", &shared_medoids, shared_medoids_report}}) {
        SCOPED_TRACE(f.name);
        auto km = make_object(*f.c);
        const fs::path target = dir / (std::string(f.name) + ".txt");
        cout_capture out;
        km->printCluster(target.string());
        EXPECT_EQ(read_file(target), f.text);
        EXPECT_EQ(out.text(), "");
    }
}

TEST_F(Report, ExistingReportIsReplacedAndNoTemporaryFileRemains) {
    const fs::path target = dir / "out.txt";
    write_file(target, std::string(5000, 'x'));
    auto km = make_object(example);
    km->printCluster(target.string());
    EXPECT_EQ(read_file(target), example_report);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});

    // Created as any new file is, through the umask.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Report, TargetThatCannotBeCreatedEndsTheRun) {
    fs::create_directory(dir / "taken.txt");
    for (const fs::path& target : {dir / "missing" / "out.txt", dir / "taken.txt"}) {
        SCOPED_TRACE(target.string());
        const child_result res = run_in_child([&] { make_object(example)->printCluster(target.string()); });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, "cannot open file (" + target.string() + ")\n");
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.txt"));
    EXPECT_EQ(entries(), std::vector<std::string>{"taken.txt"});
}

TEST_F(Report, FailedWriteKeepsThePreviousReport) {
    const fs::path target = dir / "out.txt";
    write_file(target, "previous report\n");
    const child_result res = run_in_child([&] {
        // Files may not grow beyond 100 bytes: the third line of the report
        // fails with EFBIG instead of raising SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{100, 100};
        setrlimit(RLIMIT_FSIZE, &small);
        make_object(example)->printCluster(target.string());
    });
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.output, "cannot write file (" + target.string() + ")\n");
    EXPECT_EQ(read_file(target), "previous report\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST(ReportSteps, AverageIsSummedInSinglePrecision) {
    // Object 0 at 2^24 from the medoid, then 100 members at 1: each 1 is lost
    // in the float sum, so the average is 2^24 / 101 in float (166111.05),
    // where a double sum would give 166112.04.
    const int n = 102;
    auto km = std::make_unique<kmeans_probe>(n, 1, 1);
    km->center[0] = n - 1;
    for (int r = 0; r < n - 1; ++r) {
        km->distance_matrix[r][n - 1] = r == 0 ? 16777216.0 : 1.0;
        km->cluster[r][0] = 1.0;
    }
    km->cluster[n - 1][0] = 0.5;  // not a full member
    EXPECT_EQ(km->cluster_size(0), 101);
    EXPECT_EQ(km->average_dist(0), static_cast<double>(16777216.0f / 101.0f));
    EXPECT_NE(km->average_dist(0), 16777316.0 / 101.0);
}

TEST(ReportSteps, MembersNearestFirstWithTiesInObjectOrder) {
    auto km = make_object(ties);
    std::list<int> members{42};
    km->hatClst(1, members);
    EXPECT_EQ(members, (std::list<int>{1, 4, 2, 5}));
    km->hatClst(0, members);
    EXPECT_EQ(members, (std::list<int>{0}));
}

}  // namespace
