// A job whose buffers cannot fit within the process's memory limits ends at
// once with its message, before anything is allocated or printed; a job that
// fits runs as usual under the same limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "emulator.h"
#include "generated_table.h"
#include "memory_plan.h"
#include "parallel_runs.h"
#include "reported_cores.h"
#include "thread_runner.h"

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

// The check asks for what the run needs under its settings, the address
// space against the address-space limit and the touched memory against the
// physical memory. For each shape and setting, and each of the two bounds,
// the smallest limit that the check accepts is found by bisection. A
// megabyte above it, the run ends with the log and the report of a run
// without the limit, and within it: the free run's peak address space, or
// resident set, is at most the limit. It asks for at most a quarter more
// than that peak. At four fifths of it, the check refuses before the object's
// buffers are allocated: the refused run's resident peak stays below the
// free run's by most of the object's values.
TEST(MemoryLimit, ALimitJustAboveTheChecksAnswerLetsTheRunFinish) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the program");
    if (sanitized) GTEST_SKIP() << "the sanitizers map more address space than these limits allow";
    // Rows of 160 KB, which the reader keeps in the pool's chunks and gives
    // back at the hand-over.
    const std::string wide_table = generated_table(120, 20000, "w", [](int r, int c) {
        return std::to_string((r % 5) * 30 + (r * 7 + c * 13) % 23) + "." + std::to_string(c % 10);
    });
    struct answer_case {
        const char* what;
        std::vector<std::string> args;
        int rows;
        long long values;  // bytes of the object's values
        // Bytes of the distance workers' copied rows (two rows of 160 KB on
        // each of 64 workers for the measures on centred rows): held at once
        // only when the workers overlap, which in a job this small depends
        // on the timing.
        long long groups;
        // An address space in MiB that the reading fits in and the check
        // refuses: the lower end of the bisection (of physical memory, which
        // only the check reads, 4 MiB).
        long long refused_mib;
    };
    const long long wide = 8LL * 120 * 20000, copies = 64LL * 2 * 8 * 20000;
    const std::vector<answer_case> cases = {
        {"wide, -m 1 -d 0", {"-i", "wide.tsv", "-k", "3", "-m", "1", "-d", "0"}, 120, wide, 0, 72},
        {"wide, -m 0 -d 3", {"-i", "wide.tsv", "-k", "3", "-m", "0", "-d", "3"}, 120, wide, copies, 72},
        {"wide, -m 1 -d 1", {"-i", "wide.tsv", "-k", "3", "-m", "1", "-d", "1"}, 120, wide, copies, 72},
        {"narrow, -m 1 -d 0", {"-i", "narrow.tsv", "-k", "4", "-m", "1", "-d", "0"}, 2000, 8LL * 2000 * 2000, 0, 32},
        // The workers' stacks the most of what the check asks for.
        {"few rows, -m 1 -d 0", {"-i", "few.tsv", "-k", "4", "-m", "1", "-d", "0"}, 300, 8LL * 300 * 300, 0, 16},
    };
    constexpr long long mib = 1LL << 20;
    enum bound { address_space, physical };
    // What one bound showed of one case.
    struct bound_seen {
        long long held = 0;          // the free run's peak on the bound
        long long answer = 0;        // the smallest limit the check accepts
        result above, below;         // a megabyte above it, four fifths of it
        std::string report_above;
        long long refused_peak = 0;  // resident peak of the run below
        bool bracketed = false;      // refused at the low end, accepted at the high
    };
    struct case_seen {
        result free_run;
        long long free_mapped = 0, free_resident = 0;
        std::string report;
        bound_seen bounds[2];
    };
    std::vector<case_seen> seen(cases.size());
    for_each_in_parallel(cases.size(), [&](size_t i) {
        const answer_case& c = cases[i];
        case_seen& got = seen[i];
        binary_run::scratch box;
        box.write("wide.tsv", wide_table);
        box.write("narrow.tsv", table_of(2000));
        box.write("few.tsv", table_of(300));
        const std::string peak_file = (box.work() / "peak").string();
        // The run seeing 8 cores, under a limit of bytes on the bound (none
        // when 0); with peaks, the free run's peaks go to the peak file, and
        // without, the resident peak of any run.
        const auto run = [&](bound b, long long bytes, bool peaks = false) {
            std::string line = "exec /usr/bin/env LD_PRELOAD=" + reported_cores::quoted(TULVAR_CORE_SHIM) +
                               " TULVAR_REPORTED_CORES=8";
            if (b == physical && bytes != 0) line += " TULVAR_REPORTED_MEMORY=" + std::to_string(bytes);
            if (peaks) line += " TULVAR_PEAK_FILE=" + reported_cores::quoted(peak_file);
            if (b == address_space && bytes != 0) line += " /usr/bin/prlimit --as=" + std::to_string(bytes);
            if (!peaks) line += " /usr/bin/time -f %M -o " + reported_cores::quoted(peak_file);
            line += " " + reported_cores::quoted(TULVAR_BIN);
            for (const std::string& a : c.args) line += " " + reported_cores::quoted(a);
            return box.run_command({"/bin/sh", "-c", line + " -o rep"});
        };
        const auto status_bytes = [&](const std::string& field) {
            const std::string text = binary_run::slurp(peak_file);
            const size_t at = text.find(field);
            return at == std::string::npos ? -1 : std::stoll(text.substr(at + field.size())) * 1024;
        };
        got.free_run = run(address_space, 0, true);
        got.free_mapped = status_bytes("VmPeak:");
        got.free_resident = status_bytes("VmHWM:");
        got.report = binary_run::slurp(box.work() / "rep.txt");
        const std::string refusal = "not enough memory for " + std::to_string(c.rows) + " rows.\n";
        for (const bound b : {address_space, physical}) {
            bound_seen& on = got.bounds[b];
            on.held = b == address_space ? got.free_mapped : got.free_resident;
            long long low = (b == address_space ? c.refused_mib : 4) * mib, high = 512 * mib;
            on.bracketed = run(b, low).out == refusal && run(b, high).out != refusal;
            if (!on.bracketed) continue;
            while (high - low > mib) {
                const long long mid = (low + high) / 2;
                (run(b, mid).out == refusal ? low : high) = mid;
            }
            on.answer = high;
            fs::remove(box.work() / "rep.txt");
            on.above = run(b, high + mib);
            on.report_above = binary_run::slurp(box.work() / "rep.txt");
            on.below = run(b, high / 5 * 4);
            on.refused_peak = std::stoll("0" + binary_run::slurp(peak_file)) * 1024;
        }
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const answer_case& c = cases[i];
        const case_seen& got = seen[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(got.free_run.exit_code, 0) << got.free_run.out;
        ASSERT_GT(got.free_mapped, 0);
        ASSERT_GT(got.free_resident, 0);
        for (const bound b : {address_space, physical}) {
            SCOPED_TRACE(b == address_space ? "address space" : "physical memory");
            const bound_seen& on = got.bounds[b];
            ASSERT_TRUE(on.bracketed);
            EXPECT_LE(on.held, on.answer + mib);
            // Each worker's stack (on the resident bound, the part a step
            // touches) and copied rows are asked for as if all were alive at
            // once; how many are, in a job this small, depends on the timing.
            const long long all_stacks =
                std::min(c.rows, worker_count) * static_cast<long long>(worker_stack_bytes + worker_stack_slack);
            const long long stacks = b == address_space
                                         ? all_stacks
                                         : all_stacks - static_cast<long long>(untouched_stack_bytes(size_t(c.rows)));
            EXPECT_LE(on.answer, on.held * 5 / 4 + stacks + c.groups) << "the run holds " << on.held / mib << " MiB";
            EXPECT_EQ(on.above.exit_code, 0) << "under " << (on.answer + mib) / mib << " MiB: " << on.above.out;
            EXPECT_EQ(on.above.out, got.free_run.out);
            EXPECT_EQ(on.report_above, got.report);
            EXPECT_EQ(on.below.exit_code, 1);
            EXPECT_EQ(on.below.out, "not enough memory for " + std::to_string(c.rows) + " rows.\n");
            EXPECT_LT(on.refused_peak + c.values / 2, got.free_resident)
                << "refused at " << on.refused_peak / mib << " MiB";
        }
    }
}

}  // namespace
