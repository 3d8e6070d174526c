#pragma once

// Array statistics.
double vec_sum(double* vec_data, int x_n);
double vec_stdev(double* vec_data, int x_n);
double vec_min(double* vec_data, int x_n);
double vec_max(double* vec_data, int x_n);

// Bandwidth and one-dimensional density estimates.
double default_bandwidth(double* data_vec, int x_n);
double box_kf(double x, double xi, double h);
void kernel_df(double* data_vec, int x_n, double* density);
double box_pdf(double x, double rg_min, double rg_max);
double box_pdf_wt(double x, double wt, double rg_min, double rg_max);
void cal_pdf(double* data_vec, int x_n, double* weights, bool sparse_matrix);
void cal_pdf_wt(double* data_vec, double* weights, int x_n, double* dens);
