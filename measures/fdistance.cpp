#include "fdistance.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "fatal.h"

namespace {

// Sum and product whose NaN, when both operands are NaN, is always the first
// operand's. Processors return one of the two NaNs and the compiler may swap
// the operands of a commutative operation, so without this the sign of such a
// NaN would depend on the processor and the compiler; the distance kernels
// keep the same rule, and every pair's bits stay the same everywhere.
inline double first_nan_add(double a, double b) { return a != a ? a + a : a + b; }
inline double first_nan_mul(double a, double b) { return a != a ? a * a : a * b; }

// One step of a single-precision running sum: the term is formed in double by
// the caller, added to the sum widened to double, and the result rounded back.
inline void add_single(float& sum, double term) {
    sum = static_cast<float>(first_nan_add(static_cast<double>(sum), term));
}

void check_equal_length(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) fatal("error(cpt_corr): length of x and y not equal.");
}

// Quotient of single-precision sums: single-precision roots, product and
// division; a product of exactly 0 gives zero_value.
double single_cosine(float dot_product, float ss_x, float ss_y, double zero_value) {
    const float module_x = std::sqrt(ss_x);
    const float module_y = std::sqrt(ss_y);
    const float product = module_x * module_y;
    if (product == 0.0f) return zero_value;
    const float cosin_ab = dot_product / product;
    return cosin_ab;
}

}  // namespace

double fdistance(double* x, double* y, int cn, int distance_type) {
    switch (distance_type) {
        case dtype_euclidean: return Euclidean(x, y, cn);
        case dtype_pearson: return Pearson(x, y, cn);
        case dtype_ratio: return Ratio(x, y, cn);
        case dtype_spearman: return Spearman(x, y, cn);
        default: fatal("wrong distance type.");
    }
}

double dist_cosin(double* x, double* y, double model_x, double model_y, int cn, int /*distance_type*/) {
    double dot_product = 0.0;
    for (int ci = 0; ci < cn; ++ci) dot_product = first_nan_add(dot_product, first_nan_mul(x[ci], y[ci]));
    return cosine_from(dot_product, model_x, model_y);
}

double Euclidean(double* x, double* y, int cn) {
    float sse_xy = 0.0f;
    for (int i = 0; i < cn; ++i) {
        const double d = x[i] - y[i];
        add_single(sse_xy, d * d);
    }
    return euclidean_from(sse_xy);
}

double Euclidean(std::vector<double>& x, std::vector<double>& y) {
    if (x.size() != y.size() || x.empty()) fatal("error(euclidean_distance): length of x and y are wrong.");
    return Euclidean(x.data(), y.data(), static_cast<int>(x.size()));
}

// 1 - Cosin_AB of the centred rows, clamped, in the steps the distance phase
// takes apart.
double Pearson(double* x, double* y, int cn) {
    const size_t n = cn > 0 ? static_cast<size_t>(cn) : 0;
    std::vector<double> xv(n), yv(n);
    const double module_x = centre_row(x, cn, xv.data());
    const double module_y = centre_row(y, cn, yv.data());
    double dot_product = 0.0;
    for (size_t i = 0; i < n; ++i) dot_product = first_nan_add(dot_product, first_nan_mul(xv[i], yv[i]));
    return pearson_from(dot_product, module_x, module_y);
}

double centre_row(const double* x, int cn, double* centred) {
    double sum_x = 0.0;
    for (int i = 0; i < cn; ++i) sum_x = first_nan_add(sum_x, x[i]);
    double ss_x = 0.0;
    if (cn > 0) {
        const double divisor = static_cast<float>(cn);
        const double mean_x = sum_x / divisor;
        for (int i = 0; i < cn; ++i) {
            centred[i] = x[i] - mean_x;
            ss_x = first_nan_add(ss_x, centred[i] * centred[i]);
        }
    }
    return std::sqrt(ss_x);
}

double Cosin_AB(std::vector<double>& x, std::vector<double>& y) {
    check_equal_length(x, y);
    const unsigned int cn = static_cast<unsigned int>(x.size());
    double dot_product = 0.0, ss_x = 0.0, ss_y = 0.0;
    for (unsigned int i = 0; i < cn; ++i) {
        dot_product = first_nan_add(dot_product, first_nan_mul(x[i], y[i]));
        ss_x = first_nan_add(ss_x, x[i] * x[i]);
        ss_y = first_nan_add(ss_y, y[i] * y[i]);
    }
    return cosin_from(dot_product, std::sqrt(ss_x), std::sqrt(ss_y));
}

double Ratio(double* x, double* y, int cn) {
    int intersection_n = 0, union_n = 0;
    for (int i = 0; i < cn; ++i) {
        const bool in_x = x[i] > 0, in_y = y[i] > 0;
        if (in_x && in_y) ++intersection_n;
        if (in_x || in_y) ++union_n;
    }
    return ratio_from(intersection_n, union_n);
}

double Spearman(double* x, double* y, int cn) {
    const int n = cn > 0 ? cn : 0;
    std::vector<double> vec_x(x, x + n), vec_y(y, y + n);
    std::vector<double> rank_x(n), rank_y(n);
    cal_rank(vec_x, cn, rank_x.data());
    cal_rank(vec_y, cn, rank_y.data());
    return Pearson(rank_x.data(), rank_y.data(), cn);
}

double Sin2A(double* x, int cn) {
    float tmp_sum = 0.0f, tmp_srss = 0.0f;
    for (int i = 0; i < cn; ++i) {
        add_single(tmp_sum, x[i]);
        add_single(tmp_srss, x[i] * x[i]);
    }
    float sin_x = 0.0f;
    if (tmp_srss != 0.0f) {
        const double sum_sq = static_cast<double>(tmp_sum) * static_cast<double>(tmp_sum);
        const double n_srss = static_cast<float>(cn) * tmp_srss;
        const double under_root = 1.0 - sum_sq / n_srss;
        // The exact value is never negative (Cauchy-Schwarz); below 0 it is a
        // rounding of 0, the row lying along the all-ones direction.
        sin_x = under_root < 0.0 ? 0.0f : static_cast<float>(std::sqrt(under_root));
    }
    const double s = sin_x;
    const float cos_x = static_cast<float>(std::sqrt(1.0 - s * s));
    const float sin_2x = static_cast<float>(static_cast<double>(cos_x) * (s + s));
    return sin_2x;
}

double Sin2A(std::vector<double>& x) {
    if (x.empty()) fatal("error(cpt_corr): length of x equal 0.");
    return Sin2A(x.data(), static_cast<int>(x.size()));
}

double WPearson(double* x, double* y, int cn) {
    const int n = cn > 0 ? cn : 0;
    std::vector<double> wt(n, 0.0);
    int sum_wt = 0;
    for (int i = 0; i < n; ++i) {
        if (x[i] > 0 || y[i] > 0) {
            wt[i] = 1.0;
            ++sum_wt;
        }
    }
    // With no positive entry in either row every weight stays 0: the means
    // are 0, the weighted cosine takes its zero-length value 0, and the
    // distance is 0.5, that of no correlation.
    if (sum_wt > 0)
        for (int i = 0; i < n; ++i) wt[i] /= sum_wt;
    double mean_x = 0.0, mean_y = 0.0;
    for (int i = 0; i < n; ++i) {
        mean_x += wt[i] * x[i];
        mean_y += wt[i] * y[i];
    }
    std::vector<double> xv(n), yv(n);
    for (int i = 0; i < n; ++i) {
        xv[i] = x[i] - mean_x;
        yv[i] = y[i] - mean_y;
    }
    return (1.0 - wCosin_AB(xv, yv, wt)) / 2.0;
}

double wCosin_AB(std::vector<double>& x, std::vector<double>& y, std::vector<double>& wt) {
    check_equal_length(x, y);
    // A weight vector shorter than the rows would be read past its end.
    if (wt.size() < x.size()) fatal("error(cpt_corr): length of x and y not equal.");
    const unsigned int cn = static_cast<unsigned int>(x.size());
    float dot_product = 0.0f, ss_x = 0.0f, ss_y = 0.0f;
    for (unsigned int i = 0; i < cn; ++i) {
        add_single(dot_product, x[i] * y[i] * wt[i]);
        add_single(ss_x, x[i] * x[i] * wt[i]);
        add_single(ss_y, y[i] * y[i] * wt[i]);
    }
    return single_cosine(dot_product, ss_x, ss_y, 0.0);
}

double Cosin_AB(double* x, double* y, int cn) {
    float dot_product = 0.0f, ss_x = 0.0f, ss_y = 0.0f;
    for (int i = 0; i < cn; ++i) {
        add_single(dot_product, first_nan_mul(x[i], y[i]));
        add_single(ss_x, x[i] * x[i]);
        add_single(ss_y, y[i] * y[i]);
    }
    return single_cosine(dot_product, ss_x, ss_y, 1.0);
}
