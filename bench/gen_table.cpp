// Writes a synthetic input table on standard output, with fixed seeds so that
// every benchmark run sees the same data.
//   gen_table blobs ROWS COLS [CENTERS] [SEED]   Gaussian blobs around random centers
//   gen_table counts ROWS COLS [GROUPS] [SEED]   sparse non-negative counts, like expression data
//   gen_table expression ROWS COLS [GROUPS] [SEED] log-normal levels, 30% zeros, 3 decimals
//   gen_table distinct ROWS COLS [GROUPS] [SEED] each row a permutation of 1..COLS (no ties)
//   gen_table zigzag ROWS COLS                   the values 0, 1, -1, 2, -2, ... down the rows
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tables.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gen_table blobs|counts|expression|distinct|zigzag ROWS COLS [GROUPS] [SEED]\n");
        return 1;
    }
    std::string kind = argv[1];
    int rows = std::atoi(argv[2]);
    int cols = std::atoi(argv[3]);
    int groups = argc > 4 ? std::atoi(argv[4]) : 20;
    unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 20261215u;
    const bool known = kind == "blobs" || kind == "counts" || kind == "expression" || kind == "distinct" || kind == "zigzag";
    if (rows < 1 || cols < 1 || groups < 1 || !known || (kind == "distinct" && cols > 999999)) {
        std::fprintf(stderr, "gen_table: bad arguments\n");
        return 1;
    }
    bench_table t = kind == "blobs"      ? make_blobs(rows, cols, groups, seed)
                    : kind == "counts"   ? make_counts(rows, cols, groups, seed)
                    : kind == "expression" ? make_expression(rows, cols, groups, seed)
                    : kind == "distinct" ? make_distinct(rows, cols, groups, seed)
                                         : make_zigzag(rows, cols);
    std::printf("#id");
    for (int c = 0; c < cols; ++c) std::printf("\tc%d", c + 1);
    std::printf("\n");
    for (int r = 0; r < rows; ++r) {
        std::printf("%s", t.names[static_cast<size_t>(r)].c_str());
        for (int c = 0; c < cols; ++c) std::printf("\t%.6g", t.values[static_cast<size_t>(r)][static_cast<size_t>(c)]);
        std::printf("\n");
    }
    return 0;
}
