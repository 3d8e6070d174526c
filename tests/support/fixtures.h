#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Values and small matrices that many tests build their cases from.

inline constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf_v = std::numeric_limits<double>::infinity();

// The bits of a value, so that a comparison tells apart what == does not:
// NaN payloads and signs, -0.0 and 0.0.
inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

inline std::vector<uint64_t> bits(const std::vector<double>& values) {
    std::vector<uint64_t> out;
    for (double v : values) out.push_back(bits(v));
    return out;
}

// Distances of points on a line, |x_i - x_j|: sums, nearest objects and
// medoids are easy to work by hand.
inline std::vector<std::vector<double>> line_matrix(const std::vector<double>& x) {
    std::vector<std::vector<double>> m(x.size(), std::vector<double>(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < x.size(); ++j) m[i][j] = std::fabs(x[i] - x[j]);
    return m;
}

// Copies the values into an array of the object under test.
inline void set_values(double* dst, const std::vector<double>& src) {
    for (size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
}
