// Scores of every object on the leading principal components of the table.
// The analysis itself is the library's truncated sparse PCA; the projection
// onto its directions is done here, on the table with only its non-zero cells
// centred, so that an empty cell adds nothing to a score.
#include "projection.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "dataanalysis.h"
#include "fatal.h"
#include "kmeans.h"
#include "memory_plan.h"

namespace {

// The cells that `keep` stores, value(r, c) each, counted per row first so
// that the storage is made once at its size and filled row by row, each row
// from left to right.
template <typename Value>
void build_rows(int nrow, int ncol, Value value, alglib::sparsematrix& m) {
    alglib::integer_1d_array per_row;
    per_row.setlength(nrow > 0 ? nrow : 0);
    for (int r = 0; r < nrow; ++r) {
        alglib::ae_int_t count = 0;
        for (int c = 0; c < ncol; ++c)
            if (value(r, c) != 0) ++count;
        per_row[r] = count;
    }
    alglib::sparsecreatecrs(nrow, ncol, per_row, m);
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < ncol; ++c) {
            const double v = value(r, c);
            if (v != 0) alglib::sparseset(m, r, c, v);
        }
}

// Writes the `requested` variances into ctribute and the scores into the
// first `requested` columns of component.
void project_rows(double** data, int nrow, int ncol, int requested, double* ctribute, double** component) {
    try {
        alglib::real_2d_array v;
        alglib::real_1d_array col_means;
        {
            alglib::sparsematrix xsparse;
            sparse_table(data, nrow, ncol, xsparse);
            alglib::real_1d_array s;
            alglib::pcatruncatedsubspacesparse(xsparse, nrow, ncol, requested, 1e-9, 0, s, v);
            for (int c = 0; c < requested; ++c) ctribute[c] = s[c];

            // Column means over every object, empty cells counting as 0.
            col_means.setlength(ncol);
            const double vv = 1.0 / nrow;
            alglib::real_1d_array b1;
            b1.setlength(nrow);
            for (int r = 0; r < nrow; ++r) b1[r] = vv;
            alglib::sparsemtv(xsparse, b1, col_means);
        }

        // The transpose times the directions is the partly centred table
        // times them; the transpose is built straight from the table, so no
        // copy of the table's size is made.
        alglib::sparsematrix ysparse;
        partly_centred_transpose(data, nrow, ncol, col_means, ysparse);
        alglib::real_2d_array components;
        alglib::sparsemtm(ysparse, v, requested, components);
        for (int r = 0; r < nrow; ++r)
            for (int c = 0; c < requested; ++c) component[r][c] = components[r][c];
    } catch (const alglib::ap_error&) {
        fatal("principal component analysis failed.");
    } catch (const std::exception&) {
        fatal("principal component analysis failed.");
    }
}

}  // namespace

void sparse_table(double** data, int nrow, int ncol, alglib::sparsematrix& x) {
    build_rows(nrow, ncol, [data](int r, int c) { return data[r][c]; }, x);
}

// The transpose is written row by row, a column of the table each; the
// columns are gathered a few at a time, so that the table itself is read
// along its rows.
void partly_centred_transpose(double** data, int nrow, int ncol, const alglib::real_1d_array& col_means,
                              alglib::sparsematrix& yt) {
    auto centred = [&](int r, int c) { return data[r][c] != 0 ? data[r][c] - col_means[c] : 0.0; };
    alglib::integer_1d_array per_row;
    per_row.setlength(ncol > 0 ? ncol : 0);
    for (int c = 0; c < ncol; ++c) per_row[c] = 0;
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < ncol; ++c)
            if (centred(r, c) != 0) ++per_row[c];
    alglib::sparsecreatecrs(ncol, nrow, per_row, yt);
    constexpr int gathered_columns = 8;
    const size_t n = nrow > 0 ? static_cast<size_t>(nrow) : 0;
    std::vector<double> gathered(gathered_columns * n);
    for (int first = 0; first < ncol; first += gathered_columns) {
        const int width = std::min(gathered_columns, ncol - first);
        for (int r = 0; r < nrow; ++r)
            for (int j = 0; j < width; ++j) gathered[static_cast<size_t>(j) * n + static_cast<size_t>(r)] = centred(r, first + j);
        for (int j = 0; j < width; ++j)
            for (int r = 0; r < nrow; ++r) {
                const double v = gathered[static_cast<size_t>(j) * n + static_cast<size_t>(r)];
                if (v != 0) alglib::sparseset(yt, first + j, r, v);
            }
    }
}

// The table in compressed-row form (a value and a 64-bit column number per
// non-zero cell, at most n x c, and four indexes of n entries) with the
// analysis' own storage (a few n x k and c x k arrays); then the transpose of
// the partly centred table (as many cells, indexes of c entries) and its
// gathered columns; beside them the directions (c x k) and the scores (n x k).
long double projection_bytes(size_t r, size_t c, size_t k) {
    const long double n = static_cast<long double>(r), cols = static_cast<long double>(c),
                      kk = static_cast<long double>(k);
    const long double crs = 16.0L * n * cols + 32.0L * n, transpose = 16.0L * n * cols + 32.0L * cols + 64.0L * n;
    return std::max(crs + 32.0L * (n + cols) * kk, transpose) + 8.0L * (cols + n) * kk;
}

void kmeans::run_pca() {
    component_n = K <= ncol ? K : ncol;
    project_rows(data, nrow, ncol, component_n, ctribute, component);
}

void kmeans::run_pca1() {
    // One component needs one slot in ctribute and in every row of component;
    // with K below 1 the buffers have none.
    if (K < 1) fatal("principal component analysis failed.");
    component_n = 1;
    project_rows(data, nrow, ncol, component_n, ctribute, component);
}
