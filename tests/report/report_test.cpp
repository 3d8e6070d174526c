// The cluster report: block order, member order, number formats, and how the
// file replaces an earlier report or fails without harming it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <bit>
#include <thread>

#include "capture.h"
#include "probe.h"
#include "report_file.h"
#include "report_layout.h"
#include "report_sink.h"
#include "temp_dir.h"
#include "thread_runner.h"

// Every allocation of this test program goes through here, so that a test can
// make one chosen allocation fail as exhausted memory would. The compiler
// cannot see that these operators pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> allocations_until_failure{-1};  // -1: none fails
}

void* operator new(std::size_t n) {
    if (allocations_until_failure.load() >= 0 && allocations_until_failure.fetch_sub(1) == 0) {
        allocations_until_failure = -1;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Those that may fail without throwing (a sort's scratch buffer) never fail.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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

class Report : public ::testing::Test {
protected:
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    temp_dir scratch{"tulvar_report"};
    const fs::path dir = scratch.path();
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

// The check made before the work: where the report cannot be made, the run
// ends with the writer's message; where it can, nothing is changed, neither an
// earlier report (its bytes, its file, its time of change) nor the directory.
TEST_F(Report, CheckBeforeTheWorkRefusesOrChangesNothing) {
    fs::create_directory(dir / "taken.txt");
    for (const fs::path& target : {dir / "missing" / "out.txt", dir / "taken.txt"}) {
        SCOPED_TRACE(target.string());
        const child_result res = run_in_child([&] { report_file::check(target.string()); });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, "cannot open file (" + target.string() + ")\n");
    }
    fs::remove(dir / "taken.txt");

    report_file::check((dir / "new.txt").string());
    EXPECT_TRUE(entries().empty());

    const fs::path target = dir / "out.txt";
    write_file(target, "previous report\n");
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    report_file::check(target.string());
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(read_file(target), "previous report\n");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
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

// Every number of the report as the stream's default format writes it: six
// significant digits, general notation, and the stream's words for infinities
// and values that are not numbers. Values from random bit patterns (every
// exponent, denormals, NaNs of either sign and any payload) and chosen edge
// cases, the expected text composed with an output string stream.
TEST_F(Report, NumbersAsTheStreamWritesThem) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> chosen = {0.0, -0.0, nan, -nan, inf, -inf, std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                  2.2250738585072009e-308, 999999.5, 999999.4999, 9999995.0, 99999.95, 0.0001,
                                  0.00009999995, 0.000099999949, 1e-05, 123456.5, 1234565.0, 0.5, 1.0, -1.0, 1e+06,
                                  1e15, 1e16, 1e100, 1e-100, 1.5e-323, 4.9406564584124654e-324, 0.1, 0.3,
                                  2.0 / 3.0, 1.0 / 3.0, 100000.0, 999999.0, 1000000.0, 1000005.0, 1000015.0};
    std::mt19937_64 gen(17);
    const int nrow = 60, ncol = 40;
    std::vector<double> values = chosen;
    while (values.size() < static_cast<size_t>(nrow * ncol)) {
        const std::uint64_t bits = gen();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Every third one a number near 1 with full digits, the others from
        // any exponent.
        values.push_back(values.size() % 3 == 0 ? std::ldexp(static_cast<double>(bits >> 11), -53) * 10.0 - 5.0 : v);
    }

    auto km = std::make_unique<kmeans_probe>(nrow, ncol, 1);
    km->center[0] = 0;
    std::ostringstream want;
    for (int c = 0; c < ncol; ++c) km->clabel[c] = "c" + std::to_string(c);
    for (int r = 0; r < nrow; ++r) {
        km->rlabel[r] = "r" + std::to_string(r);
        km->cluster[r][0] = 1.0;
        for (int c = 0; c < ncol; ++c) km->data[r][c] = values[static_cast<size_t>(r * ncol + c)];
        for (int m = 0; m < nrow; ++m) km->distance_matrix[r][m] = 0.0;
    }
    // Member distances rise with the row number, through every kind of
    // number, the last row's not a number (so it stays last).
    const double distances[] = {0.0, 4.9406564584124654e-324, 1e-310, 1e-300, 1e-05, 0.000123456789, 0.1, 0.5,
                                1.0, 3.14159265, 999999.5, 1e+06, 1.23456789e+17, 1e300, inf};
    for (int r = 1; r < nrow; ++r) {
        const size_t i = static_cast<size_t>(r);
        km->distance_matrix[r][0] = i < std::size(distances) ? distances[i] : 1e301 * static_cast<double>(r);
    }
    km->distance_matrix[nrow - 1][0] = -nan;
    for (int r = std::size(distances); r < nrow - 1; ++r) km->distance_matrix[r][0] = inf;

    const double average = km->average_dist(0);
    want << "//Cluster_1 K=1 k=0 r=0 Cluster_size=" << nrow << " Average_dist=";
    if (std::isnan(average))
        want << "nan";
    else
        want << average;
    want << "\nLabel-ID\tDistance";
    for (int c = 0; c < ncol; ++c) want << "\t" << km->clabel[c];
    want << "\nTulvar_Center_1\t0.00";
    for (int c = 0; c < ncol; ++c) want << "\t" << km->data[0][c];
    want << "\n";
    for (int r = 0; r < nrow; ++r) {
        want << km->rlabel[r] << "\t" << km->distance_matrix[r][0];
        for (int c = 0; c < ncol; ++c) want << "\t" << km->data[r][c];
        want << "\n";
    }
    want << "\n";

    const fs::path target = dir / "numbers.txt";
    km->printCluster(target.string());
    const std::string got = read_file(target);
    EXPECT_EQ(got, want.str());
    // The stream's words are among them.
    for (const char* word : {"\tnan", "\t-nan", "\tinf", "\t-inf", "\t-0\t", "e-324", "e+308"})
        EXPECT_NE(got.find(word), std::string::npos) << word;
}

// A name longer than the buffer the report is gathered in is written whole.
TEST_F(Report, NamesLongerThanTheBufferAreWrittenWhole) {
    clustering c = example;
    c.rows[3] = std::string(3u << 20, 'n') + "3";
    c.columns[1] = std::string(1u << 20, 'g');
    auto km = make_object(c);
    const fs::path target = dir / "long.txt";
    km->printCluster(target.string());
    std::string want = example_report;
    const auto replace_all = [&](const std::string& from, const std::string& to) {
        for (size_t at = want.find(from); at != std::string::npos; at = want.find(from, at + to.size()))
            want.replace(at, from.size(), to);
    };
    replace_all("\ns3\t", "\n" + c.rows[3] + "\t");
    replace_all("\tg2\t", "\t" + c.columns[1] + "\t");
    EXPECT_EQ(read_file(target), want);
}

// A report replacing another keeps that one's permissions (a private result
// stays private), and when run as root its owner and group.
TEST_F(Report, ReplacedReportKeepsModeAndOwner) {
    const bool root = geteuid() == 0;
    for (const mode_t mode : {0600, 0640, 0604, 0666, 0700}) {
        SCOPED_TRACE(std::to_string(mode));
        const fs::path target = dir / "out.txt";
        write_file(target, "previous report\n");
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(chown(target.c_str(), 65534, 65533), 0);
        }
        make_object(example)->printCluster(target.string());
        EXPECT_EQ(read_file(target), example_report);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65533u);
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
        fs::remove(target);
    }
}

// The file that the report is first written to has a short name of its own,
// so that every report name the file system takes can be written.
TEST_F(Report, LongestNameTheFileSystemTakes) {
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 4);
    const std::string name = std::string(static_cast<size_t>(name_max) - 4, 'a') + ".txt";
    const fs::path target = dir / name;
    const child_result res = run_in_child([&] { make_object(example)->printCluster(target.string()); });
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.output, "");
    EXPECT_EQ(read_file(target), example_report);
    EXPECT_EQ(entries(), std::vector<std::string>{name});
}

// The report is the text, in the file that held the earlier report, with its
// owner and mode.
void expect_written_in_place(const fs::path& target, const struct stat& before, const std::string& text) {
    EXPECT_EQ(read_file(target), text);
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}

// An existing report that may be written, in a directory where no file may be
// created: it is written in place, as a plain open would, keeping its file.
TEST_F(Report, WrittenInPlaceWhereNoFileCanBeCreated) {
    const fs::path target = dir / "out.txt";
    write_file(target, std::string(3000, 'x'));
    const bool root = geteuid() == 0;
    // Root may create files anywhere; the run drops to an unprivileged user
    // that owns the report but not the directory.
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    auto km = make_object(example);
    const child_result res = run_in_child([&] {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
        km->printCluster(target.string());
    });
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.output, "");
    expect_written_in_place(target, before, example_report);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

// Memory running out at any allocation while the report is written leaves
// the earlier report as it was and no other file.
TEST_F(Report, ExhaustedMemoryLeavesNoTemporaryFile) {
    const fs::path target = dir / "out.txt";
    auto km = make_object(ties);
    int failures = 0;
    for (long n = 0; n < 100000; ++n) {
        write_file(target, "previous report\n");
        bool thrown = false;
        allocations_until_failure = n;
        try {
            km->printCluster(target.string());
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        allocations_until_failure = -1;
        if (!thrown) {
            EXPECT_EQ(read_file(target), ties_report);
            break;
        }
        ++failures;
        ASSERT_EQ(entries(), std::vector<std::string>{"out.txt"}) << "allocation " << n;
        ASSERT_EQ(read_file(target), "previous report\n") << "allocation " << n;
    }
    // Allocations before the file is made, while it is written, and after.
    EXPECT_GT(failures, 10);
}

// A report replacing another keeps only the permission bits; set-user-ID,
// set-group-ID and sticky bits are not carried over to the new file.
TEST_F(Report, ReplacedReportDropsSetIdAndStickyBits) {
    struct mode_case {
        mode_t before, after;
    };
    for (const mode_case m : {mode_case{02640, 0640}, mode_case{04755, 0755}, mode_case{01644, 0644},
                              mode_case{07777, 0777}, mode_case{06600, 0600}}) {
        SCOPED_TRACE(std::to_string(m.before));
        const fs::path target = dir / "out.txt";
        write_file(target, "previous report\n");
        ASSERT_EQ(chmod(target.c_str(), m.before), 0);
        make_object(example)->printCluster(target.string());
        EXPECT_EQ(read_file(target), example_report);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, m.after);
        fs::remove(target);
    }
}

// Drops CAP_FOWNER from the calling process: root then may not replace a file
// of someone else's in a sticky directory it does not own.
bool drop_fowner() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_FOWNER);
    return syscall(SYS_capset, &header, data) == 0;
}

// In a sticky directory (mode 1777, like /tmp) a report that belongs to
// someone else may be written but not renamed over. It is written in place:
// seen up front for an unprivileged user, and after the refused rename for
// root without the right to override it. The report keeps its file, its owner
// and its mode, and no other file is left.
TEST_F(Report, StickyDirectoryReportOfAnotherOwnerIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the report and the directory other owners";
    struct sticky_case {
        const char* name;
        uid_t report_owner, dir_owner;
        bool as_nobody;  // else root without CAP_FOWNER
    };
    for (const sticky_case c : {sticky_case{"unprivileged user", 0, 0, true},
                                sticky_case{"root that may not override", 65533, 65533, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        const fs::path sticky = dir / "shared";
        fs::create_directory(sticky);
        ASSERT_EQ(chown(sticky.c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        const fs::path target = sticky / "out.txt";
        write_file(target, std::string(3000, 'x'));
        ASSERT_EQ(chown(target.c_str(), c.report_owner, c.report_owner), 0);
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        auto km = make_object(ties);
        const child_result res = run_in_child([&] {
            if (c.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
            if (!c.as_nobody && !drop_fowner()) std::_Exit(4);
            km->printCluster(target.string());
        });
        EXPECT_EQ(res.exit_code, 0);
        EXPECT_EQ(res.output, "");
        expect_written_in_place(target, before, ties_report);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(sticky)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
        fs::remove_all(sticky);
    }
}

// Six significant digits in general notation, as printf's %g writes them
// (the stream's default form), for numbers of every kind: random bit
// patterns, values with three decimals as tables hold them, numbers next to
// the half of their sixth digit and next to powers of ten, at every exponent.
TEST(ReportNumbers, SixSignificantDigitsAsPrintfWritesThem) {
    std::vector<double> values = {0.0, -0.0, 0.5, 1.0, 1e-05, 9.999995e-06, 9.9999949e-06, 0.0001, 0.00009999995,
                                  99999.95, 999999.5, 999999.4999, 1e15, 999999999999999.0, 1e15 - 0.125,
                                  999999.5e9, 123456.5, 1234565.0, 9999995.0, 0.3, 2.0 / 3.0};
    std::mt19937_64 gen(29);
    for (int i = 0; i < 300000; ++i) {
        const std::uint64_t bits = gen();
        values.push_back(std::bit_cast<double>(bits));
        values.push_back(static_cast<double>(bits % 100000000) / 1000.0);
        values.push_back(std::ldexp(static_cast<double>(bits >> 11), -53) * std::pow(10.0, static_cast<int>(bits % 44) - 22));
        const double half = (static_cast<double>(bits % 1000000) + 0.5) * std::pow(10.0, static_cast<int>(bits >> 58) - 32);
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 1e300));
    }
    for (int e = -310; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        for (const double q : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308), p * 9.999995, p * 9.9999949999})
            values.push_back(q);
    }
    const size_t n = values.size();
    for (size_t i = 0; i < n; ++i) values.push_back(-values[i]);
    int wrong = 0;
    for (const double v : values) {
        char want[64], got[32];
        std::snprintf(want, sizeof want, "%g", v);
        const char* end = general6(got, v);
        const std::string text(got, static_cast<size_t>(end - got));
        if (text != want && ++wrong <= 10) ADD_FAILURE() << std::hexfloat << v << ": " << text << " for " << want;
    }
    EXPECT_EQ(wrong, 0);
}

// A finished clustering of rows wide enough that the report is cut into many
// blocks of a few lines each, for the workers.
struct wide_case {
    const char* name;
    int rows, cols, k;
    int listed;  // objects that are full members of a cluster
    std::function<void(kmeans_probe&)> shape;  // changes to the plain clustering below
};

std::unique_ptr<kmeans_probe> wide_object(const wide_case& c) {
    auto km = std::make_unique<kmeans_probe>(c.rows, c.cols, c.k);
    std::uint64_t state = 7;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int j = 0; j < c.cols; ++j) km->clabel[j] = "g" + std::to_string(j);
    for (int r = 0; r < c.rows; ++r) {
        km->rlabel[r] = "row" + std::to_string(r);
        for (int j = 0; j < c.cols; ++j) {
            const std::uint64_t u = next();
            km->data[r][j] = u % 10 < 3 ? 0.0 : static_cast<double>(u % 15000) / 1000.0;
        }
        // Distances from a few values, so that members tie.
        for (int m = 0; m < c.rows; ++m) km->distance_matrix[r][m] = r == m ? 0.0 : static_cast<double>(next() % 5) / 4.0;
        for (int i = 0; i < c.k; ++i) km->cluster[r][i] = i == r % c.k ? 1.0 : 0.0;
    }
    for (int i = 0; i < c.k; ++i) km->center[i] = i;
    c.shape(*km);
    return km;
}

std::string report_of(kmeans_probe& km, int thread_n, const fs::path& target) {
    km.thread_n = thread_n;
    km.printCluster(target.string());
    return read_file(target);
}

const std::vector<wide_case>& wide_cases() {
    static const std::vector<wide_case> cases = {
        {"ties in distance and in size", 90, 1500, 3, 90, [](kmeans_probe&) {}},
        {"NaN values and distances", 90, 1500, 4, 90,
         [](kmeans_probe& km) {
             const double nan = std::numeric_limits<double>::quiet_NaN();
             for (int r = 0; r < km.nrow; r += 7) {
                 km.data[r][r % km.ncol] = r % 2 ? nan : -nan;
                 km.distance_matrix[r][km.center[r % km.K]] = nan;
             }
             km.data[5][3] = std::numeric_limits<double>::infinity();
         }},
        {"names longer than a block", 60, 1500, 3, 60,
         [](kmeans_probe& km) {
             km.rlabel[4] = std::string(3u << 20, 'n');
             km.rlabel[40] = std::string(700000, 'm');
             km.clabel[7] = std::string(1u << 20, 'c');
         }},
        // Rows 8, 17, .., 71 are tied.
        {"many clusters, most of them empty", 80, 1200, 60, 72,
         [](kmeans_probe& km) {
             // Every object in one of the first five clusters, or tied.
             for (int r = 0; r < km.nrow; ++r) {
                 for (int i = 0; i < km.K; ++i) km.cluster[r][i] = 0.0;
                 if (r % 9 == 8) {
                     km.cluster[r][1] = km.cluster[r][2] = 0.5;
                 } else {
                     km.cluster[r][r % 5] = 1.0;
                 }
             }
         }},
    };
    return cases;
}

// The report formatted by the workers is the one-thread report byte for byte.
TEST_F(Report, WorkersWriteTheOneThreadReport) {
    for (const wide_case& c : wide_cases()) {
        SCOPED_TRACE(c.name);
        auto km = wide_object(c);
        if (machine_cores() > 1) {
            EXPECT_GT(plan_report(c.rows, c.cols, c.k, 64).workers, 1);
        }
        const std::string one = report_of(*km, 1, dir / "one.txt");
        const std::string many = report_of(*km, 64, dir / "many.txt");
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), c.listed + 4 * c.k);
        EXPECT_TRUE(one == many) << "the reports differ from byte "
                                 << std::mismatch(one.begin(), one.end(), many.begin(), many.end()).first - one.begin();
        fs::remove(dir / "one.txt");
        fs::remove(dir / "many.txt");
    }
}

// With no room for a thread's stack, every worker's part is done on the
// calling thread, and the report is the same.
TEST_F(Report, WorkersThatCannotStartGiveTheSameReport) {
    const wide_case& c = wide_cases()[0];
    auto km = wide_object(c);
    const std::string one = report_of(*km, 1, dir / "one.txt");
    const fs::path target = dir / "many.txt";
    const child_result res = run_in_child([&] {
        std::ifstream status("/proc/self/status");
        std::string key;
        long long kb = 0;
        while (status >> key)
            if (key == "VmSize:" && status >> kb) break;
        // Room for the report's buffers, none for a stack of 8 MiB.
        const rlim_t cap = static_cast<rlim_t>(kb * 1024 + (6 << 20));
        const rlimit lim = {cap, cap};
        if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
        km->thread_n = 64;
        km->printCluster(target.string());
    });
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.output, "");
    EXPECT_TRUE(read_file(target) == one);
}

// A write that fails half-way through a report formatted by the workers ends
// the run as in the one-thread form: the message, the earlier report as it
// was and no other file.
TEST_F(Report, FailedWriteOnTheWorkersKeepsThePreviousReport) {
    const wide_case& c = wide_cases()[1];
    auto km = wide_object(c);
    const size_t size = report_of(*km, 1, dir / "out.txt").size();
    const fs::path target = dir / "out.txt";
    for (const int thread_n : {1, 64}) {
        SCOPED_TRACE(thread_n);
        write_file(target, "previous report\n");
        const child_result res = run_in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit half{size / 2, size / 2};
            setrlimit(RLIMIT_FSIZE, &half);
            km->thread_n = thread_n;
            km->printCluster(target.string());
        });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, "cannot write file (" + target.string() + ")\n");
        EXPECT_EQ(read_file(target), "previous report\n");
        EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    }
}

// The report's memory stays bounded however large the table: its buffers do
// not grow with the rows, and wider rows get larger blocks only up to a cap.
TEST(ReportLayout, WorkingMemoryIsBounded) {
    const size_t buffers = report_working_bytes(100000, 10, 8, 64) - 140 * 100000 - 160 * 8;
    EXPECT_EQ(report_working_bytes(10000000, 10, 8, 64) - 140 * 10000000 - 160 * 8, buffers);
    for (const int cols : {1, 100, 20000, 100000, 10000000}) {
        const report_layout l = plan_report(100000, cols, 8, 64);
        EXPECT_LE(l.blocks * l.block_bytes, size_t(48) << 20) << cols;
        EXPECT_GE(l.lines_per_block, 1u);
    }
    // A small report on one thread, in one small buffer.
    const report_layout iris = plan_report(150, 4, 3, 64);
    EXPECT_EQ(iris.workers, 1);
    EXPECT_LE(iris.blocks * iris.block_bytes, size_t(64) << 10);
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

// The writer asks for writeback of what it has written every few megabytes:
// pieces of every size, well past several such stretches, land in the file
// exactly, in order.
TEST(ReportWriter, TextPastSeveralWritebackStretchesLandsExactly) {
    const temp_dir scratch("tulvar_writer");
    const fs::path path = scratch / "out.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::mt19937 gen(3);
    std::string expected;
    {
        report_fd_writer out(fd);
        std::string piece;
        while (expected.size() < 3 * report_fd_writer::writeback_bytes + 12345) {
            piece.assign(std::uniform_int_distribution<size_t>(1, 3 << 20)(gen), 'a');
            for (char& c : piece) c = static_cast<char>('a' + gen() % 26);
            out.write(piece.data(), piece.size());
            expected += piece;
        }
        EXPECT_FALSE(out.failed());
    }
    const std::string got = read_file(path);
    ::close(fd);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}
