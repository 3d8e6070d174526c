#pragma once
#include <cstddef>
#include <vector>

#include "distance_kernels.h"

// The leading principal components of a table and the rows' scores on them.
// The components come from the library's subspace solver; the products of the
// centred table with the blocks of vectors it asks for, the column means and
// the scores are sums taken straight from the table by worker threads, each
// sum over the same cells in the same order as the library's own sparse
// analysis takes it (a zero cell adds nothing and is skipped), so that the
// variances, directions and scores are that analysis' bit for bit whatever
// the number of workers.

struct principal_axes {
    int count = 0;                   // components
    std::vector<double> variances;   // count, largest first
    std::vector<double> directions;  // ncol x count: entry j of direction c at j * count + c
    std::vector<double> means;       // ncol column means over every row, zero cells counting as 0
};

// What an analysis took: the solver's rounds, and the seconds spent in its
// own steps between the products (the benchmark's figures).
struct analysis_clock {
    int rounds = 0;
    double solver_seconds = 0;
};

// The `requested` leading components of the nrow x ncol table, on up to
// `workers` threads. Throws what the analysis refuses: a table without rows
// or columns, a cell that is not finite, requested outside 1 .. ncol; and
// what the library or an allocation throws.
principal_axes analyse_table(double** data, int nrow, int ncol, int requested, int workers,
                             analysis_clock* clock = nullptr);
// How the analysis takes its products: with the kernels of one instruction
// set, which the processor must run (supported_kernel_isas()), over tiles of
// tile_rows rows of the table (0: as many as the cache it is cut for holds),
// and with the products of zero cells masked everywhere rather than only
// where the block or its sums hold an entry that is not finite. Every form
// gives the same bits.
struct product_form {
    kernel_isa isa = best_kernel_isa();
    size_t tile_rows = 0;
    bool masked = false;
};
// The same in a form of the caller's.
principal_axes analyse_table(double** data, int nrow, int ncol, int requested, int workers, product_form form,
                             analysis_clock* clock = nullptr);

// scores[r][c] for c < axes.count: the sum, over the columns j in order where
// data[r][j] is not 0 and differs from its mean, of (data[r][j] - mean j)
// times entry j of direction c. Rows are split among up to `workers` threads.
// The kernels of one instruction set may be asked for, as for the analysis.
void project_table(double** data, int nrow, int ncol, const principal_axes& axes, int workers, double** scores,
                   kernel_isa isa = best_kernel_isa());

// The workers the analysis and the projection take on an nrow x ncol table in
// a run of thread_n threads: at most one per core, and none with fewer cells
// than pay for its start.
int analysis_workers(int nrow, int ncol, int thread_n);
