#pragma once
#include <vector>

// The pair kernels of the distance phase. Rows are prepared once per phase
// (Pearson's centred rows and their lengths, the cosine lengths, Ratio's
// positive entries as bitsets); a kernel call then computes up to tile_rows
// objects against one block of lane_n consecutive objects, each vector lane
// one pair with its own sequential sum, so that every pair goes through
// exactly the roundings of its measure.

// Objects per block; the prepared values of a block are interleaved so that
// value i of all its objects is one vector load.
inline constexpr int lane_n = 8;
// Objects computed against one block in one kernel call.
inline constexpr int tile_rows = 16;

// Instruction sets the kernels are built for: the portable form, built for
// every processor, and on x86-64 the base set (SSE2), AVX2 and AVX-512. All
// give the same bits; the last one supported_kernel_isas() lists (the widest
// the processor runs) is the one the phase uses.
enum class kernel_isa { portable, sse2, avx2, avx512 };
kernel_isa best_kernel_isa();
std::vector<kernel_isa> supported_kernel_isas();

// Which row of a pair enters its measure first. The measures are symmetric
// except in the sign of a NaN made from two NaNs; the phase always puts the
// lower-numbered object first, so that every worker computing a pair stores
// the same bits.
enum class pair_order { own_first, block_first };

enum class pair_measure { euclidean, pearson, ratio, cosine, unknown };

// The prepared rows a kernel call reads (prepared_rows.h).
struct distance_rows;

// Distances of count (1 to tile_rows) objects against the lane_n objects of
// block: own[r] with its prepared values own_values[r]; the distance of own[r]
// and object block * lane_n + j goes to out[r * lane_n + j]. Lanes past the
// last object hold no distance. Under pair_measure::unknown it ends the run
// with "wrong distance type.".
void pair_tile(const distance_rows& rows, const int* own, const double* const* own_values, int count, int block,
               pair_order order, double* out);
