// The column-wise density that no run uses: each column's kernel density, and
// their geometric mean per object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "probe.h"
#include "stats.h"

namespace {

using lines = std::vector<std::string>;
using table = std::vector<std::vector<double>>;

// 24 objects by 70 columns of irregular positive values: the logarithms of
// their densities are far from round numbers, so that their sums show the
// order they were added in. 70 columns are more than a step's 64 workers.
constexpr int wide_nrow = 24, wide_ncol = 70;

table wide_table() {
    std::mt19937 gen(29);
    table t(wide_nrow, std::vector<double>(wide_ncol));
    for (auto& row : t)
        for (double& x : row) x = 0.5 + static_cast<double>(gen() % 1000) / 100.0;
    return t;
}

// log2 of every object's density in each column, from the straightforward
// estimate: logs[c][r].
table column_logs(const table& t) {
    table logs;
    for (int c = 0; c < wide_ncol; ++c) {
        std::vector<double> values, weights(wide_nrow);
        for (const auto& row : t) values.push_back(row[static_cast<size_t>(c)]);
        cal_pdf_pairwise(values.data(), wide_nrow, weights.data(), false);
        for (double& w : weights) w = std::log2(w);
        logs.push_back(weights);
    }
    return logs;
}

// The densities from sums that start at 1: the logarithms of the columns
// added one after the other in the given order, as one thread adds them.
std::vector<double> densities_in_order(const table& logs, const std::vector<int>& order) {
    std::vector<double> out;
    for (int r = 0; r < wide_nrow; ++r) {
        double sum = 1.0;
        for (int c : order) sum += logs[static_cast<size_t>(c)][static_cast<size_t>(r)];
        out.push_back(std::pow(2.0, sum / wide_ncol));
    }
    return out;
}

// The same with each slice's partial sum taken from 0 and the partial sums
// added in slice order.
std::vector<double> densities_by_slices(const table& logs, const std::vector<std::vector<int>>& slices) {
    std::vector<double> out;
    for (int r = 0; r < wide_nrow; ++r) {
        double sum = 1.0;
        for (const auto& slice : slices) {
            double part = 0.0;
            for (int c : slice) part += logs[static_cast<size_t>(c)][static_cast<size_t>(r)];
            sum += part;
        }
        out.push_back(std::pow(2.0, sum / wide_ncol));
    }
    return out;
}

std::vector<int> columns_from(int first, int last) {
    std::vector<int> c;
    for (int i = first; i < last; ++i) c.push_back(i);
    return c;
}

}  // namespace

TEST(PerformeThreading, GeometricMeanOfColumnDensitiesWhateverTheChunks) {
    // Columns: flat (every density 1/4), 0 1 2 3 (densities 2, 1, 1, 2 over
    // 4h with h = sqrt(1.25) (1/3)^0.2), flat again.
    const double h = std::sqrt(1.25) * std::pow(1.0 / 3.0, 0.2);
    const double middle[4] = {2 / (4 * h), 1 / (4 * h), 1 / (4 * h), 2 / (4 * h)};
    for (int threads : {1, 2, 3, 64}) {
        SCOPED_TRACE(threads);
        kmeans_probe km(4, 3, 1);
        km.set_data({{3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {3, 3, 1}});
        cout_capture cap;
        km.performe_threading(threads);
        EXPECT_EQ(split_lines(cap.text()), (lines{"3/1", "3/2", "3/3"}));
        EXPECT_EQ(finished_threads, 3);
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(km.density[r], std::pow(2.0, (1.0 - 2.0 + std::log2(middle[r]) - 2.0) / 3.0), 1e-12) << r;
    }
}

TEST(PerformeThreading, OrderOfTheSumsShowsOnTheWideTable) {
    // The fixture itself: adding the columns in another order, or by slices,
    // changes some object's density in its last bits, so a run whose sums
    // followed the workers' timing would not match the sums of one thread.
    const table logs = column_logs(wide_table());
    const std::vector<double> in_order = densities_in_order(logs, columns_from(0, wide_ncol));
    std::vector<int> reversed = columns_from(0, wide_ncol);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<int> two_chunks_alternating;
    for (int c = 0; c < wide_ncol / 2; ++c) {
        two_chunks_alternating.push_back(c);
        two_chunks_alternating.push_back(c + wide_ncol / 2);
    }
    const std::vector<std::vector<double>> others = {
        densities_in_order(logs, reversed),
        densities_in_order(logs, two_chunks_alternating),
        densities_by_slices(logs, {columns_from(0, 35), columns_from(35, wide_ncol)}),
        densities_by_slices(logs, {columns_from(0, 10), columns_from(10, 20), columns_from(20, 30),
                                   columns_from(30, 40), columns_from(40, 50), columns_from(50, 60),
                                   columns_from(60, wide_ncol)}),
    };
    for (size_t i = 0; i < others.size(); ++i) EXPECT_NE(bits(others[i]), bits(in_order)) << i;
}

TEST(PerformeThreading, SameBitsAsOneThreadInColumnOrderAtEveryThreadCount) {
    const table t = wide_table();
    const std::vector<uint64_t> expected = bits(densities_in_order(column_logs(t), columns_from(0, wide_ncol)));
    for (int threads : {1, 2, 3, 7, 64, 100}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::to_string(threads) + " threads, run " + std::to_string(run));
            kmeans_probe km(wide_nrow, wide_ncol, 1);
            km.set_data(t);
            cout_capture cap;
            km.performe_threading(threads);
            EXPECT_EQ(split_lines(cap.text()), progress_lines(wide_ncol));
            EXPECT_EQ(bits(std::vector<double>(km.density, km.density + wide_nrow)), expected);
        }
    }
}

TEST(ComputeDensity, AddsTheColumnsOfItsSectionInTheirOrder) {
    // Forward and backward through the wide table, whose sums tell the two
    // orders apart.
    const table t = wide_table();
    const table logs = column_logs(t);
    std::vector<int> forward = columns_from(0, wide_ncol), backward = forward;
    std::reverse(backward.begin(), backward.end());
    for (const std::vector<int>& order : {forward, backward}) {
        SCOPED_TRACE(order.front());
        kmeans_probe km(wide_nrow, wide_ncol, 1);
        km.set_data(t);
        for (int r = 0; r < wide_nrow; ++r) km.density[r] = 1.0;
        finished_threads = 0;
        cout_capture cap;
        compute_density(&order, km.density, km.data, wide_nrow, wide_ncol, false);
        EXPECT_EQ(split_lines(cap.text()), progress_lines(wide_ncol));
        for (int r = 0; r < wide_nrow; ++r) km.density[r] = std::pow(2.0, km.density[r] / wide_ncol);
        EXPECT_EQ(bits(std::vector<double>(km.density, km.density + wide_nrow)),
                  bits(densities_in_order(logs, order)));
    }
}

TEST(ComputeDensity2, AddsTheShareOfPositiveValuesToEachPositiveObject) {
    kmeans_probe km(4, 2, 1);
    km.set_data({{1, 0}, {0, 0}, {2, 0}, {0, 5}});
    std::vector<int> columns = {0, 1};
    finished_threads = 0;
    cout_capture cap;
    compute_density2(&columns, km.density, km.data, 4, 2, true);
    EXPECT_EQ(split_lines(cap.text()), (lines{"2/1", "2/2"}));
    const double expected[4] = {0.5, 0, 0.5, 0.25};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(km.density[r], expected[r]);
}

TEST(ComputeDensityOne, PrintsEachValueWithItsKernelDensity) {
    // Values 0..4: h = sqrt(2) (4/15)^0.2, each inner value has both
    // neighbours within reach: densities 1, 1.5, 1.5, 1.5, 1 over 5h.
    double data[5] = {0, 1, 2, 3, 4};
    double density[5];
    const double h = std::sqrt(2.0) * std::pow(4.0 / 15.0, 0.2);
    cout_capture cap;
    compute_density_one(density, data, 5);
    const double count[5] = {1, 1.5, 1.5, 1.5, 1};
    lines expected;
    for (int r = 0; r < 5; ++r) {
        EXPECT_NEAR(density[r], count[r] / (5 * h), 1e-12);
        expected.push_back("data: " + logged(data[r]) + ", density: " + logged(count[r] / (5 * h)));
    }
    EXPECT_EQ(split_lines(cap.text()), expected);
}
