// Hostile input end to end: tables that are no tables, values that are no
// numbers or overflow when squared, cluster counts beyond the table, report
// paths that cannot be written, very long lines and very wide headers, and
// names made to look like paths or commands. Each run either ends normally or
// with exit code 1 and one known line; none crashes, hangs or leaves a stray
// file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "capture.h"
#include "emulator.h"
#include "generated_table.h"
#include "parallel_runs.h"

namespace {

// What a sanitizer's own runtime creates beside the program, if anything.
#if defined(__SANITIZE_THREAD__)
#define sanitizer_files "|/tmp/tsan\\.rodata\\.\\d+"
#else
#define sanitizer_files ""
#endif

namespace fs = std::filesystem;
using binary_run::last_line;
using binary_run::result;

// Six rows, three columns; the second row's first cell is left to the test.
std::string small_table(const std::string& cell = "4") {
    return "#n\ta\tb\tc\nr1\t1\t2\t3\nr2\t" + cell + "\t4\t1\nr3\t5\t7\t0\nr4\t2\t2\t2\nr5\t9\t1\t0\nr6\t0\t0\t4\n";
}

std::string shown(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

// Ended with exit code 1 and `line` as the last line of the log (or as all of
// it), nothing on standard error, and no file left in the working directory
// beyond those it held before.
void expect_message(const result& res, const std::string& line, bool whole_log, const binary_run::scratch& box,
                    const std::set<std::string>& before) {
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.exit_code, 1);
    if (whole_log)
        EXPECT_EQ(res.out, line + "\n");
    else
        EXPECT_EQ(last_line(res.out), line);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(box.entries(), before);
}

// A complete run: the log ends with the silhouette, and the report, the only
// new file, has one block per cluster.
void expect_normal(const result& res, int K, const binary_run::scratch& box, std::set<std::string> before) {
    EXPECT_FALSE(res.timed_out);
    EXPECT_EQ(res.exit_code, 0) << last_line(res.out);
    EXPECT_EQ(last_line(res.out).rfind("asw = ", 0), 0u) << last_line(res.out);
    before.insert("rep.txt");
    EXPECT_EQ(box.entries(), before);
    EXPECT_EQ(count_prefix(binary_run::slurp(box.work() / "rep.txt"), "//Cluster_"), K);
    fs::remove(box.work() / "rep.txt");
}

// Bytes from a fixed generator, none of them "#", NUL bytes among them.
std::string garbage(size_t n) {
    std::string s(n, '\0');
    unsigned long long state = 5;
    for (auto& ch : s) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        ch = static_cast<char>(state >> 56);
        if (ch == '#') ch = '+';
    }
    return s;
}

struct case_row {
    std::vector<std::string> args;
    std::string line;  // empty: a normal run
    bool whole_log;
    int K;
};

TEST(Hostile, InputsThatAreNoTable) {
    binary_run::scratch box;
    using namespace std::string_literals;
    box.write("empty.tsv", "");
    box.write("garbage.bin", garbage(64 << 10));
    // A NUL byte in front of "#" makes the line a row, not a header.
    box.write("nulhead.tsv", "\0#id\ta\tb\nr1\t1\t2\n"s);
    // Garbage above a header is dropped with the rows the header discards.
    box.write("late_header.tsv", garbage(4096) + "\n#id\ta\tb\nr1\t1\t2\nr2\t3\t4\nr3\t5\t6\n");
    const std::set<std::string> before = box.entries();
    const std::vector<case_row> cases = {
        {{"-i", "empty.tsv", "-k", "2"}, "no header line in (empty.tsv)", true, 0},
        {{"-i", ".", "-k", "2"}, "cannot read file (.)", true, 0},
        {{"-i", "/dev/null", "-k", "2"}, "no header line in (/dev/null)", true, 0},
        {{"-i", "garbage.bin", "-k", "2"}, "no header line in (garbage.bin)", true, 0},
        {{"-i", "nulhead.tsv", "-k", "1"}, "no header line in (nulhead.tsv)", true, 0},
        {{"-i", "late_header.tsv", "-k", "2", "-o", "rep"}, "", false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const result res = box.run(c.args);
        if (c.line.empty()) {
            expect_normal(res, c.K, box, before);
            EXPECT_EQ(count_prefix(res.out, "cluster: "), 3);
        } else {
            expect_message(res, c.line, c.whole_log, box, before);
        }
    }
}

// NUL bytes are ordinary bytes of a name; a number ends at one.
TEST(Hostile, NulBytesInNamesAndValues) {
    binary_run::scratch box;
    using namespace std::string_literals;
    box.write("t.tsv", "#id\ta\tb\nr\0x\t1\0009\t2\ns\t3\t4\nt\t5\t6\n"s);
    const result res = box.run({"-i", "t.tsv", "-k", "1", "-o", "rep"});
    ASSERT_EQ(res.exit_code, 0) << res.out;
    const std::string report = binary_run::slurp(box.work() / "rep.txt");
    // The row's values read 1 and 2: the 9 behind the NUL is not part of the number.
    const size_t row = report.find("\nr\0x\t"s);
    ASSERT_NE(row, std::string::npos);
    const std::string line = report.substr(row + 1, report.find('\n', row + 1) - row - 1);
    EXPECT_EQ(line.substr(line.size() - 4), "\t1\t2");
}

// Values that are no numbers, infinities and values whose squares overflow,
// under every distance type and seeding method. The projection of seeding
// method 0 refuses a table with such a value (under distance type 3 it sees
// ranks, which are finite); seeding method 1 under the Euclidean distance
// draws with shares of an infinite sum of squares, none of which counts, so
// it cannot choose its second medoid. Elsewhere the run ends normally or with
// one of the seeding steps' own messages.
TEST(Hostile, NonFiniteAndOverflowingValues) {
    const std::set<std::string> seeding_messages = {"error in add centers.", "No valid number in vec_max()!",
                                                    "x_n < 1"};
    struct value_case {
        std::string value;
        int d, m;
    };
    std::vector<value_case> cases;
    for (const std::string value : {"nan", "inf", "-inf", "1e308"})
        for (int d = 0; d <= 4; ++d)
            for (int m = 0; m <= 5; ++m)
                // A finite value that overflows matters where squares are summed.
                if (value != "1e308" || m <= 1) cases.push_back({value, d, m});
    // Each run in a directory of its own, the runs side by side.
    std::vector<std::unique_ptr<binary_run::scratch>> boxes(cases.size());
    std::vector<result> results(cases.size());
    const auto args = [](const value_case& c) {
        return std::vector<std::string>{"-i", "v.tsv", "-k", "2", "-d", std::to_string(c.d),
                                        "-m", std::to_string(c.m), "-o", "rep"};
    };
    for_each_in_parallel(cases.size(), [&](size_t i) {
        boxes[i] = std::make_unique<binary_run::scratch>();
        boxes[i]->write("v.tsv", small_table(cases[i].value));
        results[i] = boxes[i]->run(args(cases[i]));
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const value_case& c = cases[i];
        const binary_run::scratch& box = *boxes[i];
        const result& res = results[i];
        const std::set<std::string> before = {"v.tsv"};
        SCOPED_TRACE(c.value + ": " + shown(args(c)));
        if (c.m == 0 && c.d != 3) {
            expect_message(res, "principal component analysis failed.", false, box, before);
        } else if (c.m == 1 && c.d == 0 && c.value != "nan") {
            expect_message(res, "error in add centers.", false, box, before);
        } else if (res.exit_code == 0) {
            expect_normal(res, 2, box, before);
        } else {
            EXPECT_TRUE(seeding_messages.count(last_line(res.out))) << last_line(res.out);
            expect_message(res, last_line(res.out), false, box, before);
        }
    }
}

TEST(Hostile, ClusterCountsBeyondTheTable) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the program");
    binary_run::scratch box;
    box.write("t.tsv", small_table());
    const std::set<std::string> before = box.entries();
    // K far above the six rows: methods 0 and 2 run out of objects to choose;
    // the others choose some more than once.
    for (int m = 0; m <= 5; ++m) {
        SCOPED_TRACE(m);
        const result res = box.run({"-i", "t.tsv", "-k", "50", "-m", std::to_string(m), "-o", "rep"});
        if (m == 0 || m == 2)
            expect_message(res, "error in add centers.", false, box, before);
        else
            expect_normal(res, 50, box, before);
    }
    // Buffers of six rows by two billion clusters cannot be had: refused before
    // anything is allocated or printed.
    expect_message(box.run({"-i", "t.tsv", "-k", "2000000000", "-o", "rep"}), "not enough memory for 6 rows.", true,
                   box, before);
    // Buffers that would fit in the machine but not in the memory the run may
    // have: the allocation fails, and the run says so instead of crashing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    binary_run::limits lim;
    lim.address_space = rlim_t(512) << 20;
    expect_message(box.run({"-i", "t.tsv", "-k", "100000000", "-o", "rep"}, lim), "not enough memory for 6 rows.",
                   true, box, before);
#endif
    // A sample far larger than the table is the whole table.
    const result sampled = box.run({"-i", "t.tsv", "-k", "2", "-r", "2000000000", "-o", "rep"});
    EXPECT_EQ(count_prefix(sampled.out, "cluster: "), 6);
    expect_normal(sampled, 2, box, before);
}

// Entries of /dev that a report for `device` (or its temporary file) would be.
std::set<std::string> report_files_in_dev(const std::string& device) {
    const std::string stem = fs::path(device).filename().string() + ".txt";
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("/dev"))
        if (e.path().filename().string().rfind(stem, 0) == 0) names.insert(e.path().filename().string());
    return names;
}

TEST(Hostile, ReportPathsThatCannotBeWritten) {
    binary_run::scratch box;
    box.write("t.tsv", small_table());
    const std::set<std::string> before = box.entries();
    // Refused before the work: the message is all of the log.
    expect_message(box.run({"-i", "t.tsv", "-k", "2", "-o", "nodir/sub/rep"}), "cannot open file (nodir/sub/rep.txt)",
                   true, box, before);

    // -o /dev/full asks for the report on a device; it is refused, whoever runs
    // it, and nothing is created in /dev.
    for (const std::string device : {"/dev/full", "/dev/null"}) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(report_files_in_dev(device).empty());
        expect_message(box.run({"-i", "t.tsv", "-k", "2", "-o", device}), "cannot open file (" + device + ".txt)",
                       true, box, before);
        EXPECT_TRUE(report_files_in_dev(device).empty());
    }

    // A pipe in the report's place, with a reader waiting: it is neither
    // written through nor replaced by a file.
    const fs::path fifo = box.work() / "rep.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::set<std::string> with_fifo = before;
    with_fifo.insert("rep.txt");
    expect_message(box.run({"-i", "t.tsv", "-k", "2", "-o", "rep"}), "cannot open file (rep.txt)", true, box,
                   with_fifo);
    EXPECT_TRUE(fs::is_fifo(fifo));
    close(reader);
    fs::remove(fifo);
}

// The disk fills while the report is written (a file-size limit stands in for
// the full disk): the run says so, the earlier report stays as it was and no
// temporary file is left.
TEST(Hostile, ReportWriteFailsPartWay) {
    binary_run::scratch box;
    // Few rows and many columns: a short log and a long report.
    box.write("t.tsv", generated_table(4, 2000, "row", [](int r, int c) {
                  return std::to_string((r * 37 + c * 11) % 97) + ".25";
              }));
    box.write("rep.txt", "the earlier report\n");
    const std::set<std::string> before = box.entries();
    binary_run::limits lim;
    lim.file_size = 16 << 10;
    const result res = box.run({"-i", "t.tsv", "-k", "2", "-m", "1", "-o", "rep"}, lim);
    expect_message(res, "cannot write file (rep.txt)", false, box, before);
    EXPECT_EQ(binary_run::slurp(box.work() / "rep.txt"), "the earlier report\n");
}

// A log that cannot be written (standard output on a full disk) is no
// complete run, even though the report is.
TEST(Hostile, LogOnAFullDisk) {
    binary_run::scratch box;
    box.write("t.tsv", small_table());
    binary_run::limits lim;
    lim.stdout_to = "/dev/full";
    const result res = box.run({"-i", "t.tsv", "-k", "2", "-o", "rep"}, lim);
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(count_prefix(binary_run::slurp(box.work() / "rep.txt"), "//Cluster_"), 2);
}

void write_repeated(std::ofstream& out, char ch, size_t n) {
    const std::string chunk(1 << 20, ch);
    for (; n >= chunk.size(); n -= chunk.size()) out << chunk;
    out << chunk.substr(0, n);
}

// One line of 100 MB, as a row name (kept and written to the report) and as a
// line without a tab (skipped).
TEST(Hostile, OneLineOf100MB) {
#if defined(__SANITIZE_THREAD__)
    // No thread is involved in reading, and the sanitizer's bookkeeping of
    // every byte copied makes each run take most of a minute.
    GTEST_SKIP() << "reading is single-threaded; too slow under ThreadSanitizer";
#endif
    const size_t big = size_t(100) << 20;
    // Each table in a directory of its own, the two runs side by side.
    const binary_run::scratch boxes[2];
    const char* const tables[2] = {"name.tsv", "skip.tsv"};
    result runs[2];
    for_each_in_parallel(2, [&](size_t i) {
        {
            std::ofstream table(boxes[i].work() / tables[i], std::ios::binary);
            table << "#id\ta\tb\n";
            write_repeated(table, i == 0 ? 'n' : 'x', big);
            table << (i == 0 ? "\t1\t2\nr2\t3\t4\nr3\t5\t6\n" : "\nr1\t1\t2\nr2\t3\t4\nr3\t5\t6\n");
        }
        runs[i] = boxes[i].run({"-i", tables[i], "-k", "3", "-o", "rep"});
    });

    const result& named = runs[0];
    ASSERT_EQ(named.exit_code, 0) << last_line(named.out);
    {
        std::ifstream report(boxes[0].work() / "rep.txt", std::ios::binary);
        size_t longest = 0;
        for (std::string line; std::getline(report, line);)
            if (line[0] == 'n') longest = std::max(longest, line.find('\t'));
        EXPECT_EQ(longest, big);
    }
    expect_normal(named, 3, boxes[0], {tables[0]});

    const result& skipped = runs[1];
    EXPECT_EQ(count_prefix(skipped.out, "cluster: "), 3);
    expect_normal(skipped, 3, boxes[1], {tables[1]});
}

// A header of 100,000 columns over two rows: the projection of seeding method
// 0 over them, and two methods that work from distances alone.
TEST(Hostile, HeaderOf100000Columns) {
    const int wide = 100000;
    binary_run::scratch box;
    {
        std::ofstream out(box.work() / "wide.tsv", std::ios::binary);
        out << "#id";
        for (int c = 0; c < wide; ++c) out << "\tc" << c;
        for (int r = 0; r < 2; ++r) {
            out << "\nrow" << r;
            for (int c = 0; c < wide; ++c) out << "\t" << (c * (r + 3)) % 101 << ".5";
        }
        out << "\n";
    }
    const std::set<std::string> before = box.entries();
    for (int m : {0, 1, 4}) {
        SCOPED_TRACE(m);
        const result res = box.run({"-i", "wide.tsv", "-k", "2", "-m", std::to_string(m), "-o", "rep"});
        const std::string report = binary_run::slurp(box.work() / "rep.txt");
        const size_t column_line = report.find("\nLabel-ID\t");
        ASSERT_NE(column_line, std::string::npos);
        const size_t end = report.find('\n', column_line + 1);
        EXPECT_EQ(std::count(report.begin() + static_cast<std::ptrdiff_t>(column_line) + 1,
                             report.begin() + static_cast<std::ptrdiff_t>(end), '\t'),
                  wide + 1);
        expect_normal(res, 2, box, before);
    }
}

// Row and column names that look like paths, commands or format strings are
// only data: the run opens, creates, renames and removes nothing but the table
// and the report with its temporary file in the same directory, and starts no
// program.
TEST(Hostile, NamesAreOnlyData) {
    SKIP_UNDER_EMULATOR("strace sees the emulator's system calls, not the program's");
    binary_run::scratch box;
    const std::vector<std::string> names = {"../EVIL_up", "/tmp/EVIL_abs", "$(touch EVIL_sub)", "`touch EVIL_tick`",
                                            "|touch EVIL_pipe", "%s%n%s EVIL_fmt", "EVIL_plain.txt"};
    std::string text = "#id\t../EVIL_col\t/tmp/EVIL_colabs\t$(touch EVIL_colsub)\n";
    for (size_t r = 0; r < names.size(); ++r)
        text += names[r] + "\t" + std::to_string(r) + "\t" + std::to_string(r * r % 5) + "\t1\n";
    box.write("t.tsv", text);
    const std::set<std::string> before = box.entries();

    const std::string strace = "/usr/bin/strace";
    const fs::path trace = box.work() / ".." / "trace";
    result res;
    const bool traced = fs::exists(strace);
    if (traced) {
        // The leak checker cannot work under a tracer.
        res = box.run_command({strace, "-f", "-qq", "-s", "4096", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                               trace.string(), "-e",
                               "trace=%file,%process", TULVAR_BIN, "-i", "t.tsv", "-k", "2", "-o", "rep"});
    } else {
        res = box.run({"-i", "t.tsv", "-k", "2", "-o", "rep"});
    }
    ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
    const std::string report = binary_run::slurp(box.work() / "rep.txt");
    for (const auto& n : names) EXPECT_NE(report.find("\n" + n + "\t"), std::string::npos) << n;
    expect_normal(res, 2, box, before);
    EXPECT_FALSE(fs::exists("/tmp/EVIL_abs"));
    EXPECT_FALSE(fs::exists(box.work() / ".." / "EVIL_up"));
    if (!traced) GTEST_SKIP() << "strace not installed: the system calls were not checked";

    // Every path the program named to the system, and what it did with it.
    const std::regex call(R"(^\d+\s+(\w+)\((.*)$)");
    const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    const std::regex writing("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC");
    const std::regex report_file(R"(rep\.txt|\.tulvar-\d+-\d+\.tmp)" sanitizer_files);
    std::ifstream in(trace);
    int execs = 0, lines = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        ++lines;
        const std::string name = m[1], rest = m[2];
        EXPECT_EQ(rest.find("EVIL"), std::string::npos) << line;
        if (name == "execve") {
            // Only the program itself (a sanitizer may start it once more).
            EXPECT_EQ(rest.rfind("\"" + std::string(TULVAR_BIN) + "\"", 0), 0u) << line;
            ++execs;
            continue;
        }
        const bool changes = std::regex_search(rest, writing) || name.find("rename") == 0 ||
                             name.find("unlink") == 0 || name.find("mkdir") == 0 || name.find("link") == 0 ||
                             name.find("symlink") == 0 || name == "creat" || name.find("truncate") == 0 ||
                             name.find("chmod") == 0 || name.find("chown") == 0;
        if (!changes) continue;
        for (auto q = std::sregex_iterator(rest.begin(), rest.end(), quoted); q != std::sregex_iterator(); ++q)
            EXPECT_TRUE(std::regex_match((*q)[1].str(), report_file)) << line;
    }
    EXPECT_GT(lines, 0);
    EXPECT_GE(execs, 1);
    fs::remove(trace);
}

}  // namespace
