#pragma once
#include <string>
#include <vector>

// A generated table: row names and row-major values.
struct bench_table {
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
};

// Gaussian blobs: GROUPS centers drawn uniformly in [-10, 10]^cols, rows spread
// around them with unit deviation, values rounded to 3 decimals.
bench_table make_blobs(int rows, int cols, int groups, unsigned seed);

// Sparse non-negative counts: each group raises a random quarter of the columns;
// about 70% of cells are 0, the rest small Poisson counts.
bench_table make_counts(int rows, int cols, int groups, unsigned seed);

// Expression-like levels: each group has a log-normal level per column, each
// row scatters around its group's levels; about 30% of cells are 0 (dropouts),
// the others positive with 3 decimals, mostly between 10 and 1000.
bench_table make_expression(int rows, int cols, int groups, unsigned seed);

// Rows of distinct values: each row is a permutation of 1..cols, the order of
// its group's random profile plus unit noise (cols up to 999999, so that every
// value prints exactly).
bench_table make_distinct(int rows, int cols, int groups, unsigned seed);

// One value per row in the order 0, 1, -1, 2, -2, ... (the same value in every
// column): each new row lies farther from the first than every row before it.
bench_table make_zigzag(int rows, int cols);
