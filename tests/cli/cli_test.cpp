// End-to-end tests: the built tulvar binary run as a user types it, in a
// scratch working directory per test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture.h"
#include "emulator.h"
#include "launch.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string usage_line =
    "tulvar -i input -k cluster [-c cycles] [-s] [-r sampling_n] [-m ini_method] [-a alpha] [-d distance] -o output\n";

// Three well separated groups of four rows; some cells are 0 so that the
// positive-values bandwidth of -s makes a difference.
const std::string small_table =
    "#name\tx\ty\tz\n"
    "a1\t1\t2\t0\na2\t1.5\t2\t0.5\na3\t1\t2.5\t0\na4\t0.5\t1.5\t0.2\n"
    "b1\t8\t9\t7\nb2\t9\t8\t7.5\nb3\t8.5\t8.5\t8\nb4\t9\t9\t6.5\n"
    "c1\t0\t9\t3\nc2\t0.5\t8\t2.5\nc3\t1\t9.5\t3.5\nc4\t0\t8.5\t0\n";

const std::vector<std::string> small_names = {"a1", "a2", "a3", "a4", "b1", "b2",
                                              "b3", "b4", "c1", "c2", "c3", "c4"};
const std::vector<std::vector<double>> small_values = {
    {1, 2, 0}, {1.5, 2, 0.5}, {1, 2.5, 0}, {0.5, 1.5, 0.2}, {8, 9, 7},   {9, 8, 7.5},
    {8.5, 8.5, 8}, {9, 9, 6.5}, {0, 9, 3}, {0.5, 8, 2.5}, {1, 9.5, 3.5}, {0, 8.5, 0}};

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> f;
    size_t pos = 0;
    while (true) {
        size_t tab = line.find('\t', pos);
        f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return f;
        pos = tab + 1;
    }
}

// What one run leaves behind: exit code, both streams and every file it wrote.
struct outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;  // name -> content, new files only

    std::string report(const std::string& name = "rep.txt") const {
        auto it = files.find(name);
        return it == files.end() ? std::string() : it->second;
    }
    // Same log and same files, byte for byte.
    bool same_as(const outcome& o) const { return exit_code == o.exit_code && out == o.out && files == o.files; }
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override { write("s.tsv", small_table); }

    void write(const std::string& name, const std::string& bytes) {
        write_file(dir_ / name, bytes);
        fixtures_.insert(name);
    }

    // Runs tulvar with these arguments in the scratch directory. The files the
    // run creates are collected into the outcome and removed, so every run
    // starts from the same directory. A non-zero address_space caps the
    // child's address space (bytes); env entries ("NAME=value") are added to
    // its environment.
    outcome run(const std::vector<std::string>& args, rlim_t address_space = 0,
                const std::vector<std::string>& env = {}) {
        launch_request request;
        request.argv = {TULVAR_BIN};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.dir = dir_.path();
        request.out = dir_ / ".stdout";
        request.err = dir_ / ".stderr";
        request.address_space = address_space;
        request.env = env;
        outcome res;
        res.exit_code = wait_for(launch(request)).exit_code;
        res.out = read_file(request.out);
        res.err = read_file(request.err);
        fs::remove(request.out);
        fs::remove(request.err);
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            std::string name = entry.path().filename().string();
            if (fixtures_.count(name)) continue;
            res.files[name] = entry.is_regular_file() ? read_file(entry.path()) : "<not a file>";
            fs::remove_all(entry.path());
        }
        return res;
    }

    // A run of the small table with K = 3 and the report in rep.txt.
    outcome job(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"-i", "s.tsv", "-k", "3", "-o", "rep"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    temp_dir dir_{"tulvar_cli"};
    std::set<std::string> fixtures_;
};

struct block {
    int id, K, k, medoid, size;
    std::vector<double> medoid_values;
    std::vector<std::string> member_names;
    std::vector<double> member_dist;
    std::vector<std::vector<double>> member_values;
};

// Parses a report and checks its layout: K blocks numbered 1..K, each engine
// cluster once, largest first, sizes matching the member lines, every line
// with its fields, one empty line after each block and nothing else.
std::vector<block> parse_report(const std::string& text, int K, const std::vector<std::string>& columns,
                                int nrow) {
    std::vector<block> blocks;
    std::vector<std::string> lines = split_lines(text);
    std::string column_line = "Label-ID\tDistance";
    for (const auto& c : columns) column_line += "\t" + c;
    const size_t ncol = columns.size();
    size_t at = 0;
    std::set<int> engine_numbers;
    int total = 0;
    while (at < lines.size()) {
        block b{};
        int tail = -1;
        std::sscanf(lines[at].c_str(), "//Cluster_%d K=%d k=%d r=%d Cluster_size=%d Average_dist=%n", &b.id, &b.K,
                    &b.k, &b.medoid, &b.size, &tail);
        bool header_ok = tail > 0 && static_cast<size_t>(tail) < lines[at].size() &&
                         lines[at].find_first_of(" \t", static_cast<size_t>(tail)) == std::string::npos;
        EXPECT_TRUE(header_ok) << "header: " << lines[at];
        if (!header_ok) return blocks;
        EXPECT_EQ(b.id, static_cast<int>(blocks.size()) + 1);
        EXPECT_EQ(b.K, K);
        EXPECT_TRUE(engine_numbers.insert(b.k).second);
        EXPECT_GE(b.k, 0);
        EXPECT_LT(b.k, K);
        EXPECT_GE(b.medoid, 0);
        EXPECT_LT(b.medoid, nrow);
        if (!blocks.empty()) {
            EXPECT_LE(b.size, blocks.back().size);
        }
        EXPECT_LT(at + 3 + static_cast<size_t>(b.size), lines.size()) << "block " << b.id << " is cut short";
        if (at + 3 + static_cast<size_t>(b.size) >= lines.size()) return blocks;
        EXPECT_EQ(lines[at + 1], column_line);
        std::vector<std::string> mf = fields_of(lines[at + 2]);
        EXPECT_EQ(mf.size(), ncol + 2);
        EXPECT_EQ(mf[0], "Tulvar_Center_" + std::to_string(b.id));
        EXPECT_EQ(mf.size() > 1 ? mf[1] : "", "0.00");
        for (size_t c = 2; c < mf.size(); ++c) b.medoid_values.push_back(std::stod(mf[c]));
        for (int r = 0; r < b.size; ++r) {
            std::vector<std::string> f = fields_of(lines[at + 3 + static_cast<size_t>(r)]);
            EXPECT_EQ(f.size(), ncol + 2);
            if (f.size() != ncol + 2) return blocks;
            b.member_names.push_back(f[0]);
            b.member_dist.push_back(std::stod(f[1]));
            std::vector<double> v;
            for (size_t c = 2; c < f.size(); ++c) v.push_back(std::stod(f[c]));
            b.member_values.push_back(v);
        }
        EXPECT_TRUE(std::is_sorted(b.member_dist.begin(), b.member_dist.end()));
        at += 3 + static_cast<size_t>(b.size);
        EXPECT_EQ(lines[at], "") << "block " << b.id << " must end with an empty line";
        ++at;
        total += b.size;
        blocks.push_back(b);
    }
    EXPECT_EQ(static_cast<int>(blocks.size()), K);
    EXPECT_LE(total, nrow);
    EXPECT_EQ(text.empty() ? '\n' : text.back(), '\n');
    return blocks;
}

std::vector<block> parse_small_report(const std::string& text, int K, int nrow = 12) {
    return parse_report(text, K, {"x", "y", "z"}, nrow);
}

TEST_F(Cli, NoArgumentPrintsUsageAndFails) {
    outcome r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_line);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.files.empty());
}

TEST_F(Cli, HelpEndsAtOnceWithCodeZero) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"--help"},
        {"--he"},
        // Options before -h are read (the unknown one draws a complaint); the
        // invalid distance after it is never reached and no table is read.
        {"-i", "missing.tsv", "-x", "-k", "3", "-h", "-d", "9", "-o", "rep"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        outcome r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, usage_line);
        EXPECT_TRUE(r.files.empty());
    }
    EXPECT_NE(run(cases.back()).err.find("x"), std::string::npos);
}

struct value_option {
    std::string short_name, long_name, value;
    bool changes_default;  // whether giving it changes the small table's result
    std::vector<std::string> base;
};

// Every value-carrying option takes its value as -d 3, -d3, --distance_type 3
// and --distance_type=3 alike.
TEST_F(Cli, FourFormsOfAValue) {
    const std::vector<std::string> job_args = {"-i", "s.tsv", "-k", "3", "-o", "rep"};
    const std::vector<value_option> options = {
        {"d", "distance_type", "3", true, job_args},
        {"k", "cluster_n", "2", true, {"-i", "s.tsv", "-o", "rep", "-k", "3"}},
        {"r", "random_sampling", "5", true, job_args},
        {"m", "ini_method", "1", true, job_args},
        {"a", "alpha", "0.3", true, job_args},
        {"c", "cycles", "0", true, job_args},
        {"i", "input", "s.tsv", false, {"-k", "3", "-o", "rep"}},
        {"o", "output", "alt", false, {"-i", "s.tsv", "-k", "3"}},
    };
    for (const auto& opt : options) {
        SCOPED_TRACE(opt.long_name);
        const std::string& v = opt.value;
        const std::vector<std::vector<std::string>> forms = {
            {"-" + opt.short_name, v},
            {"-" + opt.short_name + v},
            {"--" + opt.long_name, v},
            {"--" + opt.long_name + "=" + v},
        };
        std::vector<outcome> results;
        for (const auto& form : forms) {
            std::vector<std::string> args = opt.base;
            args.insert(args.end(), form.begin(), form.end());
            results.push_back(run(args));
            EXPECT_EQ(results.back().exit_code, 0) << form[0] << ": " << results.back().out;
        }
        for (size_t f = 1; f < results.size(); ++f) EXPECT_TRUE(results[f].same_as(results[0])) << forms[f][0];
        if (opt.changes_default) {
            EXPECT_FALSE(results[0].same_as(run(opt.base)));
        }
    }
    // The observed effects of the values themselves.
    EXPECT_EQ(job({"-c", "0"}).out.find("cost: "), std::string::npos);
    EXPECT_EQ(count_prefix(job({"-r", "5"}).out, "cluster: "), 5);
    EXPECT_TRUE(run({"-i", "s.tsv", "-k", "3", "--output=alt"}).files.count("alt.txt"));
    // A long name may be shortened to any prefix that names one option only.
    EXPECT_TRUE(job({"--dist", "3"}).same_as(job({"-d", "3"})));
    EXPECT_TRUE(job({"--random", "5", "--cyc=0"}).same_as(job({"-r", "5", "-c", "0"})));
    // A value may begin with a dash.
    EXPECT_EQ(split_lines(job({"-d", "-1"}).out).back(), "wrong distance type.");
}

TEST_F(Cli, SparseFlagTakesNoValue) {
    // Were -s to take a value, it would swallow -k and the run would lack K.
    outcome with = run({"-i", "s.tsv", "-s", "-k", "3", "-m", "3", "-o", "rep"});
    EXPECT_EQ(with.exit_code, 0) << with.out;
    EXPECT_TRUE(with.same_as(job({"-m", "3", "--sparse_matrix"})));
    EXPECT_FALSE(with.same_as(job({"-m", "3"})));
}

TEST_F(Cli, RepeatedOptionLastOneCounts) {
    EXPECT_TRUE(job({"-k", "5", "-k", "3"}).same_as(job({})));
    EXPECT_TRUE(job({"-d", "3", "-d", "0"}).same_as(job({})));
    EXPECT_TRUE(job({"-m", "1", "-m", "4"}).same_as(job({"-m", "4"})));
    EXPECT_TRUE(job({"-o", "other", "-o", "rep"}).same_as(job({})));
}

TEST_F(Cli, SamplingOptionWithoutValueClustersAllRows) {
    outcome r = job({"-r"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("r"), std::string::npos);
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.same_as(job({})));
    EXPECT_EQ(count_prefix(r.out, "cluster: "), 12);
}

TEST_F(Cli, ReportFileName) {
    EXPECT_EQ(run({"-i", "s.tsv", "-k", "3", "-o", "results"}).files.count("results.txt"), 1u);
    outcome unnamed = run({"-i", "s.tsv", "-k", "3"});
    EXPECT_EQ(unnamed.exit_code, 0);
    EXPECT_EQ(unnamed.files.size(), 1u);
    EXPECT_EQ(unnamed.files.count(".txt"), 1u);
}

// A number beyond the range of int stands at the nearer bound instead of
// wrapping around, so that it meets the checks as the bound would; numbers in
// range read as atoi reads them, prefixes and trailing text included.
TEST_F(Cli, NumbersBeyondTheIntRangeStandAtItsBounds) {
    struct beyond {
        std::string option, value, bound, wrapped;  // wrapped: what the value became when it wrapped
    };
    const std::vector<beyond> cases = {
        {"-k", "4294967297", "2147483647", "1"},
        {"-k", "-4294967295", "-2147483648", "1"},
        {"-k", "+4294967299xyz", "2147483647", "3"},
        {"-m", "4294967297", "2147483647", "1"},
        {"-d", "4294967300", "2147483647", "4"},
        {"-r", "-4294967295", "-2147483648", "1"},
        {"-c", "4294967296", "2147483647", "0"},
        {"-c", "99999999999999999999999", "2147483647", "-1"},
        {"-c", "-99999999999999999999999", "-2147483648", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        const outcome got = job({c.option, c.value});
        EXPECT_TRUE(got.same_as(job({c.option, c.bound}))) << got.out.substr(0, 200);
        if (!c.wrapped.empty()) {
            EXPECT_FALSE(got.same_as(job({c.option, c.wrapped})));
        }
    }
    EXPECT_EQ(job({"-k", "-4294967295"}).out, "cluster number must be at least 1.\n");
    EXPECT_EQ(job({"-m", "4294967297"}).out, "wrong ini method.\n");
    EXPECT_EQ(job({"-r", "-4294967295"}).out, "sampling number must be at least 1.\n");
    EXPECT_EQ(split_lines(job({"-d", "4294967300"}).out).back(), "wrong distance type.");

    // In range: what atoi makes of the text, blanks, signs and tails included.
    for (const std::string text : {" +2", "2abc", "\t 3", "2.9", "-0", "0x3", "003", "1e2"}) {
        SCOPED_TRACE("[" + text + "]");
        const std::string as_atoi = std::to_string(std::atoi(text.c_str()));
        EXPECT_TRUE(job({"-k", text}).same_as(job({"-k", as_atoi})));
        EXPECT_TRUE(job({"-d", text}).same_as(job({"-d", as_atoi})));
    }
}

// The environment does not change how the command line is read: with
// POSIXLY_CORRECT set, words that are not options are still passed over
// instead of ending the options.
TEST_F(Cli, EnvironmentDoesNotChangeTheCommandLine) {
    const outcome plain = job({});
    ASSERT_EQ(plain.exit_code, 0);
    const std::vector<std::vector<std::string>> lines = {
        {"stray", "-i", "s.tsv", "-k", "3", "-o", "rep"},
        {"-i", "s.tsv", "stray", "-k", "3", "other", "-o", "rep", "last"},
        {"-i", "s.tsv", "-", "-k", "3", "-o", "rep"},
        {"-i", "s.tsv", "-k", "3", "-o", "rep", "--", "-k", "1", "-d", "9"},
        {"-i", "s.tsv", "-x", "stray", "-k", "3", "--bogus", "-o", "rep"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        const outcome bare = run(args);
        const outcome posix = run(args, 0, {"POSIXLY_CORRECT=1"});
        EXPECT_TRUE(bare.same_as(plain)) << bare.out.substr(0, 200);
        EXPECT_TRUE(posix.same_as(plain)) << posix.out.substr(0, 200);
        EXPECT_EQ(posix.err, bare.err);
    }
}

struct error_case {
    std::vector<std::string> args;
    std::string line;
    bool whole_log;  // the message is all of standard output
};

TEST_F(Cli, ErrorsEndWithOneLineAndCodeOne) {
    write("noheader.tsv", "r1\t1\t2\nr2\t3\t4\n");
    write("norows.tsv", "#id\ta\tb\n\n");
    write("short.tsv", "#id\ta\tb\n\nr1\t1\t2\nr2\t3\n");
    fs::create_directory(dir_ / "adir");
    fixtures_.insert("adir");
    const std::vector<error_case> cases = {
        {{"-i", "s.tsv"}, "cluster number must be at least 1.", true},
        {{"-i", "s.tsv", "-k", "0"}, "cluster number must be at least 1.", true},
        {{"-i", "s.tsv", "-k", "-2"}, "cluster number must be at least 1.", true},
        {{"-i", "s.tsv", "-k", "x"}, "cluster number must be at least 1.", true},
        {{"-i", "s.tsv", "-k", "3", "-r", "0"}, "sampling number must be at least 1.", true},
        {{"-i", "s.tsv", "-k", "3", "-r", "-4"}, "sampling number must be at least 1.", true},
        {{"-i", "s.tsv", "-k", "3", "-m", "6"}, "wrong ini method.", true},
        {{"-i", "s.tsv", "-k", "3", "-m", "-1"}, "wrong ini method.", true},
        // The option checks come in this order, and before the table is opened.
        {{"-i", "missing.tsv", "-k", "0", "-r", "0", "-m", "9"}, "cluster number must be at least 1.", true},
        {{"-i", "missing.tsv", "-k", "2", "-r", "0", "-m", "9"}, "sampling number must be at least 1.", true},
        {{"-i", "missing.tsv", "-k", "2", "-m", "9"}, "wrong ini method.", true},
        {{"-i", "missing.tsv", "-k", "2"}, "cannot open file (missing.tsv)", true},
        {{"-k", "2"}, "cannot open file ()", true},
        {{"-i", "adir", "-k", "2"}, "cannot read file (adir)", true},
        {{"-i", "noheader.tsv", "-k", "2"}, "no header line in (noheader.tsv)", true},
        {{"-i", "norows.tsv", "-k", "2"}, "no rows in (norows.tsv)", true},
        {{"-i", "short.tsv", "-k", "1"}, "too few values on line 4 of (short.tsv)", true},
        {{"-i", "s.tsv", "-k", "3", "-d", "5"}, "wrong distance type.", false},
        // The report's path is checked after the table, before the work.
        {{"-i", "s.tsv", "-k", "3", "-o", "nodir/rep"}, "cannot open file (nodir/rep.txt)", true},
        {{"-i", "missing.tsv", "-k", "3", "-o", "nodir/rep"}, "cannot open file (missing.tsv)", true},
        {{"-i", "short.tsv", "-k", "1", "-o", "nodir/rep"}, "too few values on line 4 of (short.tsv)", true},
        {{"-i", "s.tsv", "-k", "3", "-d", "5", "-o", "nodir/rep"}, "cannot open file (nodir/rep.txt)", true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        outcome r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        if (c.whole_log) {
            EXPECT_EQ(r.out, c.line + "\n");
        } else {
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), '\n');
            EXPECT_EQ(split_lines(r.out).back(), c.line);
        }
        EXPECT_TRUE(r.files.empty());
    }
}

// Memory running out while the table is read ends the run with one line, not
// with an uncaught exception. The sanitizers reserve far more address space
// than any cap would allow, so this runs in the plain build only.
TEST_F(Cli, OutOfMemoryEndsWithOneLine) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the program");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space cap not usable under a sanitizer";
#else
    write("long.tsv", "#id\ta\nr\t" + std::string(24u << 20, '1') + "\n");
    outcome r = run({"-i", "long.tsv", "-k", "1", "-o", "rep"}, rlim_t(32) << 20);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "not enough memory.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.files.empty());
#endif
}

// Same table and options: the same log and report, byte for byte, for every
// distance type and every repeatable seeding method.
TEST_F(Cli, RepeatedRunsAreByteIdentical) {
    for (int d = 0; d <= 4; ++d) {
        for (int m : {0, 1, 3, 4, 5}) {
            SCOPED_TRACE("d=" + std::to_string(d) + " m=" + std::to_string(m));
            std::vector<std::string> opts = {"-d", std::to_string(d), "-m", std::to_string(m)};
            outcome first = job(opts), second = job(opts);
            ASSERT_EQ(first.exit_code, 0) << first.out;
            EXPECT_TRUE(first.same_as(second));
            parse_small_report(first.report(), 3);
        }
    }
}

TEST_F(Cli, TimeSeededMethodGivesWellFormedReport) {
    outcome r = job({"-m", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count_prefix(r.out, "cluster: "), 12);
    parse_small_report(r.report(), 3);
}

double euclidean(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

// The separated groups come out as the three clusters; the values and
// distances in the report are those of the table's rows.
TEST_F(Cli, ReportCarriesTheTableRows) {
    outcome r = job({});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<block> blocks = parse_small_report(r.report(), 3);
    ASSERT_EQ(blocks.size(), 3u);
    std::set<char> groups;
    for (const block& b : blocks) {
        ASSERT_EQ(b.size, 4);
        const std::vector<double>& medoid = small_values[static_cast<size_t>(b.medoid)];
        EXPECT_EQ(b.medoid_values, medoid);
        char group = b.member_names[0][0];
        groups.insert(group);
        for (size_t i = 0; i < b.member_names.size(); ++i) {
            EXPECT_EQ(b.member_names[i][0], group);
            size_t row = static_cast<size_t>(std::find(small_names.begin(), small_names.end(), b.member_names[i]) -
                                             small_names.begin());
            ASSERT_LT(row, small_names.size());
            EXPECT_EQ(b.member_values[i], small_values[row]);
            EXPECT_NEAR(b.member_dist[i], euclidean(small_values[row], medoid), 1e-5);
        }
    }
    EXPECT_EQ(groups, (std::set<char>{'a', 'b', 'c'}));
}

// Under -r the objects are the drawn rows in drawn order: the medoid's r= is a
// position in that order, and only drawn rows appear.
TEST_F(Cli, SampledRowsInDrawnOrder) {
    std::vector<int> drawn(12);
    std::iota(drawn.begin(), drawn.end(), 0);
    std::minstd_rand0 engine(12345);
    std::shuffle(drawn.begin(), drawn.end(), engine);
    drawn.resize(6);

    outcome r = job({"-r", "6", "-k", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count_prefix(r.out, "cluster: "), 6);
    std::vector<block> blocks = parse_small_report(r.report(), 2, 6);
    std::set<std::string> listed, expected;
    for (int row : drawn) expected.insert(small_names[static_cast<size_t>(row)]);
    for (const block& b : blocks) {
        EXPECT_EQ(b.medoid_values, small_values[static_cast<size_t>(drawn[static_cast<size_t>(b.medoid)])]);
        listed.insert(b.member_names.begin(), b.member_names.end());
    }
    for (const auto& name : listed) EXPECT_TRUE(expected.count(name)) << name;
    // A sample as large as the table holds every row, still in drawn order.
    EXPECT_EQ(count_prefix(job({"-r", "40"}).out, "cluster: "), 12);
    EXPECT_TRUE(job({"-r", "40"}).same_as(job({"-r", "12"})));
}

TEST_F(Cli, ShippedExampleRuns) {
    const std::string iris = std::string(TULVAR_SOURCE_DIR) + "/examples/iris.tsv";
    outcome r = run({"-i", iris, "-k", "3", "-o", "iris"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count_prefix(r.out, "cluster: "), 150);
    parse_report(r.report("iris.txt"), 3, {"sepal_length", "sepal_width", "petal_length", "petal_width"}, 150);
}

}  // namespace
