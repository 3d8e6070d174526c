// Times the distance phase in its straightforward form and in the engine's
// fast form on the same table, with the same number of slices (64, as every
// run uses), checks that both give the same matrix, log and generator state,
// and prints the ratio. Each form runs three times, in turns, and keeps its
// shortest time, so that a burst of other work on the machine does not decide
// the ratio.
//   distance_bench [ROWS]   ROWS defaults to 5000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "distance_kernels.h"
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
    return all_met ? 0 : 1;
}
