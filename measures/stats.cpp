#include "stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fatal.h"
#include "repeated_sum.h"

double vec_sum(double* vec_data, int x_n) {
    if (x_n <= 0) fatal("x_n < 1");
    double res_sum = 0.0;
    for (int i = 0; i < x_n; ++i)
        if (std::isfinite(vec_data[i])) res_sum += vec_data[i];
    return res_sum;
}

double vec_stdev(double* vec_data, int x_n) {
    if (x_n <= 1) return 0.0;
    const double avg = vec_sum(vec_data, x_n) / x_n;
    double s_total = 0.0;
    for (int i = 0; i < x_n; ++i) {
        const double d = vec_data[i] - avg;
        s_total += d * d;
    }
    return std::sqrt(s_total / x_n);
}

double vec_min(double* vec_data, int x_n) {
    if (x_n <= 0) fatal("x_n < 1");
    double res_min = vec_data[0];
    for (int i = 1; i < x_n; ++i)
        if (vec_data[i] < res_min) res_min = vec_data[i];
    return res_min;
}

double vec_max(double* vec_data, int x_n) {
    if (x_n <= 0) fatal("x_n < 1");
    bool valid = false;
    double res_max = 0.0;
    for (int i = 0; i < x_n; ++i) {
        if (!std::isfinite(vec_data[i])) continue;
        if (!valid || vec_data[i] > res_max) res_max = vec_data[i];
        valid = true;
    }
    if (!valid) fatal("No valid number in vec_max()!");
    return res_max;
}

double default_bandwidth(double* data_vec, int x_n) {
    if (x_n <= 1) return 1.0;
    const double sigma = vec_stdev(data_vec, x_n);
    return sigma * std::pow(4.0 / (x_n * 3.0), 0.2);
}

double box_kf(double x, double xi, double h) {
    const double u = std::fabs(x - xi) / h;
    return u <= 1.0 ? 0.5 : 0.0;
}

namespace {

bool all_finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

void kernel_df_pairwise(double* data_vec, int x_n, double* density) {
    const double h = default_bandwidth(data_vec, x_n);
    if (h == 0.0) {
        for (int i = 0; i < x_n; ++i) density[i] = 1.0 / x_n;
        return;
    }
    for (int i = 0; i < x_n; ++i) {
        double da = 0.0;
        for (int j = 0; j < x_n; ++j) da += box_kf(data_vec[i], data_vec[j], h);
        density[i] = da / x_n / h;
    }
}

void kernel_df(double* data_vec, int x_n, double* density) {
    const double h = default_bandwidth(data_vec, x_n);
    if (h == 0.0 || !std::isfinite(h) || !all_finite(data_vec, x_n)) {
        kernel_df_pairwise(data_vec, x_n, density);
        return;
    }
    // A sum of halves is exact, so only the number of values within h counts.
    // Along the sorted values the kernel's own test (a rounded difference over
    // h) holds on one run around each value, so two binary searches with that
    // very test find it.
    std::vector<double> sorted(data_vec, data_vec + x_n);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < x_n; ++i) {
        const double x = data_vec[i];
        auto near = [&](double v) { return box_kf(x, v, h) != 0.0; };
        const auto mid = std::lower_bound(sorted.begin(), sorted.end(), x);
        const auto hi = std::partition_point(mid, sorted.end(), near);
        const auto lo = std::partition_point(sorted.begin(), mid, [&](double v) { return !near(v); });
        const double da = 0.5 * static_cast<double>(hi - lo);
        density[i] = da / x_n / h;
    }
}

double box_pdf(double x, double rg_min, double rg_max) {
    if (x < rg_min || x > rg_max) return 0.0;
    return 1.0 / (rg_max - rg_min);
}

double box_pdf_wt(double x, double wt, double rg_min, double rg_max) {
    if (x < rg_min || x > rg_max) return 0.0;
    return wt / (rg_max - rg_min);
}

window_estimate::window_estimate(const double* data_vec, const double* weights, int x_n, double h, form how)
    : data_(data_vec), weights_(weights), n_(x_n), h_(h) {
    if (h == 0.0) return;  // every density 1 / n
    // vec_max and vec_min only read the values.
    data_max_ = vec_max(const_cast<double*>(data_vec), x_n);
    data_min_ = vec_min(const_cast<double*>(data_vec), x_n);
    // With every value finite a window is one run of the sorted values; a NaN
    // would fall in every window, so such arrays compare every pair.
    sorted_form_ = how == fast && all_finite(data_vec, x_n);
    if (!sorted_form_) return;
    order_.resize(static_cast<size_t>(x_n));
    for (int i = 0; i < x_n; ++i) order_[static_cast<size_t>(i)] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return data_vec[a] < data_vec[b]; });
    sorted_.reserve(order_.size());
    for (const int j : order_) sorted_.push_back(data_vec[j]);
}

// box_pdf or box_pdf_wt of every value, in index order; a value outside adds
// 0.0, which changes no sum that starts at 0.0.
double window_estimate::pairwise_sum(double rg_min, double rg_max) const {
    double da = 0.0;
    for (int j = 0; j < n_; ++j)
        da += weights_ ? box_pdf_wt(data_[j], weights_[j], rg_min, rg_max) : box_pdf(data_[j], rg_min, rg_max);
    return da;
}

// The same sum over the run of sorted values inside [rg_min, rg_max].
double window_estimate::sorted_sum(double rg_min, double rg_max, std::vector<std::uint64_t>& marked) const {
    const size_t lo = static_cast<size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), rg_min) - sorted_.begin());
    const size_t hi = static_cast<size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), rg_max) - sorted_.begin());
    const size_t count = hi > lo ? hi - lo : 0;
    // Equal terms: the sum depends on their number alone.
    if (!weights_) return repeated_sum(1.0 / (rg_max - rg_min), static_cast<int>(count));
    // Weighted terms must be added in index order: mark the window's values,
    // then take the marks word by word, clearing them.
    for (size_t p = lo; p < hi; ++p) {
        const size_t j = static_cast<size_t>(order_[p]);
        marked[j / 64] |= std::uint64_t{1} << (j % 64);
    }
    double da = 0.0;
    for (size_t w = 0; w < marked.size() && count > 0; ++w) {
        for (std::uint64_t bits = marked[w]; bits != 0; bits &= bits - 1) {
            const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            da += box_pdf_wt(data_[j], weights_[j], rg_min, rg_max);
        }
        marked[w] = 0;
    }
    return da;
}

void window_estimate::densities(int begin, int end, double* out) const {
    if (h_ == 0.0) {
        for (int i = begin; i < end; ++i) out[i] = 1.0 / n_;
        return;
    }
    // This range's own marks for the weighted sums, all clear.
    std::vector<std::uint64_t> marked(sorted_form_ && weights_ ? (order_.size() + 63) / 64 : 0, 0);
    for (int i = begin; i < end; ++i) {
        const double x = data_[i];
        double data_rg_min = x - 0.5 * h_;
        if (data_min_ > data_rg_min) data_rg_min = data_min_;
        double data_rg_max = 0.5 * h_ + x;
        if (data_rg_max > data_max_) data_rg_max = data_max_;
        if (data_rg_max - data_rg_min == 0.0) {
            out[i] = 1.0 / n_;
            continue;
        }
        const double da = sorted_form_ ? sorted_sum(data_rg_min, data_rg_max, marked)
                                       : pairwise_sum(data_rg_min, data_rg_max);
        out[i] = da / n_;
    }
}

double cal_pdf_bandwidth(double* data_vec, int x_n, bool sparse_matrix) {
    if (!sparse_matrix) return default_bandwidth(data_vec, x_n);
    std::vector<double> data_plus;
    for (int i = 0; i < x_n; ++i)
        if (data_vec[i] > 0) data_plus.push_back(data_vec[i]);
    return default_bandwidth(data_plus.data(), static_cast<int>(data_plus.size()));
}

void cal_pdf(double* data_vec, int x_n, double* weights, bool sparse_matrix) {
    window_estimate(data_vec, nullptr, x_n, cal_pdf_bandwidth(data_vec, x_n, sparse_matrix)).densities(0, x_n, weights);
}

void cal_pdf_wt(double* data_vec, double* weights, int x_n, double* dens) {
    window_estimate(data_vec, weights, x_n, default_bandwidth(data_vec, x_n)).densities(0, x_n, dens);
}

void cal_pdf_pairwise(double* data_vec, int x_n, double* weights, bool sparse_matrix) {
    window_estimate(data_vec, nullptr, x_n, cal_pdf_bandwidth(data_vec, x_n, sparse_matrix), window_estimate::pairwise)
        .densities(0, x_n, weights);
}

void cal_pdf_wt_pairwise(double* data_vec, double* weights, int x_n, double* dens) {
    window_estimate(data_vec, weights, x_n, default_bandwidth(data_vec, x_n), window_estimate::pairwise)
        .densities(0, x_n, dens);
}
