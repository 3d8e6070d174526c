#include "stats.h"

#include <cmath>
#include <vector>

#include "fatal.h"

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

void kernel_df(double* data_vec, int x_n, double* density) {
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

double box_pdf(double x, double rg_min, double rg_max) {
    if (x < rg_min || x > rg_max) return 0.0;
    return 1.0 / (rg_max - rg_min);
}

double box_pdf_wt(double x, double wt, double rg_min, double rg_max) {
    if (x < rg_min || x > rg_max) return 0.0;
    return wt / (rg_max - rg_min);
}

namespace {

// The clipped-window estimate shared by cal_pdf and cal_pdf_wt; without
// weights every value inside a window counts 1.
void window_density(double* data_vec, double* weights, int x_n, double h, double* out) {
    if (h == 0.0) {
        for (int i = 0; i < x_n; ++i) out[i] = 1.0 / x_n;
        return;
    }
    const double data_max = vec_max(data_vec, x_n);
    const double data_min = vec_min(data_vec, x_n);
    for (int i = 0; i < x_n; ++i) {
        const double x = data_vec[i];
        double data_rg_min = x - 0.5 * h;
        if (data_min > data_rg_min) data_rg_min = data_min;
        double data_rg_max = 0.5 * h + x;
        if (data_rg_max > data_max) data_rg_max = data_max;
        if (data_rg_max - data_rg_min == 0.0) {
            out[i] = 1.0 / x_n;
            continue;
        }
        double da = 0.0;
        for (int j = 0; j < x_n; ++j)
            da += weights ? box_pdf_wt(data_vec[j], weights[j], data_rg_min, data_rg_max)
                          : box_pdf(data_vec[j], data_rg_min, data_rg_max);
        out[i] = da / x_n;
    }
}

}  // namespace

void cal_pdf(double* data_vec, int x_n, double* weights, bool sparse_matrix) {
    double h;
    if (sparse_matrix) {
        std::vector<double> data_plus;
        for (int i = 0; i < x_n; ++i)
            if (data_vec[i] > 0) data_plus.push_back(data_vec[i]);
        h = default_bandwidth(data_plus.data(), static_cast<int>(data_plus.size()));
    } else {
        h = default_bandwidth(data_vec, x_n);
    }
    window_density(data_vec, nullptr, x_n, h, weights);
}

void cal_pdf_wt(double* data_vec, double* weights, int x_n, double* dens) {
    window_density(data_vec, weights, x_n, default_bandwidth(data_vec, x_n), dens);
}
