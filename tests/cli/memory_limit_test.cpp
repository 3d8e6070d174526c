// A job whose buffers cannot fit within the process's memory limits ends at
// once with its message, before anything is allocated or printed; a job that
// fits runs as usual under the same limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "emulator.h"
#include "generated_table.h"
#include "reported_cores.h"

namespace {

using binary_run::result;
namespace fs = std::filesystem;

// The sanitizers map more address space than the limits below allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// rows x 2 values, every row distinct.
std::string table_of(int rows) {
    std::string t = "#n\ta\tb\n";
    for (int r = 0; r < rows; ++r) t += "r" + std::to_string(r) + "\t" + std::to_string(r % 97) + "\t" +
                                        std::to_string(r / 97) + "\n";
    return t;
}

TEST(MemoryLimit, AJobBeyondTheLimitIsRefusedAtOnce) {
    if (sanitized) GTEST_SKIP() << "the sanitizers map more address space than these limits allow";
    binary_run::scratch box;
    box.write("big.tsv", table_of(50000));  // a matrix of 20 GB
    box.write("small.tsv", table_of(300));
    binary_run::limits lim;
    lim.timeout_s = 60;  // refused at once; filling the buffers would take minutes
    // 16 GiB of address space, and of data.
    for (const std::string limit : {"--as=17179869184", "--data=17179869184"}) {
        SCOPED_TRACE(limit);
        // Before the report's path is checked, too.
        for (const std::string report : {"rep", "nodir/rep"}) {
            SCOPED_TRACE(report);
            const result big = box.run_command(
                {"/usr/bin/prlimit", limit, TULVAR_BIN, "-i", "big.tsv", "-k", "3", "-o", report}, lim);
            EXPECT_FALSE(big.timed_out);
            EXPECT_EQ(big.exit_code, 1);
            EXPECT_EQ(big.out, "not enough memory for 50000 rows.\n");
            EXPECT_EQ(big.err, "");
        }

        const result small = box.run_command({"/usr/bin/prlimit", limit, TULVAR_BIN, "-i", "small.tsv", "-k", "3",
                                              "-o", "rep"},
                                             lim);
        EXPECT_EQ(small.exit_code, 0);
        EXPECT_EQ(binary_run::last_line(small.out).rfind("asw = ", 0), 0u);
    }
    EXPECT_EQ(box.entries(), (std::set<std::string>{"big.tsv", "small.tsv", "rep.txt"}));
}

// A table of 3,000 rows and 3 columns of exactly 1 MiB, the row names padded
// to fill it.
std::string mebibyte_table() {
    const int rows = 3000;
    std::vector<std::string> lines;
    size_t bytes = 0;
    for (int r = 0; r < rows; ++r) {
        lines.push_back("\t" + std::to_string(r % 89) + "\t" + std::to_string(r % 13) + ".5\t" + std::to_string(r / 89) +
                        "\n");
        bytes += lines.back().size() + 1 + std::to_string(r).size();
    }
    const std::string header = "#id\ta\tb\tc\n";
    const size_t pad = (size_t{1} << 20) - header.size() - bytes;
    std::string t = header;
    for (int r = 0; r < rows; ++r) {
        const size_t extra = pad / rows + (static_cast<size_t>(r) < pad % rows ? 1 : 0);
        t += "r" + std::string(extra, 'x') + std::to_string(r) + lines[static_cast<size_t>(r)];
    }
    return t;
}

// Seeing 64 processors, a run under an address-space limit either runs as
// without it or is refused by the memory check: the reading of the table
// never fails first. The smallest limit at which the job runs is found by
// bisection; just below it, the outcome must be the check's message.
TEST(MemoryLimit, AtManyCoresTheCheckIsWhatStopsAJob) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the program");
    if (sanitized) GTEST_SKIP() << "the sanitizers map more address space than these limits allow";
    binary_run::scratch box;
    box.write("mebibyte.tsv", mebibyte_table());
    ASSERT_EQ(binary_run::slurp(box.work() / "mebibyte.tsv").size(), size_t{1} << 20);
    box.write("iris.tsv", binary_run::slurp(TULVAR_SOURCE_DIR "/examples/iris.tsv"));
    // Two rounds of the reading at any core count (a round holds 32 MiB at most).
    box.write("wide.tsv", generated_table(240, 60000, "w", [](int r, int c) {
                  return std::to_string((r % 4) * 20 + (r * 7 + c * 13) % 17);
              }));
    ASSERT_GT(fs::file_size(box.work() / "wide.tsv"), 32u << 20);
    struct limit_case {
        const char* what;
        reported_cores::job job;
        int rows;
    };
    const std::vector<limit_case> cases = {
        {"1 MiB of 3 columns", {{"-i", "mebibyte.tsv", "-k", "3", "-o", "rep"}, ""}, 3000},
        {"the example through a pipe", {{"-i", "/dev/stdin", "-k", "3", "-o", "rep"}, "iris.tsv"}, 150},
        {"a table of two rounds", {{"-i", "wide.tsv", "-k", "4", "-m", "1", "-o", "rep"}, ""}, 240},
    };
    constexpr unsigned long long mib = 1ull << 20;
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        const result free_run = reported_cores::run(box, 64, c.job);
        ASSERT_EQ(free_run.exit_code, 0) << free_run.out;
        std::map<unsigned long long, result> seen;
        const auto runs = [&](unsigned long long limit) {
            const result& r = seen[limit] = reported_cores::run(box, 64, c.job, limit);
            return r.exit_code == 0 && r.out == free_run.out;
        };
        unsigned long long low = 16 * mib, high = 1024 * mib;
        ASSERT_FALSE(runs(low));
        ASSERT_TRUE(runs(high));
        while (high - low > 4 * mib) {
            const unsigned long long mid = (low + high) / 2;
            (runs(mid) ? high : low) = mid;
        }
        const result& below = seen[low];
        EXPECT_EQ(below.exit_code, 1);
        EXPECT_EQ(below.out, "not enough memory for " + std::to_string(c.rows) + " rows.\n")
            << "under " << low / mib << " MiB; the job runs under " << high / mib << " MiB";
    }
}

}  // namespace
