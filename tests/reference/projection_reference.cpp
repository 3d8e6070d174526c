/*
 * Computes principal component scores entirely with ALGLIB's sparse routines. The table is loaded
 * into a sparse matrix, and k directions with their variances are taken from it. The stored cells
 * are then centred by the column means, and the scores are the matrix times the directions. The
 * results are copied into plain vectors indexed [column][component] and [row][component].
 */
#include "projection_reference.h"

#include <cstddef>

#include "dataanalysis.h"
#include "linalg.h"

library_projection_result library_projection(double** data, int nrow, int ncol, int k) {
    alglib::sparsematrix s;
    alglib::sparsecreate(nrow, ncol, 0, s);
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < ncol; ++c) alglib::sparseset(s, r, c, data[r][c]);
    alglib::sparseconverttocrs(s);
    alglib::real_1d_array variances;
    alglib::real_2d_array directions;
    // Tolerance 1e-9, and 0 leaves the iteration limit to the library.
    alglib::pcatruncatedsubspacesparse(s, nrow, ncol, k, 1e-9, 0, variances, directions);

    alglib::real_1d_array weights, means;
    weights.setlength(nrow);
    means.setlength(ncol);
    for (int r = 0; r < nrow; ++r) weights[r] = 1.0 / nrow;
    // Multiplying the transpose by weights of 1/N gives the column means: a column 2, 0, 4 over N
    // = 3 has mean 2/3 + 0 + 4/3 = 2.
    alglib::sparsemtv(s, weights, means);
    alglib::sparseconverttohash(s);
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < ncol; ++c) {
            const double cell = alglib::sparseget(s, r, c);
            // Only non-zero cells are shifted; zero cells keep 0 instead of -mean.
            if (cell != 0) alglib::sparseset(s, r, c, cell - means[c]);
        }
    alglib::sparseconverttocrs(s);
    // After the transpose the matrix is ncol x nrow, so sparsemtm (the transpose times directions)
    // yields nrow x k scores.
    alglib::sparsetransposecrs(s);
    alglib::real_2d_array scores;
    alglib::sparsemtm(s, directions, k, scores);

    const size_t n = static_cast<size_t>(nrow), p = static_cast<size_t>(ncol), kk = static_cast<size_t>(k);
    library_projection_result out{std::vector<double>(kk), std::vector<std::vector<double>>(p, std::vector<double>(kk)),
                                  std::vector<std::vector<double>>(n, std::vector<double>(kk))};
    for (int c = 0; c < k; ++c) out.variances[static_cast<size_t>(c)] = variances[c];
    for (int j = 0; j < ncol; ++j)
        for (int c = 0; c < k; ++c) out.directions[static_cast<size_t>(j)][static_cast<size_t>(c)] = directions[j][c];
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < k; ++c) out.scores[static_cast<size_t>(r)][static_cast<size_t>(c)] = scores[r][c];
    return out;
}
