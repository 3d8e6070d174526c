// The data dump and the zero fillers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "expdata.h"
#include "probe.h"
#include "temp_dir.h"

namespace {

using table = std::vector<std::vector<double>>;

table data_of(const kmeans_probe& km) {
    table t(static_cast<size_t>(km.nrow));
    for (int r = 0; r < km.nrow; ++r) t[static_cast<size_t>(r)].assign(km.data[r], km.data[r] + km.ncol);
    return t;
}

// The fillers' draws from seed 123456 by state = state * 214013 + 2531011
// (mod 2^32), each (state >> 16) & 0x7fff:
//   123456 * 214013 + 2531011 = 26423719939 = 6 * 2^32 + 653916163;
//     653916163 >> 16 = 9977 (65536 * 9977 = 653852672), below 32768: 9977.
//   653916163 * 214013 + 2531011 = 139946562323130 = 32583 * 2^32 + 3642917562;
//     3642917562 >> 16 = 55586, and 55586 & 0x7fff = 55586 - 32768 = 22818.
// The later ones by the same steps.
const std::vector<double> draws = {9977, 22818, 10150, 16017, 7706, 20368, 21548, 8141, 828};
double u(size_t i) { return draws[i] / 32768.0; }  // i-th draw, from 0

TEST(FillingZero, RowsInRowMajorOrder) {
    kmeans_probe km(5, 4, 1);
    const table in = {
        {2, 4, 0, 0},   // width 2 * (4 - 2) / 2 = 2, not above 2: no message
        {-3, 1, 2, 5},  // no zero; width 0 above -3: message
        {-1, 5, 0, 5},  // 5 after -1 restarts both extremes: width 0, zero -> 5
        {0, 0, 0, 0},   // no band: left as it is, its four draws still taken
        {1, 0, 3, 0},   // width 2 * 2 / 2 = 2 above 1: message
    };
    km.set_data(in);
    cout_capture out;
    km.filling_zero();

    const table expected = {
        {2, 4, 2.0 - u(0) * 2.0, 2.0 - u(1) * 2.0},
        {-3, 1, 2, 5},
        {-1, 5, 5, 5},
        {0, 0, 0, 0},
        {1, 1.0 - u(7) * 2.0, 3, 1.0 - u(8) * 2.0},
    };
    EXPECT_EQ(data_of(km), expected);
    EXPECT_EQ(out.text(), "random_range > min_jindex\nrandom_range > min_jindex\n");

    // Every call starts the draws afresh.
    km.set_data(in);
    km.filling_zero();
    EXPECT_EQ(data_of(km), expected);
}

TEST(FillingZero2, ColumnsInColumnMajorOrder) {
    struct column_case {
        const char* name;
        table in;
        table expected;
    };
    const std::vector<column_case> cases = {
        // Column 1, 5, 0: width 1 * 4 / 2 = 2, capped to 1. Column of zeros:
        // width 1, capped to -1, so each cell is -1 + u.
        {"cap and zero column",
         {{1, 0}, {5, 0}, {0, 0}},
         {{1, -1.0 + u(1)}, {5, -1.0 + u(2)}, {1.0 - u(0), -1.0 + u(3)}}},
        // Column 0, 0, 0, 3: width 3 * 0 / 1 = 0, every zero becomes 3, taking
        // three draws. Column -1, 5, 0, 2: 5 restarts the extremes, then 2 is
        // the minimum; width 1 * 3 / 3 = 1, not above 2.
        {"zero width and restart",
         {{0, -1}, {0, 5}, {0, 0}, {3, 2}},
         {{3, -1}, {3, 5}, {3, 2.0 - u(3)}, {3, 2}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        kmeans_probe km(static_cast<int>(tc.in.size()), 2, 1);
        km.set_data(tc.in);
        cout_capture out;
        km.filling_zero2();
        EXPECT_EQ(data_of(km), tc.expected);
        EXPECT_EQ(out.text(), "");
    }
}

TEST(PrintData, WritesTheTableLayout) {
    kmeans_probe km(2, 3, 1);
    km.clabel[0] = "a";
    km.clabel[1] = "b";
    km.clabel[2] = "c";
    km.rlabel[0] = "r1";
    km.rlabel[1] = "r2";
    km.set_data({{0.5, 1e-05, 1234567.0}, {-2.0, 0.0, 1.0 / 3.0}});
    cout_capture out;
    km.print_data();
    EXPECT_EQ(out.text(), "# LABLE-ID\ta\tb\tc\nr1\t0.5\t1e-05\t1.23457e+06\nr2\t-2\t0\t0.333333\n");
}

TEST(PrintData, NoRowsWritesTheHeaderOnly) {
    kmeans_probe km(0, 2, 1);
    km.clabel[0] = "x";
    km.clabel[1] = "y";
    cout_capture out;
    km.print_data();
    EXPECT_EQ(out.text(), "# LABLE-ID\tx\ty\n");
}

TEST(PrintData, ReadsBackThroughTheTableReader) {
    const std::vector<std::string> rows = {"gene_1", "b-2", "row three"};
    const std::vector<std::string> cols = {"c1", "c 2", "x"};
    const table values = {
        {1.23456789, -0.000123456789, 0.0},
        {1234567.89, 1e-300, -2.5},
        {3.0, 42.0, 1e20},
    };
    kmeans_probe km(3, 3, 1);
    for (int i = 0; i < 3; ++i) {
        km.rlabel[i] = rows[static_cast<size_t>(i)];
        km.clabel[i] = cols[static_cast<size_t>(i)];
    }
    km.set_data(values);
    std::string dump;
    {
        cout_capture out;
        km.print_data();
        dump = out.text();
    }
    const temp_dir scratch("tulvar_dump");
    const std::string path = (scratch / "dump.tsv").string();
    write_file(path, dump);
    expdata table_in;
    table_in.read_data(path);

    EXPECT_EQ(table_in.nrow, 3);
    EXPECT_EQ(table_in.ncol, 3);
    EXPECT_EQ(table_in.rname, rows);
    EXPECT_EQ(table_in.cname, cols);
    ASSERT_EQ(table_in.dmatrix.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(table_in.dmatrix[r].size(), 3u);
        for (size_t c = 0; c < 3; ++c) {
            // Six significant digits, as the C library's %g renders them.
            char six[64];
            std::snprintf(six, sizeof six, "%g", values[r][c]);
            EXPECT_EQ(table_in.dmatrix[r][c], std::strtod(six, nullptr)) << six;
        }
    }
}

}  // namespace
