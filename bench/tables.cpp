/*
 * Builds the synthetic tables the benchmarks run on. Each random generator first draws per-group
 * profiles and then the rows, each row from one group, naming it by a prefix, its group and its
 * 1-based row number. The same seed and sizes give the same table. The zigzag table uses no
 * randomness. groups must be at least 1, or the group picker's range is empty.
 */
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

// Group centres are uniform in [-10, 10]. Each value is its centre plus standard normal noise,
// rounded to three decimals. Rows pick their group at random, so group sizes vary.
bench_table make_blobs(int rows, int cols, int groups, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> where(-10.0, 10.0);
    std::normal_distribution<double> spread(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, groups - 1);
    std::vector<std::vector<double>> centers(static_cast<size_t>(groups), std::vector<double>(static_cast<size_t>(cols)));
    for (auto& c : centers)
        for (auto& v : c) v = where(gen);
    bench_table t;
    for (int r = 0; r < rows; ++r) {
        int g = pick(gen);
        std::vector<double> row(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c)
            row[static_cast<size_t>(c)] = std::round((centers[static_cast<size_t>(g)][static_cast<size_t>(c)] + spread(gen)) * 1000.0) / 1000.0;
        t.names.push_back("b" + std::to_string(g) + "_" + std::to_string(r + 1));
        t.values.push_back(std::move(row));
    }
    return t;
}

bench_table make_counts(int rows, int cols, int groups, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, groups - 1);
    // Each group raises about a quarter of the columns. A raised column draws a Poisson count of
    // mean 4, any other column a count of mean 0.4.
    std::vector<std::vector<char>> raised(static_cast<size_t>(groups), std::vector<char>(static_cast<size_t>(cols)));
    for (auto& g : raised)
        for (auto& v : g) v = unit(gen) < 0.25;
    std::poisson_distribution<int> low(0.4), high(4.0);
    bench_table t;
    for (int r = 0; r < rows; ++r) {
        int g = pick(gen);
        std::vector<double> row(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            int v = raised[static_cast<size_t>(g)][static_cast<size_t>(c)] ? high(gen) : low(gen);
            // The count is drawn before the zero test, so every value takes two draws, and about
            // 60% of values become zero whatever their count.
            row[static_cast<size_t>(c)] = unit(gen) < 0.6 ? 0.0 : static_cast<double>(v);
        }
        t.names.push_back("g" + std::to_string(g) + "_" + std::to_string(r + 1));
        t.values.push_back(std::move(row));
    }
    return t;
}

bench_table make_expression(int rows, int cols, int groups, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, groups - 1);
    // Per-group log levels are normal with mean 4.5 and deviation 1.2. A value is exp(level plus
    // 0.5 times noise), and about 30% of values are set to zero.
    std::vector<std::vector<double>> level(static_cast<size_t>(groups), std::vector<double>(static_cast<size_t>(cols)));
    for (auto& g : level)
        for (auto& v : g) v = 4.5 + 1.2 * unit(gen);
    bench_table t;
    for (int r = 0; r < rows; ++r) {
        const int g = pick(gen);
        std::vector<double> row(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            const double v = std::exp(level[static_cast<size_t>(g)][static_cast<size_t>(c)] + 0.5 * unit(gen));
            row[static_cast<size_t>(c)] = draw(gen) < 0.3 ? 0.0 : std::round(v * 1000.0) / 1000.0;
        }
        t.names.push_back("e" + std::to_string(g) + "_" + std::to_string(r + 1));
        t.values.push_back(std::move(row));
    }
    return t;
}

bench_table make_distinct(int rows, int cols, int groups, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    const size_t n = static_cast<size_t>(cols);
    std::vector<std::vector<double>> profiles(static_cast<size_t>(groups), std::vector<double>(n));
    for (auto& p : profiles)
        for (auto& v : p) v = 2.0 * unit(gen);
    bench_table t;
    std::vector<double> key(n);
    std::vector<size_t> order(n);
    for (int r = 0; r < rows; ++r) {
        // Groups are taken in turn, so group sizes differ by at most one.
        const int g = r % groups;
        for (size_t c = 0; c < n; ++c) key[c] = profiles[static_cast<size_t>(g)][c] + unit(gen);
        std::iota(order.begin(), order.end(), size_t{0});
        // Ties go to the lower column, so the order is fixed even when keys are equal.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
        std::vector<double> row(n);
        // The row holds each column's rank from 1 to cols. Keys (0.3, -1.2, 0.7) give order (1, 0,
        // 2), so the row is (2, 1, 3).
        for (size_t i = 0; i < n; ++i) row[order[i]] = static_cast<double>(i + 1);
        t.names.push_back("d" + std::to_string(g) + "_" + std::to_string(r + 1));
        t.values.push_back(std::move(row));
    }
    return t;
}

bench_table make_zigzag(int rows, int cols) {
    bench_table t;
    for (int r = 0; r < rows; ++r) {
        // Row r holds (r + 1) / 2 for odd r, -(r / 2) for even r: 0, 1, -1, 2, -2, ...
        // (in integers, so that the first is 0 and not -0).
        const int v = r % 2 == 1 ? (r + 1) / 2 : -(r / 2);
        t.names.push_back("z" + std::to_string(r + 1));
        // Every column of a row holds the same value, and no two rows share a value.
        t.values.push_back(std::vector<double>(static_cast<size_t>(cols), static_cast<double>(v)));
    }
    return t;
}
