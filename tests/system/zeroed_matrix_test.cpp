// The object's matrices: one zeroed block each, rows pointing into it, and
// the run's end when a block cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <vector>

#include "capture.h"
#include "emulator.h"
#include "zeroed_matrix.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TULVAR_SANITIZED 1
#endif

TEST(ZeroedMatrix, RowsIntoOneBlockThatReadsZero) {
    const size_t rows = 300, cols = 700;  // above the size that comes fresh from the kernel
    double** m = zeroed_matrix(rows, cols, 300);
    for (size_t i = 0; i < rows; ++i) {
        EXPECT_EQ(m[i], m[0] + i * cols);
        for (size_t j = 0; j < cols; ++j) ASSERT_EQ(m[i][j], 0.0) << i << ", " << j;
    }
    m[rows - 1][cols - 1] = 5.0;
    release_matrix(m, rows);

    // No rows, or rows without values: nothing to read, released cleanly.
    release_matrix(zeroed_matrix(0, 5, 0), 0);
    double** empty_rows = zeroed_matrix(4, 0, 4);
    release_matrix(empty_rows, 4);
    release_matrix(nullptr, 3);
}

TEST(ZeroedMatrix, ABlockThatCannotBeHadEndsTheRun) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the blocks");
#ifdef TULVAR_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators end the process themselves";
#else
    struct refusal {
        const char* name;
        size_t rows, cols;
        rlim_t address_space;  // 0: none
    };
    const std::vector<refusal> cases = {
        {"beyond any memory", size_t{1} << 40, size_t{1} << 40, 0},
        {"beyond the address space", 20000, 20000, rlim_t{256} << 20},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const child_result res = run_in_child([&c] {
            if (c.address_space != 0) {
                rlimit lim{c.address_space, c.address_space};
                setrlimit(RLIMIT_AS, &lim);
            }
            zeroed_matrix(c.rows, c.cols, 77);
        });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, "not enough memory for 77 rows.\n");
    }
#endif
}

}  // namespace
