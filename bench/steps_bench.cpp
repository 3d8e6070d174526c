// Times the straightforward and the fast form of the swap pass, the
// silhouette and the seeding's density and capture steps on the same data in
// one run, checks that both forms give the same result, and prints the ratios.
//   steps_bench [ROWS] [K]     defaults 5000 and 20, on a blobs table of 50 columns
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"
#include "refine_reference.h"
#include "silhouette_reference.h"
#include "tables.h"

namespace {

double seconds_of(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of several runs: the machine may be busy with other work.
double best_of(int runs, const std::function<void()>& step) {
    double best = seconds_of(step);
    for (int i = 1; i < runs; ++i) best = std::min(best, seconds_of(step));
    return best;
}

bool all_ok = true;

void report(const char* step, double plain, double fast, bool same) {
    std::printf("%-34s straightforward %9.3f s   fast %8.3f s   ratio %7.1f   %s\n", step, plain, fast, plain / fast,
                same ? "same result" : "RESULTS DIFFER");
    std::fflush(stdout);
    all_ok = all_ok && same;
}

// Euclidean distances of the rows in double precision, both triangles.
void fill_matrix(kmeans_probe& km) {
    for (int i = 0; i < km.nrow; ++i) {
        km.distance_matrix[i][i] = 0.0;
        for (int j = i + 1; j < km.nrow; ++j) {
            double s = 0.0;
            for (int c = 0; c < km.ncol; ++c) {
                const double d = km.data[i][c] - km.data[j][c];
                s += d * d;
            }
            km.distance_matrix[i][j] = km.distance_matrix[j][i] = std::sqrt(s);
        }
    }
}

std::vector<int> centers_of(const kmeans_probe& km) { return std::vector<int>(km.center, km.center + km.K); }

void set_centers(kmeans_probe& km, const std::vector<int>& c) {
    for (int k = 0; k < km.K; ++k) km.center[k] = km.center_cdt[k] = c[static_cast<size_t>(k)];
}

// One swap pass from the same medoids in each form; the log and the medoids
// must agree.
void bench_swap_pass(kmeans_probe& km, const std::vector<int>& start, const char* label) {
    std::string plain_log, fast_log;
    std::vector<int> plain_end, fast_end;
    set_centers(km, start);
    km.assign_class(km.center);
    const double plain = seconds_of([&] {
        cout_capture cap;
        reference_updata_center2(km);
        plain_log = cap.text();
    });
    plain_end = centers_of(km);
    set_centers(km, start);
    km.assign_class(km.center);
    const double fast = seconds_of([&] {
        cout_capture cap;
        km.updata_center2();
        fast_log = cap.text();
    });
    fast_end = centers_of(km);
    report(label, plain, fast, plain_log == fast_log && plain_end == fast_end);
    std::printf("    %zu cost lines\n", static_cast<size_t>(std::count(fast_log.begin(), fast_log.end(), '\n')));
}

// The silhouette of the membership of the current medoids, 64 slices as in
// the run; the width and the progress lines must agree.
void bench_silhouette(kmeans_probe& km) {
    km.assign_class(km.center);
    std::string plain_log, fast_log;
    double plain_width = 0.0, fast_width = 0.0;
    const double plain = best_of(5, [&] {
        cout_capture cap;
        plain_width = reference_performe_threading2(km, 64);
        plain_log = cap.text();
    });
    const double fast = best_of(5, [&] {
        cout_capture cap;
        fast_width = km.performe_threading2(64);
        fast_log = cap.text();
    });
    report("silhouette, 64 slices, best of 5", plain, fast, plain_width == fast_width && plain_log == fast_log);
    std::printf("    asw = %.17g\n", fast_width);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int K = argc > 2 ? std::atoi(argv[2]) : 20;
    const int cols = 50;
    if (rows < 2 || K < 2 || K > rows) {
        std::fprintf(stderr, "steps_bench: bad arguments\n");
        return 1;
    }
    const bench_table t = make_blobs(rows, cols, K, 20261215u);
    kmeans_probe km(rows, cols, K);
    km.set_data(t.values);
    fill_matrix(km);
    std::printf("steps_bench: %d rows, %d columns, K = %d\n", rows, cols, K);

    // Medoids drawn at random, as a weak seeding would leave them: the pass
    // accepts many swaps. Then the medoids that pass reached: few swaps left.
    std::mt19937 gen(7);
    std::vector<int> start;
    std::uniform_int_distribution<int> pick(0, rows - 1);
    while (static_cast<int>(start.size()) < K) {
        const int c = pick(gen);
        if (std::find(start.begin(), start.end(), c) == start.end()) start.push_back(c);
    }
    bench_swap_pass(km, start, "swap pass, random medoids");
    bench_swap_pass(km, centers_of(km), "swap pass, after one pass");
    bench_silhouette(km);

    return all_ok ? 0 : 1;
}
