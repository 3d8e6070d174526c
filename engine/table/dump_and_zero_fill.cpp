// The table of values as a whole: dumping it in the input table's layout, and
// replacing its zero cells by small values drawn below the smallest non-zero
// value of their row or column.
#include <cstdint>
#include <iostream>

#include "kmeans.h"

namespace {

// The fillers' draws: a generator of the classic C library form, integers from
// 0 to 32767, written out because this platform's rand() has another range
// and sequence. Each draw is turned into a fraction in [0, 1).
class fill_random {
public:
    explicit fill_random(std::uint32_t seed) : state_(seed) {}
    double fraction() {
        state_ = state_ * 214013u + 2531011u;  // modulo 2^32 by unsigned wrap-around
        return static_cast<double>((state_ >> 16) & 0x7fffu) / 32768.0;
    }

private:
    std::uint32_t state_;
};

// Every filler starts its draws afresh from this seed, so a second call on the
// same values gives the same replacements.
constexpr std::uint32_t fill_seed = 123456;

// The non-zero extremes and zero count of one row or column. -1.0 doubles as
// the "nothing seen yet" mark, so a non-zero value that follows a -1.0 starts
// both extremes again.
struct zero_band {
    double min_jindex = -1.0;
    double max_jindex = -1.0;
    int zero_n = 0;

    void take(double v) {
        if (v == 0.0) {
            ++zero_n;
        } else if (min_jindex == -1.0) {
            min_jindex = v;
            max_jindex = v;
        } else {
            if (v < min_jindex) min_jindex = v;
            if (v > max_jindex) max_jindex = v;
        }
    }

    // Width spread over the zero cells, relative to the non-zero range and to
    // the share of non-zero cells among the cells_n of the unit.
    double width(int cells_n) const {
        return static_cast<double>(zero_n) * (max_jindex - min_jindex) / static_cast<double>(cells_n - zero_n);
    }
};

}  // namespace

void kmeans::print_data() {
    std::cout << "# LABLE-ID";
    for (int c = 0; c < ncol; ++c) std::cout << '\t' << clabel[c];
    std::cout << std::endl;
    for (int r = 0; r < nrow; ++r) {
        std::cout << rlabel[r];
        for (int c = 0; c < ncol; ++c) std::cout << '\t' << data[r][c];
        std::cout << std::endl;
    }
}

void kmeans::filling_zero() {
    fill_random draws(fill_seed);
    for (int r = 0; r < nrow; ++r) {
        zero_band band;
        for (int c = 0; c < ncol; ++c) band.take(data[r][c]);
        // A row of zeros has no band (0 / 0): it keeps its zeros, but its cells
        // still take their draws, so every later row receives the same values
        // as it would beside any other row.
        const bool all_zero = band.zero_n == ncol;
        const double random_range = all_zero ? 0.0 : band.width(ncol);
        if (!all_zero && random_range > band.min_jindex) std::cout << "random_range > min_jindex" << std::endl;
        for (int c = 0; c < ncol; ++c) {
            if (data[r][c] != 0.0) continue;
            const double u = draws.fraction();
            if (!all_zero) data[r][c] = band.min_jindex - u * random_range;
        }
    }
}

void kmeans::filling_zero2() {
    fill_random draws(fill_seed);
    for (int c = 0; c < ncol; ++c) {
        zero_band band;
        for (int r = 0; r < nrow; ++r) band.take(data[r][c]);
        double random_range = band.zero_n == nrow ? 1.0 : band.width(nrow);
        // Capped so that the values drawn below a positive minimum stay positive.
        if (random_range > band.min_jindex) random_range = band.min_jindex;
        for (int r = 0; r < nrow; ++r) {
            if (data[r][c] != 0.0) continue;
            data[r][c] = band.min_jindex - draws.fraction() * random_range;
        }
    }
}
