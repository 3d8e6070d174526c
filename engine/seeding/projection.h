#pragma once
#include "linalg.h"

// The sparse tables the projection hands to the library, each built straight
// in compressed-row form at its size: the same matrices, entry for entry, as
// the library's conversion of a cell-by-cell build in hash storage.

// The non-zero cells of the nrow x ncol table data. The library refuses a
// value that is not finite and a table without rows or columns.
void sparse_table(double** data, int nrow, int ncol, alglib::sparsematrix& x);

// The transpose (ncol x nrow) of the table with each non-zero cell less its
// column's mean; a zero cell stays 0, and a cell equal to its mean becomes 0
// and is not stored. The library's transpose of that table, entry for entry.
void partly_centred_transpose(double** data, int nrow, int ncol, const alglib::real_1d_array& col_means,
                              alglib::sparsematrix& yt);
