#pragma once
#include <cstdint>
#include <vector>

// Array statistics.
double vec_sum(double* vec_data, int x_n);
double vec_stdev(double* vec_data, int x_n);
double vec_min(double* vec_data, int x_n);
double vec_max(double* vec_data, int x_n);

// Bandwidth and one-dimensional density estimates. Every function here runs on
// the calling thread.
double default_bandwidth(double* data_vec, int x_n);
double box_kf(double x, double xi, double h);
void kernel_df(double* data_vec, int x_n, double* density);
double box_pdf(double x, double rg_min, double rg_max);
double box_pdf_wt(double x, double wt, double rg_min, double rg_max);
void cal_pdf(double* data_vec, int x_n, double* weights, bool sparse_matrix);
void cal_pdf_wt(double* data_vec, double* weights, int x_n, double* dens);

// The straightforward forms of the three estimates: every value compared with
// every value, the sums in index order. The fast forms above give the same
// bits and take these for arrays with a non-finite value.
void kernel_df_pairwise(double* data_vec, int x_n, double* density);
void cal_pdf_pairwise(double* data_vec, int x_n, double* weights, bool sparse_matrix);
void cal_pdf_wt_pairwise(double* data_vec, double* weights, int x_n, double* dens);

// The bandwidth cal_pdf takes: from the values above 0 alone with
// sparse_matrix set, else from all values.
double cal_pdf_bandwidth(double* data_vec, int x_n, bool sparse_matrix);

// The clipped-window estimate of cal_pdf (weights null) and cal_pdf_wt,
// prepared once so that its densities can be taken range by range, as a
// caller spreading them over threads needs: each value's density is its own,
// so any split gives the same bits. The values and weights must outlive it and
// stay unchanged. Ends the run as cal_pdf does ("x_n < 1", "No valid number in
// vec_max()!") when it is made.
class window_estimate {
public:
    enum form { fast, pairwise };
    window_estimate(const double* data_vec, const double* weights, int x_n, double h, form how = fast);

    // The densities of the values begin .. end-1, into out[begin .. end-1].
    void densities(int begin, int end, double* out) const;
    // Whether a density costs more than a few binary searches: weighted
    // windows, and arrays compared pair by pair.
    bool costly() const { return h_ != 0.0 && (weights_ != nullptr || !sorted_form_); }

private:
    const double* data_;
    const double* weights_;
    int n_;
    double h_, data_min_ = 0.0, data_max_ = 0.0;
    bool sorted_form_ = false;  // windows as runs of the sorted values
    std::vector<int> order_;      // value indices by ascending value
    std::vector<double> sorted_;  // the values in that order

    double sorted_sum(double rg_min, double rg_max, std::vector<std::uint64_t>& marked) const;
    double pairwise_sum(double rg_min, double rg_max) const;
};
