// Times the distance phase's set-up, everything it does before its slice
// workers start (the ranks under Spearman, the cosine lengths, the prepared
// rows), made on one thread and on the phase's helper workers, on the same
// table in one run; checks that both give the same prepared bits, the same
// ranks and lengths and the same log, and prints the ratio. Each form runs
// three times in turns and keeps its shortest time.
//   prepare_bench [ROWS] [COLS]   defaults 4000 and 20000: sparse counts, as an
//                                 expression table of samples by genes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "distance_kernels.h"
#include "prepared_rows.h"
#include "fdistance.h"
#include "probe.h"
#include "tables.h"

namespace {

constexpr int repeats = 3;

struct setup_result {
    double seconds = 1e300;
    distance_rows rows;
    std::vector<double> values;  // data and dmodel after the set-up
    std::string log;
};

// The set-up of the phase with thread_n workers, from the table's values.
void time_setup(kmeans_probe& km, const bench_table& table, int thread_n, setup_result& best) {
    km.set_data(table.values);
    km.thread_n = thread_n;
    std::ostringstream log;
    std::streambuf* old = std::cout.rdbuf(log.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    if (km.distance_type == dtype_spearman) km.cal_data_rank();
    if (km.distance_type == dtype_cosine) km.cal_model();
    distance_rows rows =
        prepare_distance_rows(km.data, km.dmodel, km.nrow, km.ncol, km.distance_type, best_kernel_isa(), thread_n);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout.rdbuf(old);
    if (seconds >= best.seconds) return;
    best.seconds = seconds;
    best.rows = std::move(rows);
    best.log = log.str();
    best.values.clear();
    for (int r = 0; r < km.nrow; ++r) {
        best.values.insert(best.values.end(), km.data[r], km.data[r] + km.ncol);
        best.values.push_back(km.dmodel[r]);
    }
}

template <typename V>
bool same_bits(const V& a, const V& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

bool same(const setup_result& a, const setup_result& b) {
    return same_bits(a.rows.lanes, b.rows.lanes) && same_bits(a.rows.length, b.rows.length) &&
           a.rows.bits == b.rows.bits && a.rows.positives == b.rows.positives && same_bits(a.values, b.values) &&
           a.log == b.log;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (rows < 1 || cols < 1) {
        std::fprintf(stderr, "usage: prepare_bench [ROWS] [COLS]\n");
        return 1;
    }
    const bench_table table = make_counts(rows, cols, 20, 20261215u);
    std::printf("distance set-up, %dx%d counts, one thread against thread_n 64 (%u hardware threads), shortest of %d\n",
                rows, cols, std::thread::hardware_concurrency(), repeats);
    std::printf("%-10s %12s %10s %8s %s\n", "measure", "one s", "workers s", "ratio", "identical");
    const char* names[] = {"Euclidean", "Pearson", "Ratio", "Spearman", "cosine"};
    bool all_same = true;
    kmeans_probe km(rows, cols, 2);
    for (int type = dtype_euclidean; type <= dtype_cosine; ++type) {
        km.distance_type = type;
        setup_result one, many;
        for (int r = 0; r < repeats; ++r) {
            time_setup(km, table, 1, one);
            time_setup(km, table, 64, many);
        }
        const bool identical = same(one, many);
        all_same = all_same && identical;
        std::printf("%-10s %12.3f %10.4f %7.1fx %s\n", names[type], one.seconds, many.seconds,
                    one.seconds / many.seconds, identical ? "yes" : "NO");
        std::fflush(stdout);
    }
    return all_same ? 0 : 1;
}
