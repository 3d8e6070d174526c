// A job whose buffers cannot fit within the process's memory limits ends at
// once with its message, before anything is allocated or printed; a job that
// fits runs as usual under the same limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "binary_run.h"

namespace {

using binary_run::result;

// rows x 2 values, every row distinct.
std::string table_of(int rows) {
    std::string t = "#n\ta\tb\n";
    for (int r = 0; r < rows; ++r) t += "r" + std::to_string(r) + "\t" + std::to_string(r % 97) + "\t" +
                                        std::to_string(r / 97) + "\n";
    return t;
}

TEST(MemoryLimit, AJobBeyondTheLimitIsRefusedAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map more address space than these limits allow";
#else
    binary_run::scratch box;
    box.write("big.tsv", table_of(50000));  // a matrix of 20 GB
    box.write("small.tsv", table_of(300));
    binary_run::limits lim;
    lim.timeout_s = 60;  // refused at once; filling the buffers would take minutes
    // 16 GiB of address space, and of data.
    for (const std::string limit : {"--as=17179869184", "--data=17179869184"}) {
        SCOPED_TRACE(limit);
        const result big = box.run_command({"/usr/bin/prlimit", limit, TULVAR_BIN, "-i", "big.tsv", "-k", "3", "-o",
                                            "rep"},
                                           lim);
        EXPECT_FALSE(big.timed_out);
        EXPECT_EQ(big.exit_code, 1);
        EXPECT_EQ(big.out, "not enough memory for 50000 rows.\n");
        EXPECT_EQ(big.err, "");

        const result small = box.run_command({"/usr/bin/prlimit", limit, TULVAR_BIN, "-i", "small.tsv", "-k", "3",
                                              "-o", "rep"},
                                             lim);
        EXPECT_EQ(small.exit_code, 0);
        EXPECT_EQ(binary_run::last_line(small.out).rfind("asw = ", 0), 0u);
    }
    EXPECT_EQ(box.entries(), (std::set<std::string>{"big.tsv", "small.tsv", "rep.txt"}));
#endif
}

}  // namespace
