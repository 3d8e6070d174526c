#pragma once

// The straightforward density estimates: every value compared with every
// value, the sums in index order. The fast forms of the measures must give
// the same densities bit for bit.
void reference_kernel_df(double* data_vec, int x_n, double* density);
void reference_cal_pdf(double* data_vec, int x_n, double* weights, bool sparse_matrix);
void reference_cal_pdf_wt(double* data_vec, double* weights, int x_n, double* dens);
