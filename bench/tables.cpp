#include "tables.h"

#include <cmath>
#include <random>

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
            row[static_cast<size_t>(c)] = unit(gen) < 0.6 ? 0.0 : static_cast<double>(v);
        }
        t.names.push_back("g" + std::to_string(g) + "_" + std::to_string(r + 1));
        t.values.push_back(std::move(row));
    }
    return t;
}
