#pragma once
// Tables that stress the distance measures, and the rows of a table as the
// engine takes them.
#include <cstddef>
#include <random>
#include <vector>

#include "distance_reference.h"
#include "fixtures.h"

namespace distance_tables {

using table = std::vector<std::vector<double>>;

enum class odd_cells { none, nan, inf, signed_nans };

// Rows that stress the measures: small integers and halves (many ties),
// zeros, negatives, copies of earlier rows, rows of zeros, constant rows, and
// a few NaN or infinite cells.
inline table awkward_table(int rows, int cols, odd_cells odd, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(-4, 6);
    table t;
    for (int r = 0; r < rows; ++r) {
        std::vector<double> row(static_cast<size_t>(cols));
        const int kind = r % 9;
        for (double& v : row) {
            if (kind == 1)
                v = 0.0;
            else if (kind == 2)
                v = 2.5;
            else
                v = value(gen) * (kind == 3 ? 0.5 : 1.0) * (kind == 4 && (gen() & 1) ? 0.0 : 1.0);
        }
        if (kind == 5 && r >= 3) row = t[static_cast<size_t>(r - 3)];
        t.push_back(row);
    }
    if (cols > 0 && odd == odd_cells::nan) {
        t[static_cast<size_t>(rows / 3)][static_cast<size_t>(cols / 2)] = nan_v;
        t[static_cast<size_t>(rows - 1)][0] = nan_v;
    }
    // NaNs of both signs, in one column and in different ones, so that a sum
    // or product meets two NaNs: which one it keeps shows its operand order.
    if (cols > 3 && odd == odd_cells::signed_nans) {
        t[static_cast<size_t>(rows / 3)][1] = nan_v;
        t[static_cast<size_t>(rows / 3)][static_cast<size_t>(cols - 2)] = -nan_v;
        t[static_cast<size_t>(rows / 2)][1] = -nan_v;
        t[static_cast<size_t>(rows - 1)][0] = -nan_v;
        t[static_cast<size_t>(rows - 1)][static_cast<size_t>(cols - 1)] = nan_v;
        t[static_cast<size_t>(rows / 4)][0] = inf_v;
    }
    if (cols > 0 && odd == odd_cells::inf) {
        t[static_cast<size_t>(rows / 4)][0] = inf_v;
        t[static_cast<size_t>(rows / 2)][static_cast<size_t>(cols - 1)] = -inf_v;
        t[static_cast<size_t>(rows - 2)][static_cast<size_t>(cols / 3)] = inf_v;
    }
    return t;
}

// The rows of a table as the engine takes them: row pointers and each row's
// length.
class row_views {
public:
    explicit row_views(table& rows) {
        for (std::vector<double>& row : rows) {
            data_.push_back(row.data());
            lengths_.push_back(row_length(row.data(), static_cast<int>(row.size())));
        }
    }
    double** data() const { return const_cast<double**>(data_.data()); }
    const double* lengths() const { return lengths_.data(); }

private:
    std::vector<double*> data_;
    std::vector<double> lengths_;
};

}  // namespace distance_tables
