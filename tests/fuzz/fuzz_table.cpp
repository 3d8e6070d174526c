// Fuzz target: the table reader on arbitrary bytes. Every input is read from
// a file by expdata::read_data and checked by check_table; the outcome is
// compared with the reference reader's reading of the same file, and a table
// that passes its checks is
// subsampled and copied into buffers of exactly the engine's sizes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "expdata.h"
#include "fatal_throw.h"
#include "fuzz_support.h"
#include "table_reference.h"

namespace {

std::string expected_message(const expdata& t, const std::string& path) {
    if (t.ncol < 1) return "no header line in (" + path + ")";
    if (t.rname.empty()) return "no rows in (" + path + ")";
    for (size_t r = 0; r < t.dmatrix.size(); ++r)
        if (t.dmatrix[r].size() < t.cname.size())
            return "too few values on line " + std::to_string(t.row_line[r]) + " of (" + path + ")";
    return "";
}

template <typename RowA, typename RowB>
bool same_bits(const RowA& a, const RowB& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Buffers of exactly nrow x ncol, as the clustering object makes them, so that
// a copy past their ends is caught by the address sanitizer.
struct buffers {
    std::vector<std::string> rlab, clab;
    std::vector<std::vector<double>> rows;
    std::vector<double*> row_ptr;
    buffers(size_t nrow, size_t ncol) : rlab(nrow), clab(ncol), rows(nrow, std::vector<double>(ncol, -7.0)) {
        for (auto& r : rows) row_ptr.push_back(r.data());
    }
};

void check_copies(const expdata& read, const uint8_t* data) {
    const size_t nrow = static_cast<size_t>(read.nrow), ncol = static_cast<size_t>(read.ncol);
    buffers all(nrow, ncol);
    expdata t = read;  // the fill hands the table over and leaves t without it
    t.fill_data(all.rlab.data(), all.clab.data(), all.row_ptr.data());
    if (all.clab != read.cname) fuzz::finding("fill_data column names");
    for (size_t r = 0; r < nrow; ++r) {
        std::vector<double> head(read.dmatrix[r].begin(), read.dmatrix[r].begin() + static_cast<std::ptrdiff_t>(ncol));
        if (all.rlab[r] != read.rname[r] || !same_bits(all.rows[r], head)) fuzz::finding("fill_data row");
    }
    if (!t.dmatrix.empty() || !t.rname.empty()) fuzz::finding("fill_data kept the table");

    expdata s = read;
    const int j = 1 + data[0] % (s.nrow + 2);
    s.subsample(j);
    const size_t drawn = static_cast<size_t>(std::min(j, s.nrow));
    if (s.sub_nrow != static_cast<int>(drawn) || s.sub_index.size() != drawn) fuzz::finding("subsample size");
    std::set<int> seen(s.sub_index.begin(), s.sub_index.end());
    if (seen.size() != drawn || *seen.begin() < 0 || *seen.rbegin() >= s.nrow) fuzz::finding("subsample rows");
    buffers sub(drawn, ncol);
    s.fill_subdata(sub.rlab.data(), sub.clab.data(), sub.row_ptr.data());
    for (size_t r = 0; r < drawn; ++r) {
        const size_t from = static_cast<size_t>(s.sub_index[r]);
        if (sub.rlab[r] != read.rname[from] || !same_bits(sub.rows[r], all.rows[from])) fuzz::finding("fill_subdata row");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::scratch_dir() + "/table.tsv";
    fuzz::write_file(path, data, size);
    expdata ref;
    reference_read_lines(ref, path);
    const std::string expected = expected_message(ref, path);

    // Half of the inputs are read as a run reads them (in one part, being
    // small), half in rounds and parts that the input's last bytes size, on
    // up to four workers.
    const bool threaded = size > 1 && data[0] % 2 == 1;
    const read_plan plan =
        threaded ? read_plan{1 + size_t{data[size - 1]} % 4u, 0, 1 + size_t{data[size - 2]} % 64u} : read_plan{};

    expdata t;
    std::string ended;
    try {
        if (threaded)
            t.read_data(path, plan);
        else
            t.read_data(path);
        t.check_table(path);
    } catch (const fuzz_fatal& f) {
        ended = f.line;
    }
    if (ended != expected) fuzz::finding("outcome '" + ended + "', expected '" + expected + "'");

    // What was read, whether or not the checks passed.
    if (t.nrow != static_cast<int>(t.rname.size()) || t.dmatrix.size() != t.rname.size() ||
        t.row_line != ref.row_line || t.rname != ref.rname || t.cname != ref.cname)
        fuzz::finding("rows or names differ from the reference reader's");
    if (t.ncol != ref.ncol) fuzz::finding("column count");
    for (size_t r = 0; r < ref.dmatrix.size(); ++r)
        if (!same_bits(t.dmatrix[r], ref.dmatrix[r])) fuzz::finding("values of row " + std::to_string(r));

    if (expected.empty()) check_copies(t, data);
    return 0;
}
