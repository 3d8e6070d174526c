/*
 * Computes box-kernel density estimates directly, each value against every value with sums in
 * index order; two entry points share one windowed estimate that differs only in where the
 * bandwidth comes from and whether weights enter.
 */
#include "stats_reference.h"

#include <vector>

#include "stats.h"

void reference_kernel_df(double* data_vec, int x_n, double* density) {
    const double h = default_bandwidth(data_vec, x_n);
    // A zero bandwidth would divide by zero, so each value gets 1/x_n.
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

namespace {

void reference_window_density(double* data_vec, double* weights, int x_n, double h, double* out) {
    if (h == 0.0) {
        for (int i = 0; i < x_n; ++i) out[i] = 1.0 / x_n;
        return;
    }
    const double data_max = vec_max(data_vec, x_n);
    const double data_min = vec_min(data_vec, x_n);
    for (int i = 0; i < x_n; ++i) {
        const double x = data_vec[i];
        // The window of width h around x is clipped to the data range: x=0, h=1 and data in [0,5]
        // give [0,0.5].
        double data_rg_min = x - 0.5 * h;
        if (data_min > data_rg_min) data_rg_min = data_min;
        double data_rg_max = 0.5 * h + x;
        if (data_rg_max > data_max) data_rg_max = data_max;
        // A zero-width window, as when all values are equal, falls back to 1/x_n.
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

void reference_cal_pdf(double* data_vec, int x_n, double* weights, bool sparse_matrix) {
    double h;
    // Sparse data takes its bandwidth from the positive values only, though every value is still
    // estimated.
    if (sparse_matrix) {
        std::vector<double> data_plus;
        for (int i = 0; i < x_n; ++i)
            if (data_vec[i] > 0) data_plus.push_back(data_vec[i]);
        h = default_bandwidth(data_plus.data(), static_cast<int>(data_plus.size()));
    } else {
        h = default_bandwidth(data_vec, x_n);
    }
    // The array passed as weights receives the densities, with no weights applied.
    reference_window_density(data_vec, nullptr, x_n, h, weights);
}

void reference_cal_pdf_wt(double* data_vec, double* weights, int x_n, double* dens) {
    reference_window_density(data_vec, weights, x_n, default_bandwidth(data_vec, x_n), dens);
}
