// Times the reading of a wide expression-like table: the reference reader
// (reference_read_lines, one thread, atof on every field) against the reading
// (read_data with the machine's plan) on the same file in one run, and says
// whether both read the same names, line numbers and values bit for bit.
//   read_bench [ROWS] [COLS]   (defaults 4000 and 20000, about 450 MB of text)
// The table has fixed seeds: about 30% zeros, the rest three decimals.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "expdata.h"
#include "table_reference.h"

namespace {

std::string write_table(int rows, int cols) {
    std::string path = "/tmp/read_bench.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    std::FILE* out = ::fdopen(fd, "w");
    std::mt19937_64 gen(20261215u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::lognormal_distribution<double> level(2.0, 1.2);
    std::fprintf(out, "#gene");
    for (int c = 0; c < cols; ++c) std::fprintf(out, "\tsample_%d", c + 1);
    std::fprintf(out, "\n");
    for (int r = 0; r < rows; ++r) {
        std::fprintf(out, "gene_%d", r + 1);
        for (int c = 0; c < cols; ++c) {
            if (unit(gen) < 0.3)
                std::fputs("\t0", out);
            else
                std::fprintf(out, "\t%.3f", level(gen));
        }
        std::fputc('\n', out);
    }
    std::fclose(out);
    return path;
}

bool same_table(const expdata& a, const expdata& b) {
    if (a.cname != b.cname || a.rname != b.rname || a.row_line != b.row_line || a.dmatrix.size() != b.dmatrix.size())
        return false;
    for (size_t r = 0; r < a.dmatrix.size(); ++r) {
        const auto& x = a.dmatrix[r];
        const auto& y = b.dmatrix[r];
        if (x.size() != y.size() || (!x.empty() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) != 0))
            return false;
    }
    return true;
}

template <typename Read>
double seconds(Read read) {
    const auto start = std::chrono::steady_clock::now();
    read();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (rows < 1 || cols < 1) {
        std::fprintf(stderr, "usage: read_bench [ROWS] [COLS]\n");
        return 1;
    }
    const std::string path = write_table(rows, cols);
    const read_plan plan = machine_read_plan();
    std::printf("table %d x %d, workers %zu\n", rows, cols, plan.workers);

    // The reference form once (it is the slow one), the threaded form the
    // shortest of three; each table is dropped before the next read.
    double line_time, threaded_time = 1e300;
    bool same = true;
    {
        expdata lines;
        line_time = seconds([&] { reference_read_lines(lines, path); });
        for (int run = 0; run < 3; ++run) {
            expdata threaded;
            threaded_time = std::min(threaded_time, seconds([&] { threaded.read_data(path, plan); }));
            same = same && same_table(lines, threaded);
        }
    }
    ::unlink(path.c_str());
    std::printf("line by line %.3f s, threaded %.3f s, ratio %.1f, same table: %s\n", line_time, threaded_time,
                line_time / threaded_time, same ? "yes" : "NO");
    return same ? 0 : 1;
}
