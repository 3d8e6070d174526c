// Scores of every object on the leading principal components of the table.
// The analysis itself is the library's truncated sparse PCA; the projection
// onto its directions is done here, on the table with only its non-zero cells
// centred, so that an empty cell adds nothing to a score.
#include <exception>

#include "dataanalysis.h"
#include "fatal.h"
#include "kmeans.h"
#include "linalg.h"

namespace {

// Writes the `requested` variances into ctribute and the scores into the
// first `requested` columns of component.
void project_rows(double** data, int nrow, int ncol, int requested, double* ctribute, double** component) {
    try {
        alglib::sparsematrix xsparse;
        alglib::sparsecreate(nrow, ncol, 0, xsparse);
        // A zero is not stored; the library refuses a value that is not finite.
        for (int r = 0; r < nrow; ++r)
            for (int c = 0; c < ncol; ++c) alglib::sparseset(xsparse, r, c, data[r][c]);
        alglib::sparseconverttocrs(xsparse);

        alglib::real_1d_array s;
        alglib::real_2d_array v;
        alglib::pcatruncatedsubspacesparse(xsparse, nrow, ncol, requested, 1e-9, 0, s, v);
        for (int c = 0; c < requested; ++c) ctribute[c] = s[c];

        // Column means over every object, empty cells counting as 0.
        alglib::real_1d_array col_means;
        col_means.setlength(ncol);
        const double vv = 1.0 / nrow;
        alglib::real_1d_array b1;
        b1.setlength(nrow);
        for (int r = 0; r < nrow; ++r) b1[r] = vv;
        alglib::sparsemtv(xsparse, b1, col_means);

        // Centre the non-zero cells only; a cell equal to its mean becomes 0
        // and drops out of the storage.
        alglib::sparseconverttohash(xsparse);
        for (int r = 0; r < nrow; ++r) {
            for (int c = 0; c < ncol; ++c) {
                const double value_ori = alglib::sparseget(xsparse, r, c);
                if (value_ori != 0) {
                    const double value_adj = value_ori - col_means[c];
                    alglib::sparseset(xsparse, r, c, value_adj);
                }
            }
        }

        // The transpose times the directions is the partly centred table times them.
        alglib::sparseconverttocrs(xsparse);
        alglib::sparsetransposecrs(xsparse);
        alglib::real_2d_array components;
        alglib::sparsemtm(xsparse, v, requested, components);
        for (int r = 0; r < nrow; ++r)
            for (int c = 0; c < requested; ++c) component[r][c] = components[r][c];
    } catch (const alglib::ap_error&) {
        fatal("principal component analysis failed.");
    } catch (const std::exception&) {
        fatal("principal component analysis failed.");
    }
}

}  // namespace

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
