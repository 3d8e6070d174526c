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
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"
#include "seeding_capture.h"
#include "seeding_reference.h"
#include "silhouette.h"
#include "stats.h"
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

struct timed_pass {
    double seconds;
    std::string log;
    std::vector<int> end;
};

// One swap pass from the given medoids, as the run enters it.
timed_pass time_pass(kmeans_probe& km, const std::vector<int>& start, bool (kmeans_probe::*pass)()) {
    set_centers(km, start);
    km.assign_class(km.center);
    std::string log;
    const double seconds = seconds_of([&] {
        cout_capture cap;
        (km.*pass)();
        log = cap.text();
    });
    return {seconds, log, centers_of(km)};
}

// One swap pass from the same medoids in each form; the log and the medoids
// must agree.
void bench_swap_pass(kmeans_probe& km, const std::vector<int>& start, const char* label) {
    const timed_pass plain = time_pass(km, start, &kmeans_probe::reassigning_swap_pass);
    const timed_pass fast = time_pass(km, start, &kmeans_probe::updata_center2);
    report(label, plain.seconds, fast.seconds, plain.log == fast.log && plain.end == fast.end);
    std::printf("    %zu cost lines\n", static_cast<size_t>(std::count(fast.log.begin(), fast.log.end(), '\n')));
}

// The silhouette of the membership of the current medoids, 64 slices as in
// the run; the width and the progress lines must agree.
void bench_silhouette(kmeans_probe& km) {
    km.assign_class(km.center);
    std::string plain_log, fast_log;
    double plain_width = 0.0, fast_width = 0.0;
    const double plain = best_of(5, [&] {
        cout_capture cap;
        const std::vector<double> values =
            silhouette_values(km.nrow, 64, cal_asw_worker(km.cluster, km.K, km.nrow, km.distance_matrix));
        plain_width = 0.0;
        for (const double v : values) plain_width += v;
        plain_width /= static_cast<double>(km.nrow);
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

// One density estimate over the same values in each form; every density must
// agree bit for bit.
void bench_density(const char* label, std::vector<double> v, const std::function<void(double*, double*)>& plain_form,
                   const std::function<void(double*, double*)>& fast_form) {
    std::vector<double> plain_out(v.size()), fast_out(v.size());
    const double plain = best_of(5, [&] { plain_form(v.data(), plain_out.data()); });
    const double fast = best_of(5, [&] { fast_form(v.data(), fast_out.data()); });
    report(label, plain, fast, plain_out == fast_out);
}

// The seeding's densities on the values the run gives them: scores along a
// direction of the table (as the projection's components), each object's
// distance share to its medoid (method 3) and that distance with squared
// shares as weights (method 4).
void bench_densities(kmeans_probe& km) {
    const size_t n = static_cast<size_t>(km.nrow);
    std::vector<double> score(n, 0.0), distance, share(n), weight(n);
    for (size_t r = 0; r < n; ++r)
        for (int c = 0; c < km.ncol; ++c) score[r] += km.data[r][c] * (c % 2 ? 1.0 : -0.5);
    km.assign_class(km.center);
    km.cal_max_distance(distance);
    double sum = 0.0, sum_sq = 0.0;
    for (const double d : distance) sum += d, sum_sq += d * d;
    for (size_t r = 0; r < n; ++r) share[r] = distance[r] / sum, weight[r] = distance[r] * distance[r] / sum_sq;
    const int x_n = km.nrow;
    bench_density(
        "kernel_df, best of 5", score, [&](double* v, double* out) { kernel_df_pairwise(v, x_n, out); },
        [&](double* v, double* out) { kernel_df(v, x_n, out); });
    bench_density(
        "cal_pdf, best of 5", share, [&](double* v, double* out) { cal_pdf_pairwise(v, x_n, out, false); },
        [&](double* v, double* out) { cal_pdf(v, x_n, out, false); });
    bench_density(
        "cal_pdf_wt, one thread, best of 5", distance,
        [&](double* v, double* out) { cal_pdf_wt_pairwise(v, weight.data(), x_n, out); },
        [&](double* v, double* out) { cal_pdf_wt(v, weight.data(), x_n, out); });
    // As seeding method 4 takes it: the densities spread over the workers.
    bench_density(
        "cal_pdf_wt, as method 4, best of 5", distance,
        [&](double* v, double* out) { cal_pdf_wt_pairwise(v, weight.data(), x_n, out); },
        [&](double* v, double* out) {
            const window_estimate estimate(v, weight.data(), x_n, default_bandwidth(v, x_n));
            window_densities(estimate, x_n, km.thread_n, out);
        });
}

// Capture shares against the current medoids, and the overall medoid.
void bench_capture(kmeans_probe& km) {
    km.assign_class(km.center);
    std::vector<double> distance;
    km.cal_max_distance(distance);
    std::copy(distance.begin(), distance.end(), km.max_distance);
    const size_t n = static_cast<size_t>(km.nrow);
    std::vector<double> plain_share, fast_share;
    const double plain = best_of(5, [&] { capture_shares_by_rows(km.distance_matrix, km.max_distance, km.nrow, km.center_obj); });
    plain_share.assign(km.center_obj, km.center_obj + n);
    const double fast = best_of(5, [&] { km.cal_center_obj3(); });
    fast_share.assign(km.center_obj, km.center_obj + n);
    report("cal_center_obj3, best of 5", plain, fast, plain_share == fast_share);
    int plain_medoid = -1, fast_medoid = -2;
    const double plain_m = best_of(5, [&] { plain_medoid = overall_medoid_by_rows(km.distance_matrix, km.nrow); });
    const double fast_m = best_of(5, [&] { fast_medoid = km.select_obj_cost(); });
    report("select_obj_cost, best of 5", plain_m, fast_m, plain_medoid == fast_medoid);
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
    km.thread_n = 64;  // as the run sets it
    km.set_data(t.values);
    fill_matrix(km);
    std::printf("steps_bench: %d rows, %d columns, K = %d, %u cores\n", rows, cols, K,
                std::thread::hardware_concurrency());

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
    bench_densities(km);
    bench_capture(km);

    return all_ok ? 0 : 1;
}
