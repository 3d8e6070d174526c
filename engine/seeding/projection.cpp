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
#include "memory_limits.h"
#include "memory_plan.h"
#include "thread_runner.h"

namespace {

// The analysis stops once the eigenvalues change by about this share of the
// largest; the library's own limit on the rounds applies.
constexpr double analysis_eps = 1e-9;

// The cells a worker of the analysis takes at least, and those of a chunk of
// one of its passes: fewer cost more to start or wake it for than they save.
constexpr size_t cells_per_worker = size_t(1) << 16;
constexpr size_t cells_per_chunk = size_t(1) << 15;

// The cells a row tile of the fused pass holds at most, about 8 MiB: the
// tile's rows, read once by the workers that sum them with the block, are
// still in the cache when the workers of its columns read them again.
constexpr size_t tile_cells = size_t(1) << 20;

// The columns of a tile: the rows of the request's block for that many
// columns (about 128 KiB) stay in a core's cache while every row of the
// table passes over them.
int tile_columns(int block) { return std::max(64, 16384 / std::max(block, 1)); }

struct range {
    size_t begin, end;
};

// Part `part` of `parts` contiguous, nearly equal parts of 0 .. n-1.
range part_of(size_t n, size_t parts, size_t part) { return {n * part / parts, n * (part + 1) / parts}; }

// The chunks the crew takes a pass of `items` rows or columns in, each of
// `cells` cells, with at least `least` items to a chunk: enough that a worker
// the system keeps waiting leaves the others work, few enough that each pays
// for its taking.
size_t chunks_for(size_t items, size_t cells, size_t least, size_t workers) {
    return std::max<size_t>(1, std::min({items * cells / cells_per_chunk, items / least, 4 * workers}));
}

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

// W lanes of one value.
template <typename Vec>
inline void splat(Vec& v, double value) {
    for (size_t i = 0; i < sizeof(Vec) / sizeof(double); ++i) v[i] = value;
}

// Calls piece.template operator()<W, P>(first) over the columns 0 .. width-1
// of the block, cut into runs of P pieces of W lanes: runs of up to `most`
// pieces of 8, then at most one each of 4, 2 and 1 lanes. The pieces of a
// run are summed side by side, so that their sums wait on none of the others.
template <int most, typename Piece>
void each_run(int width, Piece&& piece) {
    int first = 0;
    for (; first + 8 * most <= width; first += 8 * most) piece.template operator()<8, most>(first);
    if constexpr (most > 3)
        if (width - first >= 24) piece.template operator()<8, 3>(first), first += 24;
    if constexpr (most > 2)
        if (width - first >= 16) piece.template operator()<8, 2>(first), first += 16;
    if constexpr (most > 1)
        if (width - first >= 8) piece.template operator()<8, 1>(first), first += 8;
    if (width - first >= 4) piece.template operator()<4, 1>(first), first += 4;
    if (width - first >= 2) piece.template operator()<2, 1>(first), first += 2;
    if (width - first >= 1) piece.template operator()<1, 1>(first);
}

// A product of the block with a cell of 0 adds nothing to a sum the
// library's sparse products take over the non-zero cells alone, whatever
// the sum holds: a sum that starts at +0.0 never becomes -0.0, so adding
// +0.0 or -0.0 to it leaves every bit of it as it is. Such a product is
// +0.0 or -0.0 wherever the block's entry is finite, and so is simply added;
// where the block holds an entry that is not (a sum overflowed), the masked
// form below sets the products of zero cells to +0.0 instead.
template <bool masked, typename Vec>
inline void add_product(Vec& acc, const Vec& v, const Vec& x) {
    typedef long long bits __attribute__((vector_size(sizeof(Vec))));
    if constexpr (masked) {
        const bits keep = x != Vec{};
        acc += reinterpret_cast<Vec>(reinterpret_cast<bits>(v * x) & keep);
    } else {
        acc += v * x;
    }
}

// The N x P sums a kernel keeps in registers: loaded from, and stored back
// to, at[i] + first + p W for i < N, p < P.
template <int W, int P, int N>
inline void load_sums(typename lanes<W>::type (&acc)[N][P], double* const* at, int first) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p) load(acc[i][p], at[i] + first + p * W);
}
template <int W, int P, int N>
inline void store_sums(const typename lanes<W>::type (&acc)[N][P], double* const* at, int first) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p) store(at[i] + first + p * W, acc[i][p]);
}

// One step of a kernel: acc[i][p] gains the piece p of W lanes at
// v + p W times cell(i), for i < N and p < P; the pieces are loaded once for
// all N cells.
template <int W, int P, int N, bool masked, typename Cell>
inline void add_products(typename lanes<W>::type (&acc)[N][P], const double* v, Cell cell) {
    typedef typename lanes<W>::type vec;
    vec piece[P];
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) load(piece[p], v + p * W);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        vec x;
        splat(x, cell(i));
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p) add_product<masked>(acc[i][p], piece[p], x);
    }
}

// The table times entries of R rows: for the rows rows[0 .. R-1] and the
// columns [j0, j1), lane k of piece p of out[r] gains
// entry(j)[first + p W + k] x cell(rows[r], j), the columns in order. The R
// rows share each entry as it is loaded, and their sums wait on none of each
// other's.
template <int W, int P, int R, bool masked, typename Cell, typename Entry>
inline void add_row_products(const double* const* rows, size_t j0, size_t j1, Cell cell, Entry entry, int first,
                             double* const* out) {
    typedef typename lanes<W>::type vec;
    vec acc[R][P];
    load_sums<W, P, R>(acc, out, first);
    for (size_t j = j0; j < j1; ++j)
        add_products<W, P, R, masked>(acc, entry(j) + first, [&](int r) { return cell(rows[r], j); });
    store_sums<W, P, R>(acc, out, first);
}

// The rows [rows.begin, rows.end) of the table, through cell, times the
// ncol x width entries: out(r) gains a tile of columns at a time, the tiles
// in column order (a tile's entries stay in a core's cache while the rows
// pass over them), `most` rows side by side (the last rows four, two or one
// at a time), two pieces of the entries at a time.
template <int most, bool masked, typename Out, typename Cell, typename Entry>
inline void row_walk(double** data, range rows, size_t ncol, int width, Out out_of, Cell cell, Entry entry) {
    const size_t tile = count_of(tile_columns(width));
    for (size_t j0 = 0; j0 < ncol; j0 += tile) {
        const size_t j1 = std::min(ncol, j0 + tile);
        size_t r0 = rows.begin;
        auto side_by_side = [&]<int R>() {
            const double* in[R];
            double* out[R];
            for (int i = 0; i < R; ++i) in[i] = data[r0 + count_of(i)], out[i] = out_of(r0 + count_of(i));
            each_run<2>(width, [&]<int W, int P>(int first) {
                add_row_products<W, P, R, masked>(in, j0, j1, cell, entry, first, out);
            });
            r0 += R;
        };
        while (r0 + most <= rows.end) side_by_side.template operator()<most>();
        if constexpr (most > 4)
            if (r0 + 4 <= rows.end) side_by_side.template operator()<4>();
        if (r0 + 2 <= rows.end) side_by_side.template operator()<2>();
        if (r0 < rows.end) side_by_side.template operator()<1>();
    }
}

// Rows the sums of the transpose take before they are stored and taken up
// again, and the rows ahead whose cells they ask for.
constexpr size_t row_run = 256;
constexpr size_t prefetch_rows = 12;

// The transpose of the table times the rows' sums, for the columns
// j .. j + G - 1, P pieces of W lanes of the block from `first`, and the rows
// [r0, r1): lane k of piece p of ax[j + g] gains
// sums[r][first + p W + k] x data[r][j + g], the rows in order.
template <int W, int P, int G, bool masked>
inline void add_column_products(double** data, const double* sums, size_t stride, int first, size_t j, size_t r0,
                                size_t r1, double* const* ax) {
    typedef typename lanes<W>::type vec;
    vec acc[G][P];
    load_sums<W, P, G>(acc, ax + j, first);
    for (size_t r = r0; r < r1; ++r) {
        // The rows lie apart, where the processor's own fetching ahead does
        // not look: the cells a few rows on are asked for now.
        if (r + prefetch_rows < r1) __builtin_prefetch(data[r + prefetch_rows] + j);
        const double* cells = data[r] + j;
        add_products<W, P, G, masked>(acc, sums + r * stride + static_cast<size_t>(first),
                                      [&](int g) { return cells[g]; });
    }
    store_sums<W, P, G>(acc, ax + j, first);
}

// The column means, sums of 1/nrow x cell down the rows, on the workers, each
// chunk of columns 32 at a time, the rows in order. A zero cell's share
// is +0.0 or -0.0 and is simply added: a sum from +0.0 never becomes -0.0.
// The same walk sums x - x down each column, which stays 0 while every cell
// is finite and is NaN from the first that is not. False when a cell is not
// finite (the means are then of no use).
bool column_means(double** data, size_t nrow, size_t ncol, worker_crew& crew, std::vector<double>& means) {
    means.assign(ncol, 0.0);
    const double share = 1.0 / static_cast<double>(nrow);
    const size_t chunks = chunks_for(ncol, nrow, 8, crew.workers());
    std::vector<char> finite(chunks, 1);
    crew.run(chunks, [&](size_t chunk, size_t) {
        typedef lanes<8>::type vec;
        const range cols = part_of(ncol, chunks, chunk);
        vec scale, check = {};
        splat(scale, share);
        size_t j = cols.begin;
        for (; j + 32 <= cols.end; j += 32) {
            vec sum[4] = {}, x;
            for (size_t r = 0; r < nrow; ++r) {
                if (r + prefetch_rows < nrow) __builtin_prefetch(data[r + prefetch_rows] + j);
#pragma GCC unroll 4
                for (size_t g = 0; g < 4; ++g) {
                    load(x, data[r] + j + 8 * g);
                    sum[g] += scale * x;
                    check += x - x;
                }
            }
            for (size_t g = 0; g < 4; ++g) store(means.data() + j + 8 * g, sum[g]);
        }
        double left = 0;
        for (; j < cols.end; ++j)
            for (size_t r = 0; r < nrow; ++r) {
                const double x = data[r][j];
                means[j] = means[j] + share * x;
                left += x - x;
            }
        for (int i = 0; i < 8; ++i) left += check[i];
        finite[chunk] = left == 0 ? 1 : 0;
    });
    return std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
}

// One worker's share of a product with the block x of `width` columns: the
// rows [rows.begin, rows.end) of the sums b = X x, or the columns
// [cols.begin, cols.end) of ax = X^T b over those rows.
struct product_part {
    double** data;
    const double* const* x;
    double* const* ax;
    double* sums;  // nrow x width
    int width;
    size_t ncol;
    range rows, cols;
    bool masked;  // the block, or the sums of these rows, hold an entry that is not finite
};

// Each row's sums of the table times the block.
template <int most, bool masked>
inline void row_part(const product_part& p) {
    const size_t w = count_of(p.width);
    row_walk<most, masked>(
        p.data, p.rows, p.ncol, p.width, [&](size_t r) { return p.sums + r * w; },
        [](const double* row, size_t j) { return row[j]; }, [&](size_t j) { return p.x[j]; });
}

// One worker's share of the scores: the rows [rows.begin, rows.end), centred
// where their cells are not 0, times the ncol x k directions.
struct score_part {
    double** data;
    const double* means;
    const double* directions;
    int k;
    size_t ncol;
    range rows;
    double** scores;
};

// A row's scores gain (x - mean) x direction for each cell x that is not 0,
// the columns in order. Where x is 0, or equals its mean, the product is
// +0.0 or -0.0 (the directions being finite) and leaves the score, a sum
// from +0.0, as it is.
template <int most>
inline void score_part_of(const score_part& p) {
    const size_t k = count_of(p.k);
    for (size_t r = p.rows.begin; r < p.rows.end; ++r)
        for (size_t c = 0; c < k; ++c) p.scores[r][c] = 0.0;
    row_walk<most, false>(
        p.data, p.rows, p.ncol, p.k, [&](size_t r) { return p.scores[r]; },
        [&](const double* row, size_t j) {
            const double x = row[j], y = x - p.means[j];
            uint64_t bits;
            std::memcpy(&bits, &y, sizeof bits);
            bits &= x != 0 ? ~uint64_t{0} : uint64_t{0};
            double centred;
            std::memcpy(&centred, &bits, sizeof centred);
            return centred;
        },
        [&](size_t j) { return p.directions + j * k; });
}

// The worker's columns gain the rows in runs, in row order: `most` columns
// and two pieces of the block at a time, the last columns fewer at a time.
template <int most, bool masked>
inline void column_part(const product_part& p) {
    const size_t w = count_of(p.width), end = p.cols.end;
    for (size_t r0 = p.rows.begin; r0 < p.rows.end; r0 += row_run) {
        const size_t r1 = std::min(p.rows.end, r0 + row_run);
        size_t j = p.cols.begin;
        auto columns = [&]<int G>() {
            each_run<2>(p.width, [&]<int W, int P>(int first) {
                add_column_products<W, P, G, masked>(p.data, p.sums, w, first, j, r0, r1, p.ax);
            });
        };
        for (; j + most <= end; j += most) columns.template operator()<most>();
        if constexpr (most > 4)
            for (; j + 4 <= end; j += 4) columns.template operator()<4>();
        for (; j + 2 <= end; j += 2) columns.template operator()<2>();
        for (; j < end; ++j) columns.template operator()<1>();
    }
}

// Both forms of a part, the masked one where an entry is not finite; `most`
// rows or columns side by side as the instruction set's registers hold them.
template <int most>
inline void row_part_of(const product_part& p) {
    if (p.masked)
        row_part<most, true>(p);
    else
        row_part<most, false>(p);
}
template <int most>
inline void column_part_of(const product_part& p) {
    if (p.masked)
        column_part<most, true>(p);
    else
        column_part<most, false>(p);
}

// The entry of each instruction set: flatten builds the kernels above into
// it with its instructions. Every set takes the same lanes through the same
// roundings, so all give the same bits.
__attribute__((flatten)) void row_part_portable(const product_part& p) { row_part_of<4>(p); }
__attribute__((flatten)) void column_part_portable(const product_part& p) { column_part_of<4>(p); }
__attribute__((flatten)) void score_part_portable(const score_part& p) { score_part_of<4>(p); }
#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) void row_part_avx2(const product_part& p) { row_part_of<4>(p); }
__attribute__((target("avx2"), flatten)) void column_part_avx2(const product_part& p) { column_part_of<4>(p); }
__attribute__((target("avx2"), flatten)) void score_part_avx2(const score_part& p) { score_part_of<4>(p); }
__attribute__((target("avx512f"), flatten)) void row_part_avx512(const product_part& p) { row_part_of<8>(p); }
__attribute__((target("avx512f"), flatten)) void column_part_avx512(const product_part& p) { column_part_of<8>(p); }
__attribute__((target("avx512f"), flatten)) void score_part_avx512(const score_part& p) { score_part_of<8>(p); }
#endif

struct product_kernels {
    void (*rows)(const product_part&);
    void (*columns)(const product_part&);
    void (*scores)(const score_part&);
};

// The kernels of an instruction set; below AVX2 the portable ones.
product_kernels product_kernels_of(kernel_isa isa) {
#if defined(__x86_64__)
    switch (isa) {
        case kernel_isa::avx512: return {row_part_avx512, column_part_avx512, score_part_avx512};
        case kernel_isa::avx2: return {row_part_avx2, column_part_avx2, score_part_avx2};
        default: break;
    }
#else
    (void)isa;
#endif
    return {row_part_portable, column_part_portable, score_part_portable};
}

// The sums, for each lane k of the block, of row(i)[k] x scale(i) over
// i = 0 .. n-1, in order from +0.0, into out; with scale nullptr, of
// row(i)[k] alone.
template <typename Row>
void sum_down(size_t n, int width, Row row, const double* scale, double* out) {
    for (int k = 0; k < width; ++k) out[k] = 0.0;
    each_run<4>(width, [&]<int W, int P>(int first) {
        typename lanes<W>::type acc[P], v;
        for (int p = 0; p < P; ++p) load(acc[p], out + first + p * W);
        for (size_t i = 0; i < n; ++i)
            for (int p = 0; p < P; ++p) {
                load(v, row(i) + first + p * W);
                if (scale != nullptr)
                    acc[p] += v * scale[i];
                else
                    acc[p] += v;
            }
        for (int p = 0; p < P; ++p) store(out + first + p * W, acc[p]);
    });
}

// The solver's request: ax = (X - means)^T (X - means) x, for the block x of
// `width` columns, composed as the library's sparse analysis composes it,
// column by column of the block: b = X z less the dot product of z with the
// means; then X^T b less the sum of b times the means. Both products are
// taken in one walk over the table, a tile of rows at a time: the tile's
// rows of b on workers that split its rows, then the tile's share of X^T b
// on workers that split the columns, each column's sums gaining the tiles
// in row order.
class covariance_products {
public:
    covariance_products(double** data, size_t nrow, size_t ncol, const std::vector<double>& means,
                        worker_crew& crew, product_kernels kernels, size_t tile_rows, bool masked)
        : data_(data), nrow_(nrow), ncol_(ncol), means_(means), crew_(crew), kernels_(kernels),
          tile_rows_(std::min(nrow, tile_rows != 0 ? tile_rows : default_tile_rows(ncol, crew.workers()))),
          masked_(masked) {}

    void multiply(const double* const* x, double* const* ax, int width) {
        const size_t w = count_of(width);
        sums_.resize(nrow_ * w);
        // The dot products of each column of the block with the means, down
        // the block in order, every entry counted. An entry of the block that
        // is not finite makes its column's dot product not finite.
        dots_.resize(w);
        sum_down(ncol_, width, [&](size_t j) { return x[j]; }, means_.data(), dots_.data());
        const bool block_finite = std::all_of(dots_.begin(), dots_.end(), [](double d) { return std::isfinite(d); });
        totals_.resize(w);

        const product_part whole{data_, x, ax, sums_.data(), width, ncol_, {0, nrow_}, {0, ncol_},
                                 masked_ || !block_finite};
        for (size_t t0 = 0; t0 < nrow_; t0 += tile_rows_) {
            const size_t t1 = std::min(nrow_, t0 + tile_rows_), rows = t1 - t0;
            const size_t row_chunks = chunks_for(rows, ncol_, least_chunk_rows, crew_.workers());
            finite_.assign(row_chunks, 1);
            crew_.run(row_chunks, [&](size_t chunk, size_t) {
                const range mine = part_of(rows, row_chunks, chunk);
                product_part p = whole;
                p.rows = {t0 + mine.begin, t0 + mine.end};
                for (size_t r = p.rows.begin; r < p.rows.end; ++r)
                    for (size_t k = 0; k < w; ++k) sums_[r * w + k] = 0.0;
                kernels_.rows(p);
                bool finite = true;
                for (size_t r = p.rows.begin; r < p.rows.end; ++r)
                    for (size_t k = 0; k < w; ++k) {
                        const double b = sums_[r * w + k] - dots_[k];
                        sums_[r * w + k] = b;
                        finite = finite && std::isfinite(b);
                    }
                finite_[chunk] = finite ? 1 : 0;
            });
            const bool tile_finite = std::all_of(finite_.begin(), finite_.end(), [](char f) { return f != 0; });
            const bool last = t1 == nrow_;
            // The plain sum of each column of b, down the rows in order.
            if (last) sum_down(nrow_, width, [&](size_t r) { return sums_.data() + r * w; }, nullptr, totals_.data());
            const size_t column_chunks = chunks_for(ncol_, rows, 8, crew_.workers());
            crew_.run(column_chunks, [&](size_t chunk, size_t) {
                product_part p = whole;
                p.rows = {t0, t1};
                p.cols = part_of(ncol_, column_chunks, chunk);
                p.masked = masked_ || !tile_finite;
                if (t0 == 0)
                    for (size_t j = p.cols.begin; j < p.cols.end; ++j)
                        for (size_t k = 0; k < w; ++k) ax[j][k] = 0.0;
                kernels_.columns(p);
                if (last)
                    for (size_t j = p.cols.begin; j < p.cols.end; ++j)
                        for (size_t k = 0; k < w; ++k) ax[j][k] = ax[j][k] - totals_[k] * means_[j];
            });
        }
    }

private:
    // The rows a chunk of the table times the block takes at least, so that
    // each tile of the block, loaded into a core's cache, serves that many.
    static constexpr size_t least_chunk_rows = 8;

    // About tile_cells of the table, and no fewer rows than give each worker
    // two chunks.
    static size_t default_tile_rows(size_t ncol, size_t workers) {
        return std::max(tile_cells / ncol, 2 * least_chunk_rows * workers);
    }

    double** data_;
    size_t nrow_, ncol_;
    const std::vector<double>& means_;
    worker_crew& crew_;
    product_kernels kernels_;
    size_t tile_rows_;
    bool masked_;  // the masked form everywhere
    std::vector<double> sums_;    // nrow x width: b, row by row
    std::vector<double> dots_;    // width
    std::vector<double> totals_;  // width
    std::vector<char> finite_;    // each chunk of a tile's rows: whether its sums are all finite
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
    return analyse_table(data, nrow, ncol, requested, workers, product_form{}, clock);
}

principal_axes analyse_table(double** data, int nrow, int ncol, int requested, int workers, product_form form,
                             analysis_clock* clock) {
    if (nrow < 1 || ncol < 1) throw std::invalid_argument("a table without rows or columns");
    if (requested < 1 || requested > ncol) throw std::invalid_argument("components outside 1 .. columns");
    const size_t n = count_of(nrow), p = count_of(ncol), parts = count_of(std::max(workers, 1));

    principal_axes axes;
    axes.count = requested;
    worker_crew crew(parts);
    if (!column_means(data, n, p, crew, axes.means)) throw std::invalid_argument("a cell that is not finite");

    // The results' room is taken before the solver's blocks are kept, so
    // that none of what the analysis keeps lies beneath what outlives it.
    axes.variances.resize(count_of(requested));
    axes.directions.resize(p * count_of(requested));
    // Declared before the solver, so that it outlives the solver's blocks.
    const large_blocks_kept kept;
    alglib::eigsubspacestate solver;
    alglib::eigsubspacecreate(ncol, requested, solver);
    alglib::eigsubspacesetcond(solver, analysis_eps, 50 + 2 * static_cast<alglib::ae_int_t>(ncol));
    alglib::eigsubspaceoocstart(solver, 0);
    covariance_products products(data, n, p, axes.means, crew, product_kernels_of(form.isa), form.tile_rows,
                                 form.masked);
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

    for (int c = 0; c < requested; ++c)
        axes.variances[count_of(c)] = nrow != 1 ? w[c] / static_cast<double>(nrow - 1) : w[c];
    for (int j = 0; j < ncol; ++j)
        for (int c = 0; c < requested; ++c) axes.directions[count_of(j) * count_of(requested) + count_of(c)] = z[j][c];
    return axes;
}

void project_table(double** data, int nrow, int ncol, const principal_axes& axes, int workers, double** scores,
                   kernel_isa isa) {
    const size_t k = count_of(axes.count), p = count_of(ncol);
    const double* means = axes.means.data();
    const double* dir = axes.directions.data();
    const bool finite = std::all_of(axes.directions.begin(), axes.directions.end(),
                                    [](double d) { return std::isfinite(d); });
    const auto kernel = product_kernels_of(isa).scores;
    spread_rows(nrow, workers, [&](int first, int last) {
        if (finite) {
            kernel({data, means, dir, axes.count, p, {count_of(first), count_of(last)}, scores});
            return;
        }
        // Directions that are not finite: every product skipped as the
        // library's own projection skips it.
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
// (n x w), the column means and the directions handed out (c x k), and the
// records of the crew: of each worker (its thread and its entry) and of
// each chunk of a pass (what it threw, whether its sums are finite; at most
// four for each worker). The workers' stacks are counted with every step's
// threads.
long double projection_bytes(size_t r, size_t c, size_t k) {
    const long double n = static_cast<long double>(r), cols = static_cast<long double>(c);
    const size_t used = std::min(k, c);
    const long double kk = static_cast<long double>(used),
                      w = static_cast<long double>(std::min(std::max<size_t>(2 * used, 8), c));
    const long double crew_records = worker_count * (sizeof(pthread_t) + 2 * sizeof(void*)) +
                                     4.0L * worker_count * (sizeof(std::exception_ptr) + 1);
    return 8.0L * (cols * (6.0L * w + 66.0L + 2.0L * kk + 1.0L) + n * w) + crew_records;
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
