// The column-wise density that no run uses: each column's kernel density, and
// their geometric mean per object.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"

namespace {

using lines = std::vector<std::string>;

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
