// The processors a run may use change how many workers each stage starts,
// never what it prints or writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binary_run.h"
#include "emulator.h"
#include "generated_table.h"
#include "reported_cores.h"

namespace {

using binary_run::result;

// The shim is what makes the counts below differ: without it they would all
// be the machine's.
TEST(CoreCount, TheShimSetsTheCountARunSees) {
    SKIP_UNDER_EMULATOR("a preloaded library would be loaded into the emulator");
    binary_run::scratch box;
    for (const int cores : {1, 3, 64}) {
        const std::string line = "exec /usr/bin/env LD_PRELOAD=" + reported_cores::quoted(TULVAR_CORE_SHIM) +
                                 " TULVAR_REPORTED_CORES=" + std::to_string(cores) + " /usr/bin/nproc";
        const result r = box.run_command({"/bin/sh", "-c", line});
        EXPECT_EQ(r.out, std::to_string(cores) + "\n");
    }
}

// A table large enough for every stage to spread over workers (the reader
// over parts of 1 MiB, the helpers over 256 rows or more, the report over
// blocks), and the example read through a pipe, at 1, 2 and 64 processors:
// the same log and report.
TEST(CoreCount, SameLogAndReportAtOneTwoAndManyCores) {
    SKIP_UNDER_EMULATOR("a preloaded library would be loaded into the emulator");
    binary_run::scratch box;
    // Values of five groups, three decimals.
    box.write("wide.tsv", generated_table(1200, 300, "g", [](int r, int c) {
                  char value[32];
                  std::snprintf(value, sizeof value, "%d.%03d", (r % 5) * 10 + (c * 7 + r) % 4, (r * 31 + c * 17) % 1000);
                  return std::string(value);
              }));
    box.write("iris.tsv", binary_run::slurp(TULVAR_SOURCE_DIR "/examples/iris.tsv"));
    const std::vector<reported_cores::job> jobs = {
        {{"-i", "wide.tsv", "-k", "5", "-m", "1", "-o", "rep"}, ""},
        {{"-i", "wide.tsv", "-k", "4", "-d", "2", "-m", "3", "-o", "rep"}, ""},
        {{"-i", "/dev/stdin", "-k", "3", "-o", "rep"}, "iris.tsv"},
    };
    for (const reported_cores::job& j : jobs) {
        SCOPED_TRACE(j.args[1] + " " + j.args[3] + " " + j.args[j.args.size() - 3]);
        std::string log, report;
        for (const int cores : {1, 2, 64}) {
            SCOPED_TRACE(cores);
            const result r = reported_cores::run(box, cores, j);
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
            const std::string rep = binary_run::slurp(box.work() / "rep.txt");
            if (cores == 1) {
                log = r.out;
                report = rep;
                ASSERT_EQ(binary_run::last_line(log).rfind("asw = ", 0), 0u);
                continue;
            }
            EXPECT_EQ(r.out, log);
            EXPECT_EQ(rep, report);
        }
    }
}

}  // namespace
