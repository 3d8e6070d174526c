// Times the report of a wide table written on one thread (the straightforward
// form) and by the run's workers, on the same clustering in one run, checks
// that both files are the same byte for byte, and prints the ratio.
//   report_bench [ROWS] [COLS] [K] [DIR]   defaults 4000 20000 8 and /dev/shm (or /tmp)
// The values are expression-like: about 30% zeros, the rest positive numbers
// with three decimals. The report goes to DIR; on a memory file system the
// times are those of formatting and writing, not of the disk.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"

namespace {

namespace fs = std::filesystem;

double cpu_seconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_of(kmeans_probe& km, const std::string& path) {
    const double cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    km.printCluster(path);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  thread_n %2d: %.3f s, cpu %.3f s\n", km.thread_n, wall, cpu_seconds() - cpu);
    return wall;
}

bool same_files(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int k = argc > 3 ? std::atoi(argv[3]) : 8;
    const fs::path dir = argc > 4 ? fs::path(argv[4]) : fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::path("/tmp");
    if (rows < 1 || cols < 1 || k < 1 || k > rows) {
        std::fprintf(stderr, "usage: report_bench [ROWS] [COLS] [K] [DIR]\n");
        return 1;
    }

    kmeans_probe km(rows, cols, k);
    unsigned long long state = 20261215;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int c = 0; c < cols; ++c) km.clabel[c] = "gene" + std::to_string(c + 1);
    for (int r = 0; r < rows; ++r) {
        km.rlabel[r] = "cell_" + std::to_string(r + 1);
        for (int c = 0; c < cols; ++c) {
            const unsigned long long u = next();
            km.data[r][c] = u % 10 < 3 ? 0.0 : static_cast<double>(u % 15000) / 1000.0;
        }
    }
    // Each row in cluster r % k at a distance of a few digits; every 50th row
    // tied between two clusters, so it stands in no block.
    for (int i = 0; i < k; ++i) km.center[i] = i;
    for (int r = 0; r < rows; ++r) {
        for (int m = 0; m < rows; ++m) km.distance_matrix[r][m] = r == m ? 0.0 : static_cast<double>(next() % 100000) / 7.0;
        for (int i = 0; i < k; ++i) km.cluster[r][i] = 0.0;
        if (r % 50 == 49 && k > 1) {
            km.cluster[r][r % k] = km.cluster[r][(r + 1) % k] = 0.5;
        } else {
            km.cluster[r][r % k] = 1.0;
        }
    }

    const fs::path one = dir / "report_bench_one.txt", many = dir / "report_bench_many.txt";
    // Each form twice in turns, keeping its shorter time.
    double plain = 1e300, threaded = 1e300;
    for (int round = 0; round < 2; ++round) {
        km.thread_n = 1;
        plain = std::min(plain, seconds_of(km, one.string()));
        km.thread_n = 64;
        threaded = std::min(threaded, seconds_of(km, many.string()));
    }
    const bool same = same_files(one, many);
    std::printf("report of %d x %d, K=%d, %.0f MB in %s\n", rows, cols, k, static_cast<double>(fs::file_size(one)) / 1e6,
                dir.c_str());
    std::printf("%-34s one thread %8.3f s   workers %8.3f s   ratio %6.1f   %s\n", "report, best of 2", plain, threaded,
                plain / threaded, same ? "same report" : "REPORTS DIFFER");
    fs::remove(one);
    fs::remove(many);
    return same ? 0 : 1;
}
