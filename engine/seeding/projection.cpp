// Scores of every object on the leading principal components of the table.
// The library's subspace solver finds the components; every product it asks
// for is computed here, from the table itself, on the workers. The projection
// onto the directions is done on the table with only its non-zero cells
// centred, so that an empty cell adds nothing to a score.
#include "projection.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "counts.h"
#include "distance_kernels.h"
#include "fatal.h"
#include "kmeans.h"
#include "linalg.h"
#include "memory_plan.h"
#include "thread_runner.h"

namespace {

// The analysis stops once the eigenvalues change by about this share of the
// largest; the library's own limit on the rounds applies.
constexpr double analysis_eps = 1e-9;

// The cells one worker takes at least.
constexpr size_t cells_per_worker = size_t(1) << 16;

// The columns of a tile: the rows of the request's block for that many
// columns (about 128 KiB) stay in a core's cache while every row of the
// table passes over them.
int tile_columns(int block) { return std::max(64, 16384 / std::max(block, 1)); }

struct range {
    size_t begin, end;
};

// Part `part` of `parts` contiguous, nearly equal parts of 0 .. n-1.
range part_of(size_t n, size_t parts, size_t part) { return {n * part / parts, n * (part + 1) / parts}; }

// W adjacent values of a row of the block, added lane by lane: each lane is
// one of the block's sums, with its own roundings, as on its own.
template <int W>
struct lanes {
    typedef double type __attribute__((vector_size(W * sizeof(double))));
    typedef long long bits __attribute__((vector_size(W * sizeof(double))));
};

template <typename Lanes>
inline void load(Lanes& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

template <typename Lanes>
inline void store(double* p, const Lanes& v) {
    std::memcpy(p, &v, sizeof v);
}

// Calls piece.template operator()<W>(first) over the columns 0 .. width-1 of
// the block, cut into pieces of 8, then at most one each of 4, 2 and 1.
template <typename Piece>
void each_piece(int width, Piece&& piece) {
    int first = 0;
    for (; first + 8 <= width; first += 8) piece.template operator()<8>(first);
    if (width - first >= 4) piece.template operator()<4>(first), first += 4;
    if (width - first >= 2) piece.template operator()<2>(first), first += 2;
    if (width - first >= 1) piece.template operator()<1>(first);
}

// The non-zero cells of row[j0 .. j1): their columns, in order, into cells;
// returns their number. Written without a branch on the value, so that the
// products below run over the cells without one either.
inline size_t nonzero_cells(const double* row, size_t j0, size_t j1, uint32_t* cells) {
    size_t count = 0;
    for (size_t j = j0; j < j1; ++j) {
        cells[count] = static_cast<uint32_t>(j);
        count += row[j] != 0 ? 1 : 0;
    }
    return count;
}

// The table times the block: lane k of out gains z[j][first + k] x row[j]
// for the non-zero cells j listed, in column order.
template <int W>
inline void add_row_products(const double* row, const uint32_t* cells, size_t count, const double* const* z,
                             int first, double* out) {
    typename lanes<W>::type acc, zj;
    load(acc, out);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t j = cells[i];
        load(zj, z[j] + first);
        acc += zj * row[j];
    }
    store(out, acc);
}

// Columns a worker's sums of the transpose hold at once, per piece of the
// block, and rows they take before they are stored and taken up again.
constexpr size_t column_group = 4;
constexpr size_t row_run = 256;

// The transpose of the table times the rows' sums, for the columns
// j .. j + G - 1 and rows [r0, r1): lane k of ax[j + g] gains
// sums[r][first + k] x data[r][j + g], the rows in order, for the non-zero
// cells only. A zero cell's product is masked to +0.0 rather than skipped:
// a sum that starts at +0.0 never becomes -0.0, so adding +0.0 leaves every
// bit of it as it is, NaN and infinities included.
template <int W, size_t G>
inline void add_column_products(double** data, const double* sums, size_t stride, int first, size_t j, size_t r0,
                                size_t r1, double* const* ax) {
    typedef typename lanes<W>::type vec;
    typedef typename lanes<W>::bits mask;
    vec acc[G], b;
    for (size_t g = 0; g < G; ++g) load(acc[g], ax[j + g] + first);
    for (size_t r = r0; r < r1; ++r) {
        const double* cells = data[r] + j;
        load(b, sums + r * stride + static_cast<size_t>(first));
        for (size_t g = 0; g < G; ++g) {
            const vec product = b * cells[g];
            const mask keep = mask{} + (cells[g] != 0 ? -1LL : 0LL);
            acc[g] += reinterpret_cast<vec>(reinterpret_cast<mask>(product) & keep);
        }
    }
    for (size_t g = 0; g < G; ++g) store(ax[j + g] + first, acc[g]);
}

// The column means, sums of 1/nrow x cell down the rows, on the workers, each
// for columns of its own. False when a cell is not finite.
bool column_means(double** data, size_t nrow, size_t ncol, size_t workers, std::vector<double>& means) {
    means.assign(ncol, 0.0);
    const double share = 1.0 / static_cast<double>(nrow);
    std::vector<char> finite(workers, 1);
    run_parts(workers, [&](size_t part) {
        const range cols = part_of(ncol, workers, part);
        for (size_t r = 0; r < nrow; ++r) {
            const double* row = data[r];
            for (size_t j = cols.begin; j < cols.end; ++j) {
                const double x = row[j];
                if (!std::isfinite(x)) finite[part] = 0;
                if (x != 0) means[j] = means[j] + share * x;
            }
        }
    });
    return std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
}

// One worker's share of a product with the block x of `width` columns: the
// rows [rows.begin, rows.end) of the sums b = X x, or the columns
// [cols.begin, cols.end) of ax = X^T b, each taken in tiles of columns.
struct product_part {
    double** data;
    size_t nrow, ncol;
    const double* const* x;
    double* const* ax;
    double* sums;  // nrow x width
    int width;
    range rows, cols;
};

// Each row's sums gain a tile at a time, the tiles in column order.
inline void row_part(const product_part& p, uint32_t* cells) {
    const size_t tile = count_of(tile_columns(p.width)), w = count_of(p.width);
    for (size_t j0 = 0; j0 < p.ncol; j0 += tile) {
        const size_t j1 = std::min(p.ncol, j0 + tile);
        for (size_t r = p.rows.begin; r < p.rows.end; ++r) {
            const double* row = p.data[r];
            const size_t count = nonzero_cells(row, j0, j1, cells);
            double* out = p.sums + r * w;
            each_piece(p.width, [&]<int W>(int first) { add_row_products<W>(row, cells, count, p.x, first, out + first); });
        }
    }
}

// The worker's columns gain runs of rows in row order, a few columns of each
// piece of the block at a time; ax starts at +0.0.
inline void column_part(const product_part& p, uint32_t*) {
    const size_t w = count_of(p.width), end = p.cols.end;
    for (size_t j = p.cols.begin; j < end; ++j)
        for (size_t k = 0; k < w; ++k) p.ax[j][k] = 0.0;
    for (size_t r0 = 0; r0 < p.nrow; r0 += row_run) {
        const size_t r1 = std::min(p.nrow, r0 + row_run);
        size_t j = p.cols.begin;
        for (; j + column_group <= end; j += column_group)
            each_piece(p.width, [&]<int W>(int first) {
                add_column_products<W, column_group>(p.data, p.sums, w, first, j, r0, r1, p.ax);
            });
        for (; j < end; ++j)
            each_piece(p.width, [&]<int W>(int first) {
                add_column_products<W, 1>(p.data, p.sums, w, first, j, r0, r1, p.ax);
            });
    }
}

// The entry of each instruction set: flatten builds the kernels above into
// it with its instructions. Every set takes the same lanes through the same
// roundings, so all give the same bits.
__attribute__((flatten)) void row_part_portable(const product_part& p, uint32_t* cells) { row_part(p, cells); }
__attribute__((flatten)) void column_part_portable(const product_part& p, uint32_t* cells) { column_part(p, cells); }
#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) void row_part_avx2(const product_part& p, uint32_t* cells) { row_part(p, cells); }
__attribute__((target("avx2"), flatten)) void column_part_avx2(const product_part& p, uint32_t* cells) { column_part(p, cells); }
__attribute__((target("avx512f"), flatten)) void row_part_avx512(const product_part& p, uint32_t* cells) { row_part(p, cells); }
__attribute__((target("avx512f"), flatten)) void column_part_avx512(const product_part& p, uint32_t* cells) { column_part(p, cells); }
#endif

struct product_kernels {
    void (*rows)(const product_part&, uint32_t* cells);
    void (*columns)(const product_part&, uint32_t* cells);
};

// The kernels of an instruction set; below AVX2 the portable ones.
product_kernels product_kernels_of(kernel_isa isa) {
#if defined(__x86_64__)
    switch (isa) {
        case kernel_isa::avx512: return {row_part_avx512, column_part_avx512};
        case kernel_isa::avx2: return {row_part_avx2, column_part_avx2};
        default: break;
    }
#else
    (void)isa;
#endif
    return {row_part_portable, column_part_portable};
}

// The solver's request: ax = (X - means)^T (X - means) x, for the block x of
// `width` columns, composed as the library's sparse analysis composes it,
// column by column of the block: b = X z less the dot product of z with the
// means; then X^T b less the sum of b times the means.
class covariance_products {
public:
    covariance_products(double** data, size_t nrow, size_t ncol, const std::vector<double>& means, size_t workers,
                        product_kernels kernels)
        : data_(data), nrow_(nrow), ncol_(ncol), means_(means), workers_(workers), kernels_(kernels) {}

    void multiply(const double* const* x, double* const* ax, int width) {
        const size_t w = count_of(width);
        sums_.assign(nrow_ * w, 0.0);
        cells_.resize(workers_);
        for (auto& c : cells_) c.resize(std::min(ncol_, count_of(tile_columns(width))));
        // The dot products of each column of the block with the means, down
        // the block in order, every entry counted.
        dots_.assign(w, 0.0);
        for (size_t j = 0; j < ncol_; ++j)
            for (size_t k = 0; k < w; ++k) dots_[k] = dots_[k] + x[j][k] * means_[j];
        product_part whole{data_, nrow_, ncol_, x, ax, sums_.data(), width, {0, nrow_}, {0, ncol_}};

        run_parts(workers_, [&](size_t part) {
            product_part mine = whole;
            mine.rows = part_of(nrow_, workers_, part);
            kernels_.rows(mine, cells_[part].data());
            for (size_t r = mine.rows.begin; r < mine.rows.end; ++r)
                for (size_t k = 0; k < w; ++k) sums_[r * w + k] = sums_[r * w + k] - dots_[k];
        });

        // The plain sum of each column of b, down the rows in order.
        totals_.assign(w, 0.0);
        for (size_t r = 0; r < nrow_; ++r)
            for (size_t k = 0; k < w; ++k) totals_[k] = totals_[k] + sums_[r * w + k];

        run_parts(workers_, [&](size_t part) {
            product_part mine = whole;
            mine.cols = part_of(ncol_, workers_, part);
            kernels_.columns(mine, cells_[part].data());
            for (size_t j = mine.cols.begin; j < mine.cols.end; ++j)
                for (size_t k = 0; k < w; ++k) ax[j][k] = ax[j][k] - totals_[k] * means_[j];
        });
    }

private:
    double** data_;
    size_t nrow_, ncol_;
    const std::vector<double>& means_;
    size_t workers_;
    product_kernels kernels_;
    std::vector<std::vector<uint32_t>> cells_;  // each worker's non-zero cells of a row's tile
    std::vector<double> sums_;    // nrow x width: b, row by row
    std::vector<double> dots_;    // width
    std::vector<double> totals_;  // width
};

// Writes the `requested` variances into ctribute and the scores into the
// first `requested` columns of component.
void project_rows(double** data, int nrow, int ncol, int requested, int thread_n, double* ctribute,
                  double** component) {
    try {
        const int workers = analysis_workers(nrow, ncol, thread_n);
        const principal_axes axes = analyse_table(data, nrow, ncol, requested, workers);
        for (int c = 0; c < axes.count; ++c) ctribute[c] = axes.variances[count_of(c)];
        project_table(data, nrow, ncol, axes, workers, component);
    } catch (const alglib::ap_error&) {
        fatal("principal component analysis failed.");
    } catch (const std::exception&) {
        fatal("principal component analysis failed.");
    }
}

}  // namespace

int analysis_workers(int nrow, int ncol, int thread_n) {
    const size_t cells = count_of(nrow) * count_of(ncol);
    return helper_workers(static_cast<int>(std::min<size_t>(cells / cells_per_worker, INT_MAX)), thread_n, 1);
}

principal_axes analyse_table(double** data, int nrow, int ncol, int requested, int workers, analysis_clock* clock) {
    return analyse_table(data, nrow, ncol, requested, workers, best_kernel_isa(), clock);
}

principal_axes analyse_table(double** data, int nrow, int ncol, int requested, int workers, kernel_isa isa,
                             analysis_clock* clock) {
    if (nrow < 1 || ncol < 1) throw std::invalid_argument("a table without rows or columns");
    if (requested < 1 || requested > ncol) throw std::invalid_argument("components outside 1 .. columns");
    const size_t n = count_of(nrow), p = count_of(ncol), parts = count_of(std::max(workers, 1));

    principal_axes axes;
    axes.count = requested;
    if (!column_means(data, n, p, parts, axes.means)) throw std::invalid_argument("a cell that is not finite");

    alglib::eigsubspacestate solver;
    alglib::eigsubspacecreate(ncol, requested, solver);
    alglib::eigsubspacesetcond(solver, analysis_eps, 50 + 2 * static_cast<alglib::ae_int_t>(ncol));
    alglib::eigsubspaceoocstart(solver, 0);
    covariance_products products(data, n, p, axes.means, parts, product_kernels_of(isa));
    // The request is read from, and its answer written to, the solver's own
    // blocks, which the library's copying calls would only duplicate.
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        const bool more = alglib::eigsubspaceooccontinue(solver);
        if (clock != nullptr)
            clock->solver_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!more) break;
        if (clock != nullptr) ++clock->rounds;
        alglib_impl::eigsubspacestate& s = *solver.c_ptr();
        if (s.requesttype != 0) throw std::logic_error("a request other than a product");
        products.multiply(s.x.ptr.pp_double, s.ax.ptr.pp_double, static_cast<int>(s.requestsize));
    }
    alglib::real_1d_array w;
    alglib::real_2d_array z;
    alglib::eigsubspacereport rep;
    alglib::eigsubspaceoocstop(solver, w, z, rep);

    axes.variances.resize(count_of(requested));
    axes.directions.resize(p * count_of(requested));
    for (int c = 0; c < requested; ++c)
        axes.variances[count_of(c)] = nrow != 1 ? w[c] / static_cast<double>(nrow - 1) : w[c];
    for (int j = 0; j < ncol; ++j)
        for (int c = 0; c < requested; ++c) axes.directions[count_of(j) * count_of(requested) + count_of(c)] = z[j][c];
    return axes;
}

void project_table(double** data, int nrow, int ncol, const principal_axes& axes, int workers, double** scores) {
    const size_t k = count_of(axes.count), p = count_of(ncol);
    const double* means = axes.means.data();
    const double* dir = axes.directions.data();
    spread_rows(nrow, workers, [&](int first, int last) {
        for (size_t r = count_of(first); r < count_of(last); ++r) {
            double* out = scores[r];
            for (size_t c = 0; c < k; ++c) out[c] = 0.0;
            const double* row = data[r];
            for (size_t j = 0; j < p; ++j) {
                if (row[j] == 0) continue;
                const double y = row[j] - means[j];
                if (y == 0) continue;
                for (size_t c = 0; c < k; ++c) out[c] = out[c] + y * dir[j * k + c];
            }
        }
    }, 1);
}

// The solver's blocks (the request, its answer, the current, next and first
// bases and the factorisation's input: six of c x w, w = min(max(2k, 8), c)
// columns for k components), its factorisation's scratch (64 x c and two of
// c) and its directions (c x k); beside them the rows' sums of the request
// (n x w), the column means and the directions handed out (c x k).
long double projection_bytes(size_t r, size_t c, size_t k) {
    const long double n = static_cast<long double>(r), cols = static_cast<long double>(c);
    const size_t used = std::min(k, c);
    const long double kk = static_cast<long double>(used),
                      w = static_cast<long double>(std::min(std::max<size_t>(2 * used, 8), c));
    return 8.0L * (cols * (6.0L * w + 66.0L + 2.0L * kk + 1.0L) + n * w);
}

void kmeans::run_pca() {
    component_n = K <= ncol ? K : ncol;
    project_rows(data, nrow, ncol, component_n, thread_n, ctribute, component);
}

void kmeans::run_pca1() {
    // One component needs one slot in ctribute and in every row of component;
    // with K below 1 the buffers have none.
    if (K < 1) fatal("principal component analysis failed.");
    component_n = 1;
    project_rows(data, nrow, ncol, component_n, thread_n, ctribute, component);
}
