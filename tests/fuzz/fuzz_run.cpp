// Fuzz target: a whole run of the program in-process. The first bytes of an
// input choose the options (K, distance type, seeding method, passes, sample
// size, -s and alpha, each over its valid range and a little beyond); the rest
// is the table. Sizes stay small, so that every input runs in milliseconds.
//
// Besides crashes, leaks and undefined behaviour, a finding is: a fatal line
// that is not one of the program's messages, a file other than the table and
// the report left in the working directory, or a report without one block per
// cluster.
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "fatal_throw.h"
#include "fuzz_support.h"
#include "run_main.h"

namespace {

// Swallows the log.
class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr size_t option_bytes = 6;
constexpr size_t max_table_bytes = 1024;

std::vector<std::string> arguments(const uint8_t* b, const std::string& table, const std::string& report) {
    static const char* const cycles[] = {"8000", "0", "1", "2", "-1"};
    static const char* const alphas[] = {"1", "0", "0.5", "2", "-1", "1e308", "nan", "inf"};
    std::vector<std::string> args = {"tulvar", "-i", table, "-o", report};
    args.insert(args.end(), {"-k", std::to_string(b[0] % 12)});
    args.insert(args.end(), {"-d", std::to_string(b[1] % 7 - 1)});
    args.insert(args.end(), {"-m", std::to_string(b[2] % 8 - 1)});
    args.insert(args.end(), {"-c", cycles[b[3] % 5]});
    if (b[4] % 16 != 0) args.insert(args.end(), {"-r", std::to_string(b[4] % 16 - 3)});
    if (b[5] & 1) args.push_back("-s");
    args.insert(args.end(), {"-a", alphas[(b[5] >> 1) % 8]});
    return args;
}

// The number of blocks in a report, or -1 when its layout is broken. A block
// is its header line, the column line, the medoid line, its members and an
// empty line; a member line holds at least a tab, so it is never empty, while
// its name may look like anything else.
int count_blocks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    int blocks = 0;
    size_t in_block = 0;  // lines of the current block read so far
    for (std::string line; std::getline(in, line);) {
        if (in_block == 0) {
            if (line.rfind("//Cluster_" + std::to_string(blocks + 1) + " K=", 0) != 0) return -1;
        } else if (in_block == 1) {
            if (line.rfind("Label-ID\tDistance", 0) != 0) return -1;
        } else if (in_block == 2) {
            if (line.rfind("Tulvar_Center_" + std::to_string(blocks + 1) + "\t0.00", 0) != 0) return -1;
        } else if (line.empty()) {
            ++blocks;
            in_block = 0;
            continue;
        } else if (line.find('\t') == std::string::npos) {
            return -1;
        }
        ++in_block;
    }
    return in_block == 0 ? blocks : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    opterr = 0;  // the option parser's complaints are not wanted here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < option_bytes) return 0;
    const std::string& dir = fuzz::scratch_dir();
    const std::string table = dir + "/table.tsv", report = dir + "/rep";
    std::remove((report + ".txt").c_str());
    fuzz::write_file(table, data + option_bytes, std::min(size - option_bytes, max_table_bytes));

    std::vector<std::string> args = arguments(data, table, report);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    null_buffer sink;
    std::streambuf* log = std::cout.rdbuf(&sink);
    std::string ended;
    bool finished = false;
    try {
        finished = run_main(static_cast<int>(args.size()), argv.data()) == 0;
    } catch (const fuzz_fatal& f) {
        ended = f.line;
    }
    std::cout.rdbuf(log);

    if (!finished && !fuzz::run_message(ended, table)) fuzz::finding("unexpected end: '" + ended + "'");
    std::set<std::string> expected = {"table.tsv"};
    if (finished) expected.insert("rep.txt");
    if (fuzz::entries(dir) != expected) fuzz::finding("files left in the working directory");
    const int K = data[0] % 12;
    if (finished && count_blocks(report + ".txt") != K) fuzz::finding("report without one block per cluster");
    return 0;
}
