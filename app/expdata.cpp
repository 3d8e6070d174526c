#include "expdata.h"

#include <malloc.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>

#include "fatal.h"
#include "huge_pages.h"
#include "thread_runner.h"

// The counts start at 0 so that a table without a header line or rows can be
// recognised afterwards (check_table) instead of being read uninitialised.
expdata::expdata() : nrow(0), sub_nrow(0), ncol(0) {}

expdata::~expdata() {}

void expdata::read_data(std::string file_name) { read_data(std::move(file_name), machine_read_plan()); }

expdata::held_bytes expdata::given_back() const {
    return {pooled_bytes() + slab_bytes(), pooled_live_bytes() + slab_touched_bytes()};
}

void expdata::check_table(const std::string& file_name) {
    if (ncol < 1) fatal("no header line in (" + file_name + ")");
    if (nrow < 1) fatal("no rows in (" + file_name + ")");
    for (size_t r = 0; r < dmatrix.size(); ++r) {
        if (dmatrix[r].size() < static_cast<size_t>(ncol))
            fatal("too few values on line " + std::to_string(row_line[r]) + " of (" + file_name + ")");
    }
}

namespace {

// std::shuffle of pool with generator, the same swaps in the same order: each
// swap's place is drawn a block ahead and its entry fetched while the block's
// draws go on, since on a tall table the swaps are cache misses one after
// another. A pool small enough for the library to draw two places at once is
// left to the library.
void shuffle_pool(std::vector<int>& pool, std::minstd_rand0& generator) {
    const size_t n = pool.size();
    const size_t draw_range = std::minstd_rand0::max() - std::minstd_rand0::min();
    if (n < 2 || draw_range / n >= n) {
        std::shuffle(pool.begin(), pool.end(), generator);
        return;
    }
    typedef std::uniform_int_distribution<size_t> places;
    places place;
    constexpr size_t block = 64;
    size_t to[block];
    for (size_t i = 1; i < n; i += block) {
        const size_t end = std::min(n, i + block);
        for (size_t k = i; k < end; ++k) {
            to[k - i] = place(generator, places::param_type(0, k));
            __builtin_prefetch(&pool[to[k - i]], 1);
        }
        for (size_t k = i; k < end; ++k) std::swap(pool[k], pool[to[k - i]]);
    }
}

}  // namespace

void expdata::subsample(int j) {
    if (j > nrow) j = nrow;
    std::minstd_rand0 generator(12345);
    // The whole table is shuffled whatever j is, so that a smaller sample is
    // the beginning of a larger one.
    // A tall table's pool is megabytes of fresh pages: faulted in at once,
    // in huge pages, rather than page by page.
    std::vector<int> index_pool;
    index_pool.reserve(static_cast<size_t>(nrow));
    ask_for_huge_pages(index_pool.data(), index_pool.capacity() * sizeof(int));
    populate_pages(index_pool.data(), index_pool.capacity() * sizeof(int));
    index_pool.resize(static_cast<size_t>(nrow));
    std::iota(index_pool.begin(), index_pool.end(), 0);
    shuffle_pool(index_pool, generator);
    sub_index.assign(index_pool.begin(), index_pool.begin() + std::max(j, 0));
    sub_nrow = j;
}

namespace {

// Copies one row of values; a row shorter than the column count leaves the
// rest of the destination as it was rather than reading past its end.
void copy_values(const table_row& row, int ncol, double* dest) {
    size_t n = std::min(row.size(), static_cast<size_t>(ncol > 0 ? ncol : 0));
    std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n), dest);
}

}  // namespace

// The object takes the table: each name is moved and each row released as
// soon as it is copied, so that the reader's copy and the object's never
// both exist whole. The reader is left without rows. The rows are copied by
// helper workers, each for rows of its own: on a wide table the copy is
// hundreds of megabytes of fresh pages.
void expdata::fill_data(std::string* rlab, std::string* clab, double** sdata) {
    hand_over(rlab, clab, sdata, nrow, nullptr);
}

// As fill_data, for the rows of the sample (distinct rows of the table).
void expdata::fill_subdata(std::string* rlab, std::string* clab, double** sdata) {
    hand_over(rlab, clab, sdata, sub_nrow, sub_index.data());
}

// Row r of the object is row index[r] of the table (row r without an index).
void expdata::hand_over(std::string* rlab, std::string* clab, double** sdata, int rows, const int* index) {
    for (int c = 0; c < ncol; ++c) clab[c] = std::move(cname[static_cast<size_t>(c)]);
    spread_rows(rows, machine_cores(), [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const size_t i = static_cast<size_t>(index != nullptr ? index[r] : r);
            rlab[r] = std::move(rname[i]);
            copy_values(dmatrix[i], ncol, sdata[r]);
            table_row().swap(dmatrix[i]);
        }
    });
    release_table();
}

void expdata::release_table() {
    // A tall table's rows are millions of blocks, each given back to its
    // slab: on the workers, each for rows of its own.
    spread_rows(
        static_cast<int>(dmatrix.size()), machine_cores(),
        [&](int first, int last) {
            for (int r = first; r < last; ++r) table_row().swap(dmatrix[static_cast<size_t>(r)]);
        },
        static_cast<int>(rows_worth_workers));
    std::vector<table_row>().swap(dmatrix);
    std::vector<std::string>().swap(rname);
    std::vector<std::string>().swap(cname);
    std::vector<std::size_t>().swap(row_line);
    let_go_of_slabs();
    // The rows were many separate blocks; hand the freed pages back at once
    // rather than leave them resident until the allocator reuses them.
    malloc_trim(0);
}

void expdata::trim_string(std::string& src) {
    const size_t cr = src.find('\r');
    if (cr != std::string::npos) src.erase(cr);
}

string_st expdata::str_split(std::string& src, std::string delimit) {
    string_st fields;
    if (src.empty() || delimit.empty()) return fields;
    size_t pos = 0;
    while (true) {
        size_t hit = src.find(delimit, pos);
        if (hit == std::string::npos) {
            if (pos < src.size()) fields.push_back(src.substr(pos));
            break;
        }
        fields.push_back(src.substr(pos, hit - pos));
        pos = hit + delimit.size();
    }
    return fields;
}

void expdata::save_cname(string_st& split_vec) {
    cname.clear();
    rname.clear();
    dmatrix.clear();
    row_line.clear();
    cname.assign(split_vec.begin() + 1, split_vec.end());
    ncol = static_cast<int>(cname.size());
}
