// Times the principal component analysis of seeding method 0 and its
// projection: the library's own analysis with the straightforward projection
// (tests/reference/projection_reference.cpp) against the program's form, on
// the same generated table in one run; prints both times, the ratio, each
// form's resident peak, the solver's rounds and its share of the program's
// analysis, and whether variances, directions and scores are the same bit
// for bit.
//   pca_bench KIND ROWS COLS K [GROUPS [program]]   KIND as for gen_table; GROUPS 20;
//   "program" times the program's form alone (for a profiler); PCA_WORKERS=N
//   in the environment gives the analysis at most N workers
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "projection.h"
#include "projection_reference.h"
#include "tables.h"

namespace {

long long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    long long kb = 0;
    while (in >> k)
        if (k == key && in >> kb) return kb;
    return 0;
}

// Resets the resident peak to what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: pca_bench KIND ROWS COLS K [GROUPS]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int rows = std::atoi(argv[2]), cols = std::atoi(argv[3]), k = std::atoi(argv[4]);
    const int groups = argc > 5 ? std::atoi(argv[5]) : 20;
    bench_table t = kind == "blobs"        ? make_blobs(rows, cols, groups, 20261215)
                    : kind == "counts"     ? make_counts(rows, cols, groups, 20261215)
                    : kind == "expression" ? make_expression(rows, cols, groups, 20261215)
                                           : make_distinct(rows, cols, groups, 20261215);
    std::vector<double*> data;
    for (auto& row : t.values) data.push_back(row.data());
    const int used = k < cols ? k : cols;
    const int workers = analysis_workers(rows, cols, std::getenv("PCA_WORKERS") ? std::atoi(std::getenv("PCA_WORKERS")) : 64);
    std::printf("%s %d x %d, %d components, %d workers; load %s", kind.c_str(), rows, cols, used, workers,
                [] {
                    static char line[64] = "";
                    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                        if (!std::fgets(line, sizeof line, f)) line[0] = 0;
                        std::fclose(f);
                    }
                    return line;
                }());

    reset_peak();
    long long base_kb = status_kb("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<double>> scores(static_cast<size_t>(rows), std::vector<double>(static_cast<size_t>(used)));
    std::vector<double*> out;
    for (auto& row : scores) out.push_back(row.data());
    analysis_clock clock;
    const principal_axes axes = analyse_table(data.data(), rows, cols, used, workers, &clock);
    const double analysis = seconds_since(start);
    project_table(data.data(), rows, cols, axes, workers, out.data());
    const double program = seconds_since(start);
    const long long program_kb = status_kb("VmHWM:") - base_kb;

    if (argc > 6 && std::string(argv[6]) == "program") {
        std::printf("this program's %.2f s, analysis %.2f s in %d rounds, its own steps %.2f s\n", program, analysis,
                    clock.rounds, clock.solver_seconds);
        return 0;
    }

    reset_peak();
    base_kb = status_kb("VmRSS:");
    start = std::chrono::steady_clock::now();
    const library_projection_result want = library_projection(data.data(), rows, cols, used);
    const double library = seconds_since(start);
    const long long library_kb = status_kb("VmHWM:") - base_kb;

    bool same = true;
    for (int c = 0; c < used; ++c) {
        same = same && std::memcmp(&axes.variances[size_t(c)], &want.variances[size_t(c)], sizeof(double)) == 0;
        for (int j = 0; j < cols; ++j)
            same = same && std::memcmp(&axes.directions[size_t(j) * size_t(used) + size_t(c)],
                                       &want.directions[size_t(j)][size_t(c)], sizeof(double)) == 0;
        for (int r = 0; r < rows; ++r)
            same = same && std::memcmp(&scores[size_t(r)][size_t(c)], &want.scores[size_t(r)][size_t(c)],
                                       sizeof(double)) == 0;
    }
    const double table_mib = 8.0 * rows * cols / 1048576.0;
    std::printf("library's analysis and projection %8.2f s, peak %7.1f MiB (%.2f x the table)\n", library,
                library_kb / 1024.0, library_kb / 1024.0 / table_mib);
    std::printf("this program's                    %8.2f s, peak %7.1f MiB (%.2f x the table); ratio %.1fx\n", program,
                program_kb / 1024.0, program_kb / 1024.0 / table_mib, library / program);
    std::printf("solver: %d rounds, its own steps %.2f s = %.0f%% of the analysis (%.2f s); projection %.3f s\n",
                clock.rounds, clock.solver_seconds, 100.0 * clock.solver_seconds / analysis, analysis,
                program - analysis);
    std::printf("variances, directions and scores: %s\n", same ? "the same bit for bit" : "DIFFERENT");
    return same ? 0 : 1;
}
