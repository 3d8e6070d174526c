#include "expdata.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "emulator.h"
#include "field_number.h"
#include "table_reference.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

struct expdata_probe {
    static std::string trim(std::string s) {
        expdata t;
        t.trim_string(s);
        return s;
    }
    static string_st split(std::string s, const std::string& delimit) {
        return expdata::str_split(s, delimit);
    }
};

namespace {

// A private scratch directory per test, removed at the end, and the paths of
// the tables written into it.
class scratch_dir {
public:
    std::string write(const std::string& name, const std::string& bytes) const {
        write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    std::string path() const { return dir_.path().string(); }

private:
    temp_dir dir_{"expdata_test"};
};

using rows_t = std::vector<std::vector<double>>;

// The readings of a file: the reference reader, read_data with the machine's
// plan (one part on the calling thread for a small file), and with parts and
// rounds so small that their ends fall on every place of a small table.
struct reader_case {
    const char* what;
    std::function<void(expdata&, const std::string&)> read;
};

std::vector<reader_case> readers() {
    auto plan = [](read_plan p) { return [p](expdata& t, const std::string& path) { t.read_data(path, p); }; };
    return {
        {"reference", [](expdata& t, const std::string& path) { reference_read_lines(t, path); }},
        {"machine plan", [](expdata& t, const std::string& path) { t.read_data(path); }},
        {"rounds of 1 byte", plan({4, 0, 1})},
        {"rounds of 7 bytes in 3 parts", plan({3, 1, 7})},
        {"one round in 4 parts", plan({4, 1, 1 << 20})},
    };
}

// The rows as read, in plain vectors.
rows_t plain_rows(const std::vector<table_row>& rows) {
    rows_t plain;
    for (const table_row& row : rows) plain.emplace_back(row.begin(), row.end());
    return plain;
}

template <typename RowsA, typename RowsB>
bool same_bits(const RowsA& a, const RowsB& b) {
    if (a.size() != b.size()) return false;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (size_t c = 0; c < a[r].size(); ++c)
            if (std::bit_cast<uint64_t>(a[r][c]) != std::bit_cast<uint64_t>(b[r][c])) return false;
    }
    return true;
}

struct table_case {
    const char* what;
    std::string bytes;
    int ncol;  // 0: no header line was read
    std::vector<std::string> cname;
    std::vector<std::string> rname;
    rows_t values;
    std::vector<size_t> lines;  // 1-based file line of each row
};

std::vector<table_case> table_cases() {
    return {
        {"last line without a line feed", "#id\ta\tb\nr1\t1\t2\nr2\t3\t4", 2, {"a", "b"}, {"r1", "r2"},
         {{1, 2}, {3, 4}}, {2, 3}},
        {"final line feed adds no row", "#id\ta\nr1\t1\n", 1, {"a"}, {"r1"}, {{1}}, {2}},
        {"CRLF reads like LF", "#id\ta\tb\r\nr1\t1\t2\r\nr2\t3\t4\r\n", 2, {"a", "b"}, {"r1", "r2"},
         {{1, 2}, {3, 4}}, {2, 3}},
        {"carriage return mid-line drops the rest", "#id\ta\tb\nr1\t1\r\t2\nr2\r\t5\t6\nr3\t7\t8\n", 2,
         {"a", "b"}, {"r1", "r3"}, {{1}, {7, 8}}, {2, 4}},
        {"the first of several carriage returns ends the line", "#id\ta\nr1\t1\r\t2\r\t3\n\rr9\t1\nr2\t2\r\r\n", 1,
         {"a"}, {"r1", "r2"}, {{1}, {2}}, {2, 4}},
        {"trailing tabs", "#id\ta\nr1\t\nr2\t\t\nr3\t1\t\n", 1, {"a"}, {"r2", "r3"}, {{0}, {1}}, {3, 4}},
        {"empty fields and empty row name", "#id\ta\tb\tc\nr1\t\t2\t\n\t1\t2\t3\n", 3, {"a", "b", "c"},
         {"r1", ""}, {{0, 2}, {1, 2, 3}}, {2, 3}},
        {"header without # is a data row", "\tx\t3.5\n#id\ta\nr1\t1\n\tx\t3.5\n", 1, {"a"}, {"r1", ""},
         {{1}, {0, 3.5}}, {3, 4}},
        {"# lines with one field are skipped", "#id\ta\nr1\t1\n#lone\n#lone\t\nr2\t2\n", 1, {"a"},
         {"r1", "r2"}, {{1}, {2}}, {2, 5}},
        {"second header discards rows above", "#id\ta\nr1\t1\nr2\t2\n#id\tb\tc\nr3\t3\t4\n", 2, {"b", "c"},
         {"r3"}, {{3, 4}}, {5}},
        {"empty lines are skipped", "\n\n#id\ta\n\nr1\t1\n\n", 1, {"a"}, {"r1"}, {{1}}, {5}},
        {"byte-order mark turns the header into a row", "\xEF\xBB\xBF#id\ta\tb\nr1\t1\t2\n", 0, {},
         {"\xEF\xBB\xBF#id", "r1"}, {{0, 0}, {1, 2}}, {1, 2}},
        {"blanks belong to names", "# \t a \tb\n r1 \t1\t2\n", 2, {" a ", "b"}, {" r1 "}, {{1, 2}}, {2}},
        {"atof forms", "#id\ta\tb\tc\td\te\tf\tg\th\nr1\t  2.5\t1.5abc\t1,5\t-3e2\t+.5\tabc\t1e-3\t-0\n", 8,
         {"a", "b", "c", "d", "e", "f", "g", "h"}, {"r1"}, {{2.5, 1.5, 1, -300, 0.5, 0, 0.001, 0}}, {2}},
        {"longer and shorter rows are kept as read", "#id\ta\tb\nr1\t1\t2\t3\nr2\t4\n", 2, {"a", "b"},
         {"r1", "r2"}, {{1, 2, 3}, {4}}, {2, 3}},
        {"duplicate names stay", "#id\ta\tb\nr\t1\t2\nr\t3\t4\n", 2, {"a", "b"}, {"r", "r"},
         {{1, 2}, {3, 4}}, {2, 3}},
        {"only a header line", "#id\ta\tb\n", 2, {"a", "b"}, {}, {}, {}},
        {"empty file", "", 0, {}, {}, {}, {}},
    };
}

TEST(ExpdataRead, TableOfFixtures) {
    scratch_dir dir;
    int n = 0;
    for (const table_case& tc : table_cases()) {
        SCOPED_TRACE(tc.what);
        std::string path = dir.write("t" + std::to_string(n++) + ".tsv", tc.bytes);
        for (const reader_case& rc : readers()) {
            SCOPED_TRACE(rc.what);
            expdata t;
            rc.read(t, path);
            EXPECT_EQ(t.ncol, tc.ncol);
            EXPECT_EQ(t.cname, tc.cname);
            EXPECT_EQ(t.nrow, static_cast<int>(tc.rname.size()));
            EXPECT_EQ(t.rname, tc.rname);
            EXPECT_EQ(plain_rows(t.dmatrix), tc.values);
            EXPECT_EQ(t.row_line, tc.lines);
        }
    }
}

TEST(ExpdataHelpers, TrimDropsFromFirstCarriageReturn) {
    EXPECT_EQ(expdata_probe::trim("a\tb"), "a\tb");
    EXPECT_EQ(expdata_probe::trim("a\tb\r"), "a\tb");
    EXPECT_EQ(expdata_probe::trim("a\rb\rc"), "a");
    EXPECT_EQ(expdata_probe::trim("\rabc"), "");
}

TEST(ExpdataHelpers, SplitRules) {
    using v = string_st;
    EXPECT_EQ(expdata_probe::split("", "\t"), v{});
    EXPECT_EQ(expdata_probe::split("abc", ""), v{});
    EXPECT_EQ(expdata_probe::split("abc", "\t"), v{"abc"});
    EXPECT_EQ(expdata_probe::split("a\t\tb", "\t"), (v{"a", "", "b"}));
    EXPECT_EQ(expdata_probe::split("\ta", "\t"), (v{"", "a"}));
    EXPECT_EQ(expdata_probe::split("a\t", "\t"), v{"a"});
    EXPECT_EQ(expdata_probe::split("a\t\t", "\t"), (v{"a", ""}));
    EXPECT_EQ(expdata_probe::split("\t", "\t"), v{""});
    // A delimiter of several characters, found left to right without overlap.
    EXPECT_EQ(expdata_probe::split("x::y::", "::"), (v{"x", "y"}));
    EXPECT_EQ(expdata_probe::split("aaaaab", "aa"), (v{"", "", "ab"}));
}

struct failure_case {
    const char* what;
    std::string bytes;
    std::string message_head;  // the message before " (" + path + ")"
};

TEST(ExpdataCheck, TableShapeErrors) {
    scratch_dir dir;
    const std::vector<failure_case> cases = {
        {"no header line", "r1\t1\t2\n", "no header line in"},
        {"empty file", "", "no header line in"},
        {"header only", "#id\ta\n\n", "no rows in"},
        {"header discards all rows", "#id\ta\nr1\t1\n#id\tb\n", "no rows in"},
        {"short row, line counted in the file", "#id\ta\tb\n\nr1\t1\t2\nr2\t1\t2\nskip\nr3\t5\n",
         "too few values on line 6 of"},
        {"first short row is named", "#id\ta\tb\nr1\t1\nr2\t\n", "too few values on line 2 of"},
        {"short row above a second header is discarded", "#id\ta\nr0\t\t\n#id\ta\tb\nr1\t1\t2\nr2\t1\n",
         "too few values on line 5 of"},
    };
    int n = 0;
    for (const failure_case& fc : cases) {
        SCOPED_TRACE(fc.what);
        std::string path = dir.write("f" + std::to_string(n++) + ".tsv", fc.bytes);
        for (const reader_case& rc : readers()) {
            SCOPED_TRACE(rc.what);
            child_result res = run_in_child([&] {
                expdata t;
                rc.read(t, path);
                t.check_table(path);
            });
            EXPECT_EQ(res.exit_code, 1);
            EXPECT_EQ(res.output, fc.message_head + " (" + path + ")\n");
        }
    }
}

TEST(ExpdataCheck, AcceptsRowsWithEnoughOrMoreValues) {
    scratch_dir dir;
    std::string path = dir.write("ok.tsv", "#id\ta\tb\nr1\t1\t2\nr2\t1\t2\t3\n");
    child_result res = run_in_child([&] {
        expdata t;
        t.read_data(path);
        t.check_table(path);
    });
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.output, "");
}

TEST(ExpdataRead, FileErrors) {
    scratch_dir dir;
    const std::string missing = dir.path() + "/missing.tsv";
    struct {
        std::string path, expected;
    } cases[] = {
        {missing, "cannot open file (" + missing + ")\n"},
        {"", "cannot open file ()\n"},
        // A directory opens but cannot be read; it must not pass for an empty table.
        {dir.path(), "cannot read file (" + dir.path() + ")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const reader_case& rc : readers()) {
            SCOPED_TRACE(rc.what);
            child_result res = run_in_child([&] {
                expdata t;
                rc.read(t, c.path);
            });
            EXPECT_EQ(res.exit_code, 1);
            EXPECT_EQ(res.output, c.expected);
        }
    }
}

// A table of n rows named r0 .. r(n-1) with values (r, 10 r).
expdata numbered_table(const scratch_dir& dir, int n) {
    std::string text = "#id\ta\tb\n";
    for (int r = 0; r < n; ++r)
        text += "r" + std::to_string(r) + "\t" + std::to_string(r) + "\t" + std::to_string(10 * r) + "\n";
    expdata t;
    t.read_data(dir.write("n" + std::to_string(n) + ".tsv", text));
    return t;
}

std::vector<int> independent_draw(int n) {
    std::vector<int> pool(static_cast<size_t>(n));
    std::iota(pool.begin(), pool.end(), 0);
    std::minstd_rand0 engine(12345);
    std::shuffle(pool.begin(), pool.end(), engine);
    return pool;
}

TEST(ExpdataSubsample, DrawOrderAndRepeatability) {
    scratch_dir dir;
    expdata t = numbered_table(dir, 20);
    ASSERT_EQ(t.nrow, 20);
    const std::vector<int> full = independent_draw(20);
    std::vector<int> file_order(20);
    std::iota(file_order.begin(), file_order.end(), 0);
    ASSERT_NE(full, file_order);

    t.subsample(7);
    EXPECT_EQ(t.sub_nrow, 7);
    EXPECT_EQ(t.sub_index, std::vector<int>(full.begin(), full.begin() + 7));
    std::vector<int> first = t.sub_index;
    t.subsample(7);
    EXPECT_EQ(t.sub_index, first);

    t.subsample(20);
    EXPECT_EQ(t.sub_index, full);
    t.subsample(25);
    EXPECT_EQ(t.sub_nrow, 20);
    EXPECT_EQ(t.sub_index, full);

    t.subsample(0);
    EXPECT_EQ(t.sub_nrow, 0);
    EXPECT_TRUE(t.sub_index.empty());
    t.subsample(-2);
    EXPECT_EQ(t.sub_nrow, -2);
    EXPECT_TRUE(t.sub_index.empty());
}

// A tall table's draw fetches each swap's place ahead of the swap: on every
// size around the one from which the library draws one place at a time, and
// well past it, the sample is the library's shuffle of the whole table.
TEST(ExpdataSubsample, TallTablesDrawAsTheLibrarysShuffle) {
    scratch_dir dir;
    for (const int n : {46340, 46341, 46342, 250001}) {
        SCOPED_TRACE(n);
        expdata t = numbered_table(dir, n);
        ASSERT_EQ(t.nrow, n);
        t.subsample(n);
        EXPECT_EQ(t.sub_index, independent_draw(n));
        t.subsample(1000);
        const std::vector<int> full = independent_draw(n);
        EXPECT_EQ(t.sub_index, std::vector<int>(full.begin(), full.begin() + 1000));
    }
}

TEST(ExpdataFill, AllRowsInFileOrder) {
    scratch_dir dir;
    expdata t;
    t.read_data(dir.write("f.tsv", "#id\tx\ty\nb\t1\t2\t99\na\t3.5\t-4\n"));
    std::string rlab[2], clab[2];
    double row0[2] = {-1, -1}, row1[2] = {-1, -1};
    double* sdata[2] = {row0, row1};
    t.fill_data(rlab, clab, sdata);
    EXPECT_EQ(rlab[0], "b");
    EXPECT_EQ(rlab[1], "a");
    EXPECT_EQ(clab[0], "x");
    EXPECT_EQ(clab[1], "y");
    EXPECT_EQ(std::vector<double>(row0, row0 + 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(std::vector<double>(row1, row1 + 2), (std::vector<double>{3.5, -4}));
    // The object has taken the table: the reader keeps no second copy.
    EXPECT_TRUE(t.dmatrix.empty());
    EXPECT_TRUE(t.rname.empty());
    EXPECT_TRUE(t.cname.empty());
}

// A small sample, and samples and a whole table of enough rows to be copied
// by several helper workers.
TEST(ExpdataFill, SubsampleInDrawnOrder) {
    struct fill_case {
        int rows, sample;  // sample 0: the whole table by fill_data
    };
    for (const fill_case c : {fill_case{12, 5}, fill_case{3000, 2500}, fill_case{3000, 3000}, fill_case{3000, 0}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, sample " + std::to_string(c.sample));
        scratch_dir dir;
        expdata t = numbered_table(dir, c.rows);
        const int n = c.sample > 0 ? c.sample : c.rows;
        std::vector<int> drawn(static_cast<size_t>(c.rows));
        std::iota(drawn.begin(), drawn.end(), 0);
        if (c.sample > 0) {
            t.subsample(c.sample);
            drawn = independent_draw(c.rows);
        }
        std::vector<std::string> rlab(static_cast<size_t>(n)), clab(2);
        std::vector<std::vector<double>> rows(static_cast<size_t>(n), std::vector<double>(2, -1));
        std::vector<double*> sdata;
        for (auto& r : rows) sdata.push_back(r.data());
        if (c.sample > 0)
            t.fill_subdata(rlab.data(), clab.data(), sdata.data());
        else
            t.fill_data(rlab.data(), clab.data(), sdata.data());
        EXPECT_EQ(clab, (std::vector<std::string>{"a", "b"}));
        for (int r = 0; r < n; ++r) {
            int row = drawn[static_cast<size_t>(r)];
            ASSERT_EQ(rlab[static_cast<size_t>(r)], "r" + std::to_string(row));
            ASSERT_EQ(rows[static_cast<size_t>(r)], (std::vector<double>{double(row), 10.0 * row}));
        }
        EXPECT_TRUE(t.dmatrix.empty());
        EXPECT_TRUE(t.rname.empty());
    }
}

}  // namespace

// Data lines are cut in place rather than into a string per field: the same
// names, the same number of values and the same bits of every value as the
// reference reading, on every form that atof takes or refuses.
TEST(ExpdataRead, LinesCutInPlaceReadAsFieldByField) {
    const std::vector<std::string> lines = {
        "r\t1.5\t-2e3\t  7\t+.5\t1,5\t0x1p3\t0X1P-2\tinf\t-INF\tnan\t-nan\tNaN(123)\tinfinity\t1e\t1e+\t.\t-\t\t  "
        "\t 12abc\t1e400\t-1e-400\t4.9e-324\t\v3\t\f4\t1 2\t-0\t0.1000000000000000055511151231257827021181583404541015625",
        "name with spaces\t\t\t",
        std::string("a\0b\t1\0 2\t3\t\0", 12),
        "\t5",
        "\t\t",
        "\t",
        "x\t",
        "x",
        "after\t9\t8\r\t7",
        "\x01\t\x7f" "1\t\xff" "2",
    };
    std::string file = "#id\ta\tb\n";
    for (const std::string& l : lines) file += l + "\n";
    scratch_dir dir;
    const std::string path = dir.write("t.tsv", file);
    expdata read;
    read.read_data(path);

    expdata want;
    reference_read_lines(want, path);

    EXPECT_EQ(read.cname, want.cname);
    ASSERT_EQ(read.rname, want.rname);
    ASSERT_EQ(read.dmatrix.size(), want.dmatrix.size());
    for (size_t r = 0; r < want.dmatrix.size(); ++r) {
        ASSERT_EQ(read.dmatrix[r].size(), want.dmatrix[r].size()) << "row " << r;
        for (size_t c = 0; c < want.dmatrix[r].size(); ++c)
            EXPECT_EQ(std::bit_cast<uint64_t>(read.dmatrix[r][c]), std::bit_cast<uint64_t>(want.dmatrix[r][c]))
                << "row " << r << ", value " << c;
    }
}

namespace {

// Lines that put every rule of the table at a place where a part or a round
// may end: rows before the first header, CRLF and lone carriage returns, empty
// and one-field lines, a line much longer than the small rounds, NUL bytes,
// "#" lines that are no header, and every form of value.
std::string awkward_rows() {
    std::string long_line = "long";
    for (int c = 0; c < 40; ++c)
        long_line += "\t" + std::to_string(c * 37 % 1000) + "." + std::to_string(c % 10) + "e-" + std::to_string(c % 4);
    return std::string("r0\t1\t2\n") + "#id\ta\tb\tc\r\n" + "r1\t1.5\t-2e3\t0x1p3\r\n" + "\r\n" + "\n" + "\r" +
           "\nlone\nlone\t\n" + "r2\t  7\t+.5\t1,5\tinf\tnan\t1e400\t4.9e-324\r\tdropped\n" + long_line + "\n" +
           std::string("nul\0name\t1\0 2\t\0\t3\n", 18) + std::string("\0#nothead\t1\n", 12) + "#lone\n#lone\t\n" +
           "r3\t0\t-0\t00012.5000\t.5\t5.\t-\t\t\n" + "\t\t\n" + "r4\t12345678901234567890\t0.1000000000000000055511151231257827021181583404541015625\n";
}

// The table after a last line that has no line feed.
std::vector<std::pair<const char*, std::string>> awkward_tables() {
    return {
        {"rows", awkward_rows() + "s9\t9\t8\t7"},
        {"second header and short rows", awkward_rows() + "#id\tx\ty\ns1\t1\t2\r\ns2\t3\n\t\t\ns3\t9\t8"},
        {"header as the last line", awkward_rows() + "#id\tz\tw"},
        {"header with a CR as the last line", awkward_rows() + "#id\tz\tw\r"},
    };
}

}  // namespace

namespace {

void expect_same_table(const expdata& got, const expdata& want) {
    ASSERT_EQ(got.ncol, want.ncol);
    ASSERT_EQ(got.cname, want.cname);
    ASSERT_EQ(got.nrow, want.nrow);
    ASSERT_EQ(got.rname, want.rname);
    ASSERT_EQ(got.row_line, want.row_line);
    ASSERT_TRUE(same_bits(got.dmatrix, want.dmatrix));
}

}  // namespace

// The reading gives the reference reader's table, whatever the rounds and
// parts: every round length from 1 byte to the whole file puts a round's end on
// every byte (inside a CRLF, inside the long line, on an empty line, on either
// header, before the last line), and the parts cut each round again at line
// starts. One worker parses on the calling thread, so every length costs no
// thread; the workers themselves, cutting rounds into up to 20 parts, take a
// chosen set of lengths that still ends rounds on each kind of place.
TEST(ExpdataThreaded, EveryRoundAndPartGivesTheLineByLineTable) {
    scratch_dir dir;
    int n = 0;
    for (const auto& [what, bytes] : awkward_tables()) {
        SCOPED_TRACE(what);
        const std::string path = dir.write("a" + std::to_string(n++) + ".tsv", bytes);
        expdata want;
        reference_read_lines(want, path);
        ASSERT_GE(want.ncol, 2);
        std::vector<read_plan> plans;
        for (size_t batch = 1; batch <= bytes.size() + 1; ++batch)
            for (const size_t part : {size_t{0}, size_t{16}}) plans.push_back({1, part, batch});
        for (const size_t batch : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{13}, size_t{31},
                                   size_t{64}, size_t{150}, bytes.size() / 2, bytes.size() - 1, bytes.size() + 1})
            for (const read_plan shape : {read_plan{3, 0, 0}, read_plan{5, 16, 0}})
                plans.push_back({shape.workers, shape.part_bytes, batch});
        for (const read_plan& plan : plans) {
            SCOPED_TRACE(testing::Message() << "workers " << plan.workers << ", part " << plan.part_bytes
                                            << ", round " << plan.batch_bytes);
            expdata got;
            got.read_data(path, plan);
            expect_same_table(got, want);
            if (HasFatalFailure()) return;
        }
    }
}

// A table of many rows read in parts of a few lines each on every core, so
// that the join of many parts keeps the file order.
TEST(ExpdataThreaded, ManyPartsKeepFileOrder) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> digit(0, 9), cols(1, 6);
    std::string text = "#id\ta\tb\n";
    rows_t values;
    std::vector<std::string> names;
    std::vector<size_t> lines;
    for (int r = 0; r < 3000; ++r) {
        const std::string name = "g" + std::to_string(r);
        std::string line = name;
        std::vector<double> row;
        for (int c = cols(gen); c > 0; --c) {
            const int whole = digit(gen) * 10 + digit(gen), thousandths = digit(gen) * 100 + digit(gen) * 10 + digit(gen);
            line += "\t" + std::to_string(whole) + "." + std::to_string(1000 + thousandths).substr(1);
            // Independently: the value is whole + thousandths / 1000, correctly rounded.
            row.push_back(static_cast<double>(whole * 1000 + thousandths) / 1000.0);
        }
        text += line + (r % 3 == 0 ? "\r\n" : "\n");
        names.push_back(name);
        values.push_back(row);
        lines.push_back(static_cast<size_t>(r) + 2);
    }
    scratch_dir dir;
    const std::string path = dir.write("many.tsv", text);
    for (read_plan plan : {read_plan{8, 64, 4096}, read_plan{3, 1000, 1 << 20}, read_plan{64, 1, 100}}) {
        SCOPED_TRACE(plan.batch_bytes);
        expdata t;
        t.read_data(path, plan);
        EXPECT_EQ(t.rname, names);
        EXPECT_EQ(t.row_line, lines);
        EXPECT_TRUE(same_bits(t.dmatrix, values));
    }
}

namespace {

// The table read through a FIFO that a thread writes the bytes into.
void read_through_fifo(const scratch_dir& dir, const std::string& bytes, const read_plan& plan, expdata& got) {
    static int made = 0;
    const std::string fifo = dir.path() + "/fifo" + std::to_string(made++);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    got.read_data(fifo, plan);
    writer.join();
}

// A row of 40,000 values, some 200 KB: longer than every round but a file's.
std::string long_row() {
    std::string row = "wide";
    for (int c = 0; c < 40000; ++c) row += "\t" + std::to_string(c % 977) + ".5";
    return row;
}

// Rows of about 1.2 KiB, enough for a pipe's rounds to grow: CRLF on every
// third, a second header in a later round, a line of many rounds, and a last
// line without a line feed.
std::string long_rows_table() {
    std::string t = "r0\t1\n#id\ta\tb\n";
    for (int r = 0; r < 600; ++r) {
        if (r == 400) t += "#id\tx\ty\tz\r\n";
        if (r == 450) t += long_row() + "\n";
        t += "g" + std::to_string(r);
        for (int c = 0; c < 200; ++c) t += "\t" + std::to_string((r * 31 + c * 7) % 1000) + "." + std::to_string(c % 10);
        t += r % 3 == 0 ? "\r\n" : "\n";
    }
    return t + "last\t1\t2\t3";
}

}  // namespace

// A pipe gives the table of the reference reader and of the same bytes in a
// file: rounds that start at a byte and double up to the plan's round, parsed
// on several workers, and short rows in rounds that stay small.
TEST(ExpdataStream, AFifoReadsAsTheFile) {
    const std::string wide = long_row();
    const std::vector<std::pair<const char*, std::string>> tables = {
        {"awkward rows", awkward_tables()[1].second},
        {"lines longer than a round", "#id\ta\tb\n" + wide + "\nr1\t1\t2\n" + wide + "\r\n" + wide},
        {"long rows in growing rounds", long_rows_table()},
    };
    const std::vector<read_plan> plans = {
        {8, 1, 1 << 20},
        {3, 0, 1 << 16, 1},
        {5, 16, 4096, 7},
        {4, 1000, 1 << 18, 100},
    };
    scratch_dir dir;
    int n = 0;
    for (const auto& [what, bytes] : tables) {
        SCOPED_TRACE(what);
        const std::string file = dir.write("s" + std::to_string(n++) + ".tsv", bytes);
        expdata want;
        reference_read_lines(want, file);
        ASSERT_GE(want.nrow, 2);
        for (const read_plan& plan : plans) {
            SCOPED_TRACE(testing::Message() << "workers " << plan.workers << ", part " << plan.part_bytes << ", round "
                                            << plan.batch_bytes << ", first round " << plan.stream_bytes);
            expdata piped, from_file;
            read_through_fifo(dir, bytes, plan, piped);
            expect_same_table(piped, want);
            from_file.read_data(file, plan);
            expect_same_table(from_file, want);
            if (HasFatalFailure()) return;
        }
    }
}

// A tall table of short rows, some 5 MB: from a file and through a pipe, on
// one worker and on several, in rounds of many thousand rows joined on
// several workers, it reads as the reference reader reads it. A second header
// line halfway drops the rows before it, and a CRLF ends every seventh line.
TEST(ExpdataThreaded, TallTablesFromAFileAndAPipeReadAsTheReference) {
    std::string text = "#id\ta\tb\tc\n";
    for (int r = 0; r < 240000; ++r) {
        if (r == 120000) text += "#id\tx\ty\tz\n";
        text += "t" + std::to_string(r) + "\t" + std::to_string(r % 1000) + "." + std::to_string(r % 7) + "\t" +
                std::to_string(-(r % 89)) + "\t" + std::to_string(r / 1000) + "e-" + std::to_string(r % 3) +
                (r % 7 == 0 ? "\r\n" : "\n");
    }
    scratch_dir dir;
    const std::string path = dir.write("tall.tsv", text);
    expdata want;
    reference_read_lines(want, path);
    ASSERT_EQ(want.nrow, 120000);
    const std::vector<read_plan> plans = {
        {1, 1 << 20, 4 << 20},
        {8, 64 << 10, 2 << 20},
        {5, 16 << 10, 1 << 20, 4 << 10},
        machine_read_plan(),
    };
    for (const read_plan& plan : plans) {
        SCOPED_TRACE(testing::Message() << "workers " << plan.workers << ", round " << plan.batch_bytes);
        expdata from_file;
        from_file.read_data(path, plan);
        expect_same_table(from_file, want);
        expdata piped;
        read_through_fifo(dir, text, plan, piped);
        expect_same_table(piped, want);
    }
}

// A regular file that holds more than its size told, as one that grew since
// it was opened does, is read to its end: /proc's files tell a size of 0.
TEST(ExpdataRead, AFileLongerThanItsSizeIsReadOn) {
    const std::string path = "/proc/self/status";
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(st.st_size, 0);
    expdata want;
    reference_read_lines(want, path);
    ASSERT_GE(want.nrow, 10);
    for (const read_plan plan : {read_plan{1, 0, 64, 1}, read_plan{3, 16, 256}, machine_read_plan()}) {
        SCOPED_TRACE(plan.batch_bytes);
        expdata got;
        got.read_data(path, plan);
        // The values (the process's memory among them) change from one reading to the next.
        EXPECT_EQ(got.ncol, want.ncol);
        EXPECT_EQ(got.rname, want.rname);
        EXPECT_EQ(got.row_line, want.row_line);
        ASSERT_EQ(got.dmatrix.size(), want.dmatrix.size());
        for (size_t r = 0; r < got.dmatrix.size(); ++r) EXPECT_EQ(got.dmatrix[r].size(), want.dmatrix[r].size());
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// The process's mapped bytes now and at their peak, from /proc.
std::pair<long long, long long> mapped_now_and_peak() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0, now = 0, peak = 0;
    while (status >> key) {
        if (key == "VmSize:" && status >> kb) now = kb * 1024;
        if (key == "VmPeak:" && status >> kb) peak = kb * 1024;
    }
    return {now, peak};
}

}  // namespace

// A file is held at its size, however its length falls on the rounds: one of
// exactly a round has no second round's buffer for the read that finds its
// end, and an empty one none at all. Each file is read in a child (whose peak
// starts at what it maps), with every buffer of 64 KiB or more mapped on its
// own so that the peak counts it. The lines are skipped, holding no rows.
TEST(ExpdataRead, AFileReadToItsEndIsHeldAtItsSize) {
    SKIP_UNDER_EMULATOR("its /proc figures are the emulator's");
    constexpr size_t round = size_t{4} << 20;
    std::string exact = "#id\ta\nr\t1\n";
    while (exact.size() + 1000 <= round) exact += std::string(999, 'x') + "\n";
    exact += std::string(round - exact.size() - 1, 'y') + "\n";
    ASSERT_EQ(exact.size(), round);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"exactly a round", exact},
        {"a byte less", exact.substr(0, round - 1)},
        {"a byte more", exact + "\n"},
        {"empty", ""},
    };
    scratch_dir dir;
    int n = 0;
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const std::string path = dir.write("h" + std::to_string(n++) + ".tsv", bytes);
        const child_result res = run_in_child([&] {
            mallopt(M_MMAP_THRESHOLD, 64 << 10);
            const auto before = mapped_now_and_peak();
            {
                expdata t;
                t.read_data(path, read_plan{1, 1 << 20, round});
            }
            std::cout << mapped_now_and_peak().second - before.first << std::flush;
        });
        ASSERT_EQ(res.exit_code, 0);
        const long long grown = std::stoll(res.output);
        EXPECT_LE(grown, static_cast<long long>(bytes.size() + (512 << 10))) << "mapped " << grown << " bytes";
    }
}
#endif

// A file of exactly a round ends in that round: its short read asks for the
// byte past the end, so its rows are the last round's, given their room at
// once, rather than grown by doubling for a next round that brings none.
TEST(ExpdataRead, AFileOfExactlyARoundIsReadInThatRound) {
    constexpr size_t round = size_t{1} << 20;
    std::string text = "#id\ta\n";
    size_t rows = 0;
    while (text.size() + 64 <= round) {
        text += "r" + std::to_string(rows++) + "\t1.5\n";
    }
    // The last row's long name fills the round to its last byte.
    text += std::string(round - text.size() - 3, 'x') + "\t2\n";
    ++rows;
    ASSERT_EQ(text.size(), round);
    ASSERT_NE(rows & (rows - 1), 0u) << "a power of two would hide the doubling";
    scratch_dir dir;
    const std::string path = dir.write("exact.tsv", text);
    for (const size_t workers : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        expdata got;
        got.read_data(path, read_plan{workers, 1 << 16, round});
        ASSERT_EQ(got.rname.size(), rows);
        EXPECT_EQ(got.rname.capacity(), rows);
        EXPECT_EQ(got.dmatrix.capacity(), rows);
        EXPECT_EQ(got.row_line.capacity(), rows);
        EXPECT_EQ(got.dmatrix.back().size(), 1u);
    }
}

namespace {

void expect_atof_bits(const std::string& field) {
    const double want = std::atof(field.c_str());
    std::string buf = field + '!';  // the byte after the field must be writable
    const double got = field_value(buf.data(), buf.data() + field.size());
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << "field '" << field << "'";
}

}  // namespace

// Each value is atof's, bit for bit: on the plain decimal form, which is parsed
// without atof, at its bounds and at the rounding edges of doubles, and on
// every form that goes to atof.
TEST(ExpdataThreaded, ValuesAreThoseOfAtof) {
    const std::vector<std::string> forms = {
        // plain, and the edges of the plain form
        "0", "-0", "7", "12.345", "-0.001", "00012.5000", "1e5", "1E-5", "1e+05", "-2.5e-3", "0e999", "1e999",
        "1e-999", "123e0", "1234567890123456789", "9007199254740993", "9007199254740993.0", "0.1", "0.3",
        "1.7976931348623157e308", "1.797693134862315e308", "1.797693134862316e308", "2.225073858507201e-308",
        "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "4.9e-324", "5e-324", "2e-324", "1e-320", "1e308", "2e308", "-1e400", "1e-400", "9.999999999999999e22",
        "8.98846567431158e307", "1.5e-3", "123456789012345678.9", "1.000000000000000000",
        // the edges of the short form converted by one exact product or quotient
        "123456789012345", "-999999999999999", "1234567890123456", "1e22", "1e23", "1e-22", "1e-23",
        "999999999999999e22", "9.99999999999999e-8", "0.000000000000000000001", "0.0000000000000000000001",
        "12.3e21", "12.3e-21", "-0.0e5", "4.35", "0.1e1", "8.589973e9",
        // beyond the plain form's bounds: to atof
        "12345678901234567890", "0.1000000000000000055511151231257827021181583404541015625", "1e0999", "1e1000",
        "1e-0400", "1.e5",
        // other forms
        "", " ", "  2.5", "\t3", "\v3", "\f4", "\n5", "+1", "+.5", ".5", "5.", "-.5", "-", "+", ".", "e5", "1e", "1e+",
        "1e-", "1.5abc", "1,5", "1 2", "1.2.3", "1e5e5", "--1", "-+1", "0x1p3", "0X1P-2", "0x10", "-0x1.8p1", "0xg",
        "inf", "-INF", "infinity", "InFiNiTy", "nan", "-nan", "NaN(123)", "nan(", "infx", "abc", "1e5 ", "١",
        std::string("1\0" "5", 3), std::string("\0" "1", 2),
    };
    for (const std::string& f : forms) expect_atof_bits(f);

    // Random decimal texts of 1 to 24 digits with the point anywhere or nowhere,
    // signs, and exponents of 0 to 4 digits, written with either letter.
    std::mt19937_64 gen(20261215u);
    std::uniform_int_distribution<int> digit(0, 9), length(1, 24), coin(0, 3), exponent_digits(0, 4);
    for (int i = 0; i < 200000; ++i) {
        std::string f = coin(gen) == 0 ? "-" : "";
        const int n = length(gen);
        const int point = coin(gen) == 0 ? -1 : std::uniform_int_distribution<int>(0, n)(gen);
        for (int d = 0; d < n; ++d) {
            if (d == point) f += '.';
            f += static_cast<char>('0' + digit(gen));
        }
        if (point == n) f += '.';
        const int e = exponent_digits(gen);
        if (e > 0) {
            f += coin(gen) == 0 ? 'E' : 'e';
            const int sign = coin(gen);
            if (sign == 1) f += '-';
            if (sign == 2) f += '+';
            // Exponents near the ends of the range of doubles as well as small ones.
            const int magnitude = std::uniform_int_distribution<int>(0, e == 1 ? 9 : e == 2 ? 99 : e == 3 ? 340 : 9999)(gen);
            std::string digits = std::to_string(magnitude);
            f += std::string(digits.size() < static_cast<size_t>(e) ? static_cast<size_t>(e) - digits.size() : 0, '0') + digits;
        }
        expect_atof_bits(f);
        if (HasFailure()) break;
    }
}

// Each row is made once at its own width, whatever part it falls in: a table
// whose parts hold a wide row each keeps no more in the row pool than its
// rows' own bytes and the unused end of a chunk. A row grown by doubling
// leaves each outgrown block of 64 KiB or more dead in the pool, its chunk
// mapped, about twice the row's bytes beside it.
TEST(ExpdataRows, RowsOfOneRowPartsAreHeldAtTheirOwnSize) {
    // 200 rows of about 30,000 values (240,000 bytes each, from the pool),
    // every row of another width; one digit a value, so 60 KB of text a line.
    // The table is small enough to write and to know by hand: row r holds
    // (r + c) % 10 at column c, and 0 for an empty last field. Built a byte at
    // a time, it costs the sanitizers little.
    std::string text = "#id\ta\tb\n";
    std::vector<std::vector<double>> want_rows;
    size_t values = 0;
    for (int r = 0; r < 200; ++r) {
        text += "r" + std::to_string(r);
        const int width = 30000 + 7 * (r % 13) - 40 * (r % 3);
        std::vector<double>& row = want_rows.emplace_back();
        for (int c = 0; c < width; ++c) {
            text += '\t';
            text += static_cast<char>('0' + (r + c) % 10);
            row.push_back((r + c) % 10);
        }
        // A trailing tab adds no value, two of them an empty last one.
        text += r % 4 == 1 ? "\t\n" : r % 4 == 2 ? "\t\t\n" : "\n";
        if (r % 4 == 2) row.push_back(0.0);
        values += row.size();
    }
    scratch_dir dir;
    const std::string path = dir.write("wide.tsv", text);
    // The pool's chunks are of 32 MiB; the last one taken is partly used.
    const size_t chunk = size_t{32} << 20;
    // Rounds of 4 KiB read on to the end of each line, one line a round; the
    // rounds of 200,000 bytes, three lines or four, are cut into a part a line
    // for the workers.
    for (const read_plan plan : {read_plan{1, 0, 4096}, read_plan{4, 1, 200000}}) {
        SCOPED_TRACE(testing::Message() << "workers " << plan.workers << ", round " << plan.batch_bytes);
        const size_t before = pooled_bytes();
        {
            expdata got;
            got.read_data(path, plan);
            ASSERT_EQ(got.nrow, 200);
            EXPECT_EQ(got.rname.front(), "r0");
            EXPECT_EQ(got.rname.back(), "r199");
            EXPECT_TRUE(same_bits(got.dmatrix, want_rows));
            size_t own = 0;
            for (const table_row& row : got.dmatrix) {
                EXPECT_EQ(row.capacity(), row.size());
                own += row.capacity() * sizeof(double);
            }
            EXPECT_EQ(own, values * sizeof(double));
            EXPECT_LE(pooled_bytes() - before, own + chunk);
        }
        EXPECT_EQ(pooled_bytes(), before);
    }
}
