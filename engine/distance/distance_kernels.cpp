// The vector kernels of the distance phase and their choice.
//
// One kernel call runs R own rows against a block of lane_n objects: value i
// of the block is one vector, value i of an own row is broadcast, and each lane
// carries one pair's running sum through the values in ascending order. The
// lanes never mix, so a pair's sum sees the same operations in the same order
// as its measure computes them one pair at a time.
//
// This one source holds the lane kernel once, as a template over an
// instruction set, and instantiates it for each: on x86-64 for the base set
// (SSE2), AVX2 and AVX-512, the widest the processor runs chosen at run time;
// and everywhere, x86-64 included, for a portable form in the compiler's
// generic vector extensions, the only one built on other processors. The x86
// sets, and the portable form on arm64, write their sums and products as
// inline assembly with the operands in a fixed place (see the sets below),
// which also keeps the compiler from fusing a product into a sum; on other
// processors the portable form is plain C++ and relies on the build's
// -ffp-contract=off for that.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "distance_kernels.h"
#include "fatal.h"
#include "fdistance.h"
#include "prepared_rows.h"

// Every function below is built into the entry of its instruction set
// (flatten), so no vector ever crosses a real call and the calling convention
// for vectors, of which the compiler warns, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// One instruction set: its vector of doubles; how many running sums a kernel
// call keeps in flight (chains: enough to hide the latency of a step, few
// enough to stay in the set's registers); the broadcast of one value; the sum
// and the product of two vectors; and the rounding of every lane to single
// precision and back.
//
// The sum and the product are written as instructions with their operands in
// a fixed place: when both operands are NaN, the processor returns the first,
// and the compiler, free to swap the operands of a commutative operation,
// would let the sign of such a NaN depend on how a kernel was unrolled. Fixed,
// a pair's NaN depends only on which of its rows enters first. The rounding is
// written with the set's own conversions (the generic vector conversion
// splits the widening into halves).
#if defined(__x86_64__)
struct isa_sse2 {
    static constexpr int chains = 8;
    static constexpr int width = 2;
    typedef double vec __attribute__((vector_size(width * sizeof(double))));
    static void splat(vec& r, double x) { r = reinterpret_cast<vec>(_mm_set1_pd(x)); }
    static void add(vec& r, const vec& a, const vec& b) {
        r = a;
        asm("addpd %1, %0" : "+x"(r) : "x"(b));
    }
    static void mul(vec& r, const vec& a, const vec& b) {
        r = a;
        asm("mulpd %1, %0" : "+x"(r) : "x"(b));
    }
    static void round_single(vec& v) { v = reinterpret_cast<vec>(_mm_cvtps_pd(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v)))); }
};

struct isa_avx2 {
    static constexpr int chains = 8;
    static constexpr int width = 4;
    typedef double vec __attribute__((vector_size(width * sizeof(double))));
    __attribute__((target("avx2"))) static void splat(vec& r, double x) { r = reinterpret_cast<vec>(_mm256_set1_pd(x)); }
    __attribute__((target("avx2"))) static void add(vec& r, const vec& a, const vec& b) {
        asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    }
    __attribute__((target("avx2"))) static void mul(vec& r, const vec& a, const vec& b) {
        asm("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b));
    }
    __attribute__((target("avx2"))) static void round_single(vec& v) {
        v = reinterpret_cast<vec>(_mm256_cvtps_pd(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(v))));
    }
};

struct isa_avx512 {
    static constexpr int chains = 16;
    static constexpr int width = 8;
    typedef double vec __attribute__((vector_size(width * sizeof(double))));
    __attribute__((target("avx512f"))) static void splat(vec& r, double x) { r = reinterpret_cast<vec>(_mm512_set1_pd(x)); }
    __attribute__((target("avx512f"))) static void add(vec& r, const vec& a, const vec& b) {
        asm("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    }
    __attribute__((target("avx512f"))) static void mul(vec& r, const vec& a, const vec& b) {
        asm("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "vm"(b));
    }
    __attribute__((target("avx512f"))) static void round_single(vec& v) {
        v = reinterpret_cast<vec>(_mm512_maskz_cvtps_pd(0xff, _mm512_maskz_cvtpd_ps(0xff, reinterpret_cast<__m512d>(v))));
    }
};

#endif  // __x86_64__

// The portable set: two doubles a vector (a NEON register on arm64, an SSE2
// one on x86-64). The rounding is FCVTN and FCVTL on arm64 and the generic
// vector conversions elsewhere; all keep a NaN's sign and leading payload as
// the x86 conversions do.
//
// The sum and the product keep the first operand's NaN where both are NaN, as
// the x86 sets do, so that a pair's NaN depends only on which row enters
// first. On arm64 they are FADD and FMUL with their operands fixed: with
// default-NaN mode off (as Linux starts every process) they return the first
// of two quiet NaNs, quieted, like x86-64. Elsewhere they are plain C++, where
// the compiler may swap the operands; where the first is NaN it is then
// combined with itself, so the result depends on the first alone: on every
// processor that returns a NaN operand it is the first one quieted, as on
// x86-64, and on one that returns a single canonical NaN (RISC-V) every NaN is
// that one anyway. Only quiet NaNs reach the kernels (the table reader makes
// no signalling ones, and no operation does).
//
// A NaN made from numbers (inf - inf, 0 * inf) is the processor's own default
// NaN on every form, negative on x86-64 and positive on arm64, as in the
// pair-by-pair measures on the same processor.
struct isa_portable {
    static constexpr int chains = 8;
    static constexpr int width = 2;
    typedef double vec __attribute__((vector_size(width * sizeof(double))));
    static void splat(vec& r, double x) { r = vec{x, x}; }
#if defined(__aarch64__)
    static void add(vec& r, const vec& a, const vec& b) { asm("fadd %0.2d, %1.2d, %2.2d" : "=w"(r) : "w"(a), "w"(b)); }
    static void mul(vec& r, const vec& a, const vec& b) { asm("fmul %0.2d, %1.2d, %2.2d" : "=w"(r) : "w"(a), "w"(b)); }
    static void round_single(vec& v) {
        v = reinterpret_cast<vec>(vcvt_f64_f32(vcvt_f32_f64(reinterpret_cast<float64x2_t>(v))));
    }
#else
    typedef float vec_single __attribute__((vector_size(width * sizeof(float))));
    static void add(vec& r, const vec& a, const vec& b) { r = a != a ? a + a : a + b; }
    static void mul(vec& r, const vec& a, const vec& b) { r = a != a ? a * a : a * b; }
    static void round_single(vec& v) { v = __builtin_convertvector(__builtin_convertvector(v, vec_single), vec); }
#endif
};

// A block's lane_n pairs as vectors of one instruction set.
template <typename Isa>
struct block_vectors {
    typedef typename Isa::vec vec;
    static constexpr int count = lane_n / Isa::width;
    static_assert(count * Isa::width == lane_n, "a block is a whole number of vectors");
};

// One step of one lane sum: value own of an own row broadcast against the
// vector of the block at values. Vectors go by reference only: a vector passed
// or returned by value outside its instruction set's functions would change
// the calling convention, which clang refuses.
template <typename Isa, typename Step>
inline void step_at(Step step, typename Isa::vec& sum, double own, const double* values) {
    typename Isa::vec other;
    std::memcpy(&other, values, sizeof(other));
    typename Isa::vec broadcast;
    Isa::splat(broadcast, own);
    step(sum, broadcast, other);
}

// The running sums of R own rows against a block: value i of every own row is
// broadcast and meets value i of the block's objects, one lane per pair, and
// step adds the pair's term to its sum. There is one sum per own row r and
// vector k of the block, s = r * K + k; every index is a constant once the
// pack S is expanded, so that the sums stay in registers.
template <typename Isa, int R, typename Step, int... S>
inline void lane_sums(std::integer_sequence<int, S...>, const double* const* own, const double* block, int ncol,
                      double* out, Step step) {
    typedef typename Isa::vec vec;
    constexpr int K = block_vectors<Isa>::count, W = Isa::width;
    vec sum[R * K];
    ((sum[S] = vec{}), ...);
    for (int i = 0; i < ncol; ++i) {
        const double* values = block + static_cast<size_t>(i) * lane_n;
        (step_at<Isa>(step, sum[S], own[S / K][i], values + S % K * W), ...);
    }
    (std::memcpy(out + S / K * lane_n + S % K * W, &sum[S], sizeof(vec)), ...);
}

template <typename Isa, int R, typename Step>
inline void lane_sums(const double* const* own, const double* block, int ncol, double* out, Step step) {
    lane_sums<Isa, R>(std::make_integer_sequence<int, R * block_vectors<Isa>::count>(), own, block, ncol, out, step);
}

// Euclidean: each squared difference formed in double, added to the running
// sum widened from single precision, the sum rounded back to single precision
// after every step. A lane holds its single-precision sum widened, which is
// exact; the square root is taken once the values are done.
template <typename Isa, pair_order O>
struct euclidean_step {
    typedef typename Isa::vec vec;
    void operator()(vec& sum, const vec& own, const vec& other) const {
        const vec d = O == pair_order::own_first ? own - other : other - own;
        const vec square = d * d;
        Isa::add(sum, sum, square);
        Isa::round_single(sum);
    }
};

// Pearson on centred rows and the cosine form on raw rows: a double dot
// product in ascending order, starting at 0.
template <typename Isa, pair_order O>
struct dot_step {
    typedef typename Isa::vec vec;
    void operator()(vec& sum, const vec& own, const vec& other) const {
        vec product;
        if (O == pair_order::own_first)
            Isa::mul(product, own, other);
        else
            Isa::mul(product, other, own);
        Isa::add(sum, sum, product);
    }
};

// Ratio: the common positive entries counted word by word; the union follows
// from the two rows' counts, all in exact integers.
inline void ratio_tile(const distance_rows& rows, const int* own, int count, int block, double* out) {
    const size_t words = static_cast<size_t>(rows.words_per_row);
    for (int r = 0; r < count; ++r) {
        const uint64_t* x = rows.bits.data() + static_cast<size_t>(own[r]) * words;
        for (int j = 0; j < lane_n; ++j) {
            const int other = block * lane_n + j;
            if (other >= rows.nrow) break;
            const uint64_t* y = rows.bits.data() + static_cast<size_t>(other) * words;
            int intersection_n = 0;
            for (size_t w = 0; w < words; ++w) intersection_n += __builtin_popcountll(x[w] & y[w]);
            const int union_n = rows.positives[static_cast<size_t>(own[r])] +
                                rows.positives[static_cast<size_t>(other)] - intersection_n;
            out[r * lane_n + j] = ratio_from(intersection_n, union_n);
        }
    }
}

template <typename Isa, int R>
inline void sums_of(pair_measure measure, pair_order order, const double* const* own, const double* block, int ncol,
                    double* out) {
    constexpr pair_order forward = pair_order::own_first, backward = pair_order::block_first;
    const bool own_first = order == forward;
    if (measure == pair_measure::euclidean) {
        if (own_first)
            lane_sums<Isa, R>(own, block, ncol, out, euclidean_step<Isa, forward>());
        else
            lane_sums<Isa, R>(own, block, ncol, out, euclidean_step<Isa, backward>());
    } else if (own_first) {
        lane_sums<Isa, R>(own, block, ncol, out, dot_step<Isa, forward>());
    } else {
        lane_sums<Isa, R>(own, block, ncol, out, dot_step<Isa, backward>());
    }
}

// Runs count (1 to R) rows through the kernel unrolled for exactly that many.
template <typename Isa, int R>
inline void rows_of(int count, pair_measure measure, pair_order order, const double* const* own, const double* block,
                    int ncol, double* out) {
    if constexpr (R > 1) {
        if (count < R) {
            rows_of<Isa, R - 1>(count, measure, order, own, block, ncol, out);
            return;
        }
    }
    sums_of<Isa, R>(measure, order, own, block, ncol, out);
}

// The running sums (or, for Ratio, the distances) of one tile, as many rows
// at a time as give the instruction set's chains.
template <typename Isa>
inline void tile_body(const distance_rows& rows, const int* own, const double* const* own_values, int count,
                      int block, pair_order order, double* out) {
    if (rows.measure == pair_measure::ratio) {
        ratio_tile(rows, own, count, block, out);
        return;
    }
    constexpr int pass = Isa::chains / block_vectors<Isa>::count;
    static_assert(pass >= 1 && pass <= tile_rows, "a pass is one to tile_rows rows");
    const double* values = rows.lanes.data() + static_cast<size_t>(block) * static_cast<size_t>(rows.ncol) * lane_n;
    for (int first = 0; first < count; first += pass) {
        const int rows_now = count - first < pass ? count - first : pass;
        rows_of<Isa, pass>(rows_now, rows.measure, order, own_values + first, values, rows.ncol, out + first * lane_n);
    }
}

// The entry of each instruction set: flatten builds every kernel above into
// it with its instructions.
__attribute__((flatten)) void tile_portable(const distance_rows& rows, const int* own,
                                            const double* const* own_values, int count, int block, pair_order order,
                                            double* out) {
    tile_body<isa_portable>(rows, own, own_values, count, block, order, out);
}

#if defined(__x86_64__)
__attribute__((flatten)) void tile_sse2(const distance_rows& rows, const int* own,
                                           const double* const* own_values, int count, int block, pair_order order,
                                           double* out) {
    tile_body<isa_sse2>(rows, own, own_values, count, block, order, out);
}

__attribute__((target("avx2,popcnt"), flatten)) void tile_avx2(const distance_rows& rows, const int* own,
                                                               const double* const* own_values, int count,
                                                               int block, pair_order order, double* out) {
    tile_body<isa_avx2>(rows, own, own_values, count, block, order, out);
}

__attribute__((target("avx512f,popcnt"), flatten)) void tile_avx512(const distance_rows& rows, const int* own,
                                                                    const double* const* own_values, int count,
                                                                    int block, pair_order order, double* out) {
    tile_body<isa_avx512>(rows, own, own_values, count, block, order, out);
}
#endif  // __x86_64__

}  // namespace

kernel_isa best_kernel_isa() { return supported_kernel_isas().back(); }

std::vector<kernel_isa> supported_kernel_isas() {
    std::vector<kernel_isa> isas = {kernel_isa::portable};
#if defined(__x86_64__)
    isas.push_back(kernel_isa::sse2);
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx2")) {
        isas.push_back(kernel_isa::avx2);
        if (__builtin_cpu_supports("avx512f")) isas.push_back(kernel_isa::avx512);
    }
#endif
    return isas;
}

void pair_tile(const distance_rows& rows, const int* own, const double* const* own_values, int count, int block,
               pair_order order, double* out) {
    if (rows.measure == pair_measure::unknown) fatal("wrong distance type.");
    switch (rows.isa) {
#if defined(__x86_64__)
        case kernel_isa::avx512: tile_avx512(rows, own, own_values, count, block, order, out); break;
        case kernel_isa::avx2: tile_avx2(rows, own, own_values, count, block, order, out); break;
        case kernel_isa::sse2: tile_sse2(rows, own, own_values, count, block, order, out); break;
#endif
        default: tile_portable(rows, own, own_values, count, block, order, out); break;
    }
    if (rows.measure == pair_measure::ratio) return;

    for (int r = 0; r < count; ++r) {
        const size_t x = static_cast<size_t>(own[r]);
        for (int j = 0; j < lane_n; ++j) {
            const int y = block * lane_n + j;
            if (y >= rows.nrow) break;
            double& cell = out[r * lane_n + j];
            if (rows.measure == pair_measure::euclidean) {
                cell = euclidean_from(cell);
                continue;
            }
            double first = rows.length[x], second = rows.length[static_cast<size_t>(y)];
            if (order == pair_order::block_first) std::swap(first, second);
            cell = rows.measure == pair_measure::pearson ? pearson_from(cell, first, second)
                                                         : cosine_from(cell, first, second);
        }
    }
}
