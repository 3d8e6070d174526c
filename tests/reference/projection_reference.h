#pragma once
#include <vector>

// The straightforward projection, all of it the library's: every cell of the
// table set in hash storage sized for no cell, then converted to compressed
// rows; the library's truncated sparse analysis of that matrix (eps 1e-9, its
// own limit on the rounds); the column means by its transposed product with
// 1/N; the non-zero cells centred through single-cell reads and writes in
// hash storage; the transpose of that times the directions.
struct library_projection_result {
    std::vector<double> variances;                // k, largest first
    std::vector<std::vector<double>> directions;  // directions[j][c]
    std::vector<std::vector<double>> scores;      // scores[r][c]
};

library_projection_result library_projection(double** data, int nrow, int ncol, int k);
