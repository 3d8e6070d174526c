// Times the distance phase in its straightforward form and in the engine's
// fast form on the same table, with the same number of slices (64, as every
// run uses), checks that both give the same matrix, log and generator state,
// and prints the ratio. Each form runs three times, in turns, and keeps its
// shortest time, so that a burst of other work on the machine does not decide
// the ratio.
//
// Then the kernels alone, on one thread, for every instruction set the
// processor runs (the portable form included): lane steps (pairs times
// values) per second of the thread's CPU time, which other work on the
// machine disturbs less than the wall time, and whether every set gave the
// bits of the first.
//   distance_bench [ROWS]   ROWS defaults to 5000
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "distance_kernels.h"
#include "prepared_rows.h"
#include "distance_reference.h"
#include "fdistance.h"
#include "probe.h"
#include "tables.h"

namespace {

constexpr int thread_n = 64;
constexpr int repeats = 3;

struct bench_case {
    const char* name;
    int distance_type;
    const char* kind;  // "blobs" or "counts"
    int cols;
    double target;     // ratio the phase must reach; 0 when none is set
};

struct timed_phase {
    double seconds;
    std::string log;
};

timed_phase run_phase(kmeans_probe& km, const std::function<void(kmeans_probe&)>& phase) {
    std::ostringstream log;
    std::streambuf* old = std::cout.rdbuf(log.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    phase(km);
    const auto stop = std::chrono::steady_clock::now();
    std::cout.rdbuf(old);
    return {std::chrono::duration<double>(stop - start).count(), log.str()};
}

bool same_matrix(const kmeans_probe& a, const kmeans_probe& b) {
    for (int r = 0; r < a.nrow; ++r)
        if (std::memcmp(a.distance_matrix[r], b.distance_matrix[r], sizeof(double) * static_cast<size_t>(a.nrow)) != 0)
            return false;
    return true;
}

double thread_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct kernel_timing {
    double steps_per_second;
    std::vector<double> distances;
};

// Every tile of tile_rows own rows against every block from its own upward,
// the shortest of five runs.
kernel_timing time_kernels(const bench_table& table, int distance_type, kernel_isa isa) {
    const int n = static_cast<int>(table.values.size()), cn = static_cast<int>(table.values[0].size());
    std::vector<double*> data;
    std::vector<double> lengths;
    for (const std::vector<double>& row : table.values) {
        data.push_back(const_cast<double*>(row.data()));
        double ss = 0.0;
        for (double v : row) ss += v * v;
        lengths.push_back(std::sqrt(ss));
    }
    const distance_rows rows = prepare_distance_rows(data.data(), lengths.data(), n, cn, distance_type, isa, 1);
    std::vector<double> own(static_cast<size_t>(n) * static_cast<size_t>(cn));
    for (int r = 0; r < n; ++r) copy_prepared_row(rows, r, own.data() + static_cast<size_t>(r) * static_cast<size_t>(cn));
    kernel_timing timing{0.0, {}};
    double steps = 0.0;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> distances;
        double out[tile_rows * lane_n];
        const double start = thread_seconds();
        for (int first = 0; first + tile_rows <= n; first += tile_rows) {
            int objects[tile_rows];
            const double* values[tile_rows];
            for (int r = 0; r < tile_rows; ++r) {
                objects[r] = first + r;
                values[r] = own.data() + static_cast<size_t>(first + r) * static_cast<size_t>(cn);
            }
            for (int block = first / lane_n; block < block_count(rows); ++block) {
                pair_tile(rows, objects, values, tile_rows, block, pair_order::own_first, out);
                distances.insert(distances.end(), out, out + tile_rows * lane_n);
            }
        }
        const double seconds = thread_seconds() - start;
        steps = static_cast<double>(distances.size()) * cn;
        timing.steps_per_second = std::max(timing.steps_per_second, steps / seconds);
        timing.distances = distances;
    }
    return timing;
}

const char* isa_name(kernel_isa isa) {
    switch (isa) {
        case kernel_isa::avx512: return "AVX-512";
        case kernel_isa::avx2: return "AVX2";
        case kernel_isa::sse2: return "x86-64 base";
        default: return "portable";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (rows < 1) {
        std::fprintf(stderr, "usage: distance_bench [ROWS]\n");
        return 1;
    }
    const std::vector<bench_case> cases = {
        {"Euclidean", dtype_euclidean, "blobs", 500, 8.0},
        {"Pearson", dtype_pearson, "blobs", 500, 8.0},
        {"Ratio", dtype_ratio, "counts", 2000, 20.0},
        {"Spearman", dtype_spearman, "blobs", 500, 0.0},
        {"cosine", dtype_cosine, "blobs", 500, 0.0},
    };
    std::printf("distance phase, %d slices, %u hardware threads, kernels: %s, shortest of %d runs\n", thread_n,
                std::thread::hardware_concurrency(), isa_name(best_kernel_isa()), repeats);
    std::printf("%-10s %-16s %12s %10s %8s %8s %s\n", "measure", "table", "straight s", "fast s", "ratio", "target",
                "identical");
    bool all_met = true;
    for (const bench_case& c : cases) {
        const bench_table table = std::strcmp(c.kind, "blobs") == 0 ? make_blobs(rows, c.cols, 20, 20261215u)
                                                                    : make_counts(rows, c.cols, 20, 20261215u);
        kmeans_probe straight(rows, c.cols, 2), fast(rows, c.cols, 2);
        straight.set_data(table.values);
        fast.set_data(table.values);
        straight.distance_type = fast.distance_type = c.distance_type;

        // Both objects run the phase equally often, so their generators
        // advance alike; the matrix does not depend on the shuffle.
        timed_phase s{1e300, ""}, f{1e300, ""};
        for (int r = 0; r < repeats; ++r) {
            const timed_phase s_now =
                run_phase(straight, [](kmeans_probe& km) { reference_compute_distance_matrix(km, thread_n); });
            const timed_phase f_now = run_phase(fast, [](kmeans_probe& km) { km.compute_distance_matrix(thread_n); });
            if (s_now.seconds < s.seconds) s = s_now;
            if (f_now.seconds < f.seconds) f = f_now;
        }
        const bool identical =
            same_matrix(straight, fast) && s.log == f.log && straight.sander->generator == fast.sander->generator;
        const double ratio = s.seconds / f.seconds;
        const bool met = identical && (c.target == 0.0 || ratio >= c.target);
        all_met = all_met && met;
        const std::string shape = std::to_string(rows) + "x" + std::to_string(c.cols) + " " + c.kind;
        std::printf("%-10s %-16s %12.3f %10.4f %7.1fx %7s%s %s\n", c.name, shape.c_str(), s.seconds, f.seconds, ratio,
                    c.target > 0 ? (std::to_string(static_cast<int>(c.target)) + "x").c_str() : "-",
                    c.target > 0 ? (met ? " met" : " MISSED") : "", identical ? "yes" : "NO");
        std::fflush(stdout);
    }

    const int kernel_rows = 1024, kernel_cols = 500;
    const bench_table table = make_blobs(kernel_rows, kernel_cols, 20, 20261215u);
    std::printf("\nkernels alone, one thread, %dx%d blobs, lane steps per CPU second, best of 5\n", kernel_rows,
                kernel_cols);
    std::printf("%-10s", "measure");
    for (kernel_isa isa : supported_kernel_isas()) std::printf(" %13s", isa_name(isa));
    std::printf(" %s\n", "same bits");
    for (const bench_case& c : cases) {
        if (c.distance_type != dtype_euclidean && c.distance_type != dtype_pearson) continue;
        std::printf("%-10s", c.name);
        std::vector<double> first;
        bool same = true;
        for (kernel_isa isa : supported_kernel_isas()) {
            const kernel_timing timing = time_kernels(table, c.distance_type, isa);
            std::printf(" %13.3g", timing.steps_per_second);
            if (first.empty()) first = timing.distances;
            same = same && std::memcmp(first.data(), timing.distances.data(), first.size() * sizeof(double)) == 0;
        }
        std::printf(" %s\n", same ? "yes" : "NO");
        all_met = all_met && same;
    }
    return all_met ? 0 : 1;
}
