/*
 * Tests the reader of tab-separated tables. In these tests, a line whose first field starts with
 * '#' and has at least two fields becomes the column header, other lines of at least two fields
 * become rows, and a later header drops the rows above it. check_table and read_data end the
 * process on bad input, so those cases run in a child process and compare the exit code and
 * output. subsample draws rows in a fixed shuffled order, and fill_data and fill_subdata hand the
 * table over and leave the reader empty. expdata_probe rebuilds a table field by field, so the
 * in-place line cutting can be checked against it bit for bit.
 */
#include "expdata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "table_reference.h"

namespace fs = std::filesystem;

// Helpers that run the reader's trimming and splitting on a throwaway expdata, and a one-line
// reader that builds a table without read_data.
struct expdata_probe {
    // s is taken by value, so trim_string changes the copy, and that copy is returned.
    static std::string trim(std::string s) {
        expdata t;
        t.trim_string(s);
        return s;
    }
    static string_st split(std::string s, const std::string& delimit) {
        expdata t;
        return t.str_split(s, delimit);
    }
    // The straightforward reading of one line: cut into field strings, then
    // stored as a header or a data line.
    static void read_line(expdata& t, std::string line) {
        t.trim_string(line);
        if (line.empty()) return;
        string_st fields = t.str_split(line, "\t");
        // Lines with a single field are skipped: "x", "x\t" (whose trailing empty field is
        // dropped) and "\t" (which splits to one empty field).
        if (fields.size() < 2) return;
        // On an empty first field this reads the string's terminating '\0', so such a line is data
        // with an empty name.
        if (fields[0][0] == '#')
            t.save_cname(fields);
        else
            reference_save_data(t, fields);
    }
};

namespace {

// A private scratch directory per test process, removed at the end.
class scratch_dir {
public:
    scratch_dir() {
        std::string tmpl = (fs::temp_directory_path() / "expdata_test.XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and creates the directory, so each test process
        // gets its own.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~scratch_dir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(path_, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        // Binary mode writes \r\n and other bytes unchanged; the temporary stream is closed at the
        // end of this statement, so the file is complete before it is read.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

using rows_t = std::vector<std::vector<double>>;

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
        expdata t;
        t.read_data(path);
        EXPECT_EQ(t.ncol, tc.ncol);
        EXPECT_EQ(t.cname, tc.cname);
        EXPECT_EQ(t.nrow, static_cast<int>(tc.rname.size()));
        EXPECT_EQ(t.rname, tc.rname);
        EXPECT_EQ(t.dmatrix, tc.values);
        EXPECT_EQ(t.row_line, tc.lines);
    }
}

// Everything from the first carriage return onward goes, not only a trailing one.
TEST(ExpdataHelpers, TrimDropsFromFirstCarriageReturn) {
    EXPECT_EQ(expdata_probe::trim("a\tb"), "a\tb");
    EXPECT_EQ(expdata_probe::trim("a\tb\r"), "a\tb");
    EXPECT_EQ(expdata_probe::trim("a\rb\rc"), "a");
    EXPECT_EQ(expdata_probe::trim("\rabc"), "");
}

// An empty input or an empty delimiter gives no fields. A trailing delimiter adds no empty field,
// yet "a\t\t" keeps one empty field.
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
    // Matches are found at 0 and 2, giving two empty fields before the rest, "ab".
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
        child_result res = run_in_child([&] {
            expdata t;
            t.read_data(path);
            t.check_table(path);
        });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, fc.message_head + " (" + path + ")\n");
    }
}

// Rows with more values than the header are accepted without any message.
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
        child_result res = run_in_child([&] {
            expdata t;
            t.read_data(c.path);
        });
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.output, c.expected);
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

// The expected draw: object numbers 0..n-1 shuffled by minstd_rand0 seeded with 12345. Each
// subsample should match a prefix of it.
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
    // A draw equal to file order would make the order checks pass trivially.
    ASSERT_NE(full, file_order);

    t.subsample(7);
    EXPECT_EQ(t.sub_nrow, 7);
    EXPECT_EQ(t.sub_index, std::vector<int>(full.begin(), full.begin() + 7));
    std::vector<int> first = t.sub_index;
    // Drawing again gives the same rows, so the draw restarts from the seed each time.
    t.subsample(7);
    EXPECT_EQ(t.sub_index, first);

    t.subsample(20);
    EXPECT_EQ(t.sub_index, full);
    // A request above nrow is cut to 20 rows. At 0 or below the index is empty, yet sub_nrow keeps
    // the value as given.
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

TEST(ExpdataFill, AllRowsInFileOrder) {
    scratch_dir dir;
    expdata t;
    // Row b carries a third value, 99, but only the two slots per row given here are checked.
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

TEST(ExpdataFill, SubsampleInDrawnOrder) {
    scratch_dir dir;
    expdata t = numbered_table(dir, 12);
    t.subsample(5);
    const std::vector<int> drawn = independent_draw(12);
    std::vector<std::string> rlab(5), clab(2);
    std::vector<std::vector<double>> rows(5, std::vector<double>(2, -1));
    std::vector<double*> sdata;
    for (auto& r : rows) sdata.push_back(r.data());
    t.fill_subdata(rlab.data(), clab.data(), sdata.data());
    EXPECT_EQ(clab, (std::vector<std::string>{"a", "b"}));
    for (int r = 0; r < 5; ++r) {
        // Output row r is the r-th drawn row, named "r" plus its number, with values (row, 10
        // row).
        int row = drawn[static_cast<size_t>(r)];
        EXPECT_EQ(rlab[static_cast<size_t>(r)], "r" + std::to_string(row));
        EXPECT_EQ(rows[static_cast<size_t>(r)], (std::vector<double>{double(row), 10.0 * row}));
    }
    EXPECT_TRUE(t.dmatrix.empty());
    EXPECT_TRUE(t.rname.empty());
}

}  // namespace

// Data lines are cut in place rather than into a string per field: the same
// names, the same number of values and the same bits of every value as the
// straightforward reading, on every form that atof takes or refuses.
TEST(ExpdataRead, LinesCutInPlaceReadAsFieldByField) {
    // Forms at the edges of atof: hex floats, inf and nan spellings, values beyond the double
    // range and below the smallest normal, embedded NUL bytes, a carriage return mid-line, and
    // control and high bytes.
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
    expdata read;
    read.read_data(dir.write("t.tsv", file));

    expdata want;
    // The reference gets the same header line first, so both tables use the same ncol.
    expdata_probe::read_line(want, "#id\ta\tb");
    for (const std::string& l : lines) expdata_probe::read_line(want, l);

    EXPECT_EQ(read.cname, want.cname);
    // Names must match exactly before values are indexed row by row.
    ASSERT_EQ(read.rname, want.rname);
    ASSERT_EQ(read.dmatrix.size(), want.dmatrix.size());
    for (size_t r = 0; r < want.dmatrix.size(); ++r) {
        ASSERT_EQ(read.dmatrix[r].size(), want.dmatrix[r].size()) << "row " << r;
        for (size_t c = 0; c < want.dmatrix[r].size(); ++c)
            EXPECT_EQ(std::bit_cast<uint64_t>(read.dmatrix[r][c]), std::bit_cast<uint64_t>(want.dmatrix[r][c]))
                << "row " << r << ", value " << c;
    }
}
