// The engine's swap pass against the straightforward one that reassigns every
// object per trial: the same "cost: "
// lines, results, medoids and membership after every pass, on matrices full of
// exact ties.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "probe.h"

namespace {

using matrix = std::vector<std::vector<double>>;

struct matrix_kind {
    const char* name;
    std::vector<double> values;  // the distances are drawn from these
    bool symmetric;
    bool zero_diagonal;
};

matrix random_matrix(const matrix_kind& kind, int n, std::mt19937& gen) {
    std::uniform_int_distribution<size_t> pick(0, kind.values.size() - 1);
    matrix m(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n)));
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = 0; j < m.size(); ++j) {
            if (kind.symmetric && j < i)
                m[i][j] = m[j][i];
            else
                m[i][j] = kind.values[pick(gen)];
            if (kind.zero_diagonal && i == j) m[i][j] = 0.0;
        }
    return m;
}

// A grid of many levels: ties are rare, so accepted swaps mostly update the
// bookkeeping without rescanning rows.
std::vector<double> grid(int levels) {
    std::vector<double> v;
    for (int i = 0; i < levels; ++i) v.push_back(i * 0.125);
    return v;
}

struct pass_result {
    std::string log;
    bool converged;
};

// Runs one pass as the run does: assign to the accepted medoids, then swap.
template <typename Pass>
pass_result run_pass(kmeans_probe& km, Pass pass) {
    km.assign_class(km.center);
    cout_capture cap;
    const bool converged = pass(km);
    return {cap.text(), converged};
}

std::unique_ptr<kmeans_probe> make_object(const matrix& m, const std::vector<int>& medoids) {
    auto km = std::make_unique<kmeans_probe>(static_cast<int>(m.size()), 1, static_cast<int>(medoids.size()));
    km->thread_n = 64;  // as the run sets it
    km->set_matrix(m);
    for (size_t k = 0; k < medoids.size(); ++k) km->center[k] = km->center_cdt[k] = medoids[k];
    return km;
}

// Compares the two objects after a pass: medoids, candidates and every weight.
void expect_same_state(const kmeans_probe& fast, const kmeans_probe& plain) {
    for (int k = 0; k < plain.K; ++k) {
        EXPECT_EQ(fast.center[k], plain.center[k]) << "center " << k;
        EXPECT_EQ(fast.center_cdt[k], plain.center_cdt[k]) << "candidate " << k;
    }
    for (int r = 0; r < plain.nrow; ++r)
        for (int k = 0; k < plain.K; ++k)
            ASSERT_EQ(fast.cluster[r][k], plain.cluster[r][k]) << "weight of object " << r << " in " << k;
}

// The number of accepted swaps in a pass's log (its opening line aside).
int accepted_swaps(const std::string& log) {
    int lines = 0;
    for (size_t at = log.find("cost: "); at != std::string::npos; at = log.find("cost: ", at + 1)) ++lines;
    return lines - 1;
}

// Up to max_passes passes on both objects, stopping after a pass without swap.
// Counts the swaps accepted into swaps.
void compare_passes(const matrix& m, const std::vector<int>& medoids, int max_passes, int* swaps = nullptr) {
    auto fast = make_object(m, medoids);
    auto plain = make_object(m, medoids);
    for (int pass = 1; pass <= max_passes; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const pass_result f = run_pass(*fast, [](kmeans_probe& km) { return km.updata_center2(); });
        const pass_result p = run_pass(*plain, [](kmeans_probe& km) { return km.reassigning_swap_pass(); });
        if (swaps) *swaps += accepted_swaps(p.log);
        ASSERT_EQ(f.log, p.log);
        ASSERT_EQ(f.converged, p.converged);
        expect_same_state(*fast, *plain);
        if (::testing::Test::HasFatalFailure() || p.converged) break;
    }
}

TEST(SwapPassEquivalence, RandomMatricesWithTiesAndRepeatedMedoids) {
    const std::vector<matrix_kind> kinds = {
        {"symmetric 0..3", {0, 1, 2, 3}, true, true},
        {"asymmetric 0..3", {0, 1, 2, 3}, false, true},
        {"asymmetric 0..2, any diagonal", {0, 1, 2}, false, false},
        {"symmetric 0..9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, true},
        {"signed zeros and infinity", {0.0, -0.0, 1, 2, inf_v}, false, false},
        {"symmetric grid", grid(4000), true, true},
        {"asymmetric grid", grid(4000), false, true},
    };
    std::mt19937 gen(20240611);
    for (const matrix_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (int K = 1; K <= 30; ++K) {
            SCOPED_TRACE("K = " + std::to_string(K));
            for (const int n : {1, 7, 40, 120}) {
                SCOPED_TRACE("n = " + std::to_string(n));
                const matrix m = random_matrix(kind, n, gen);
                // Medoids drawn with replacement from few objects, so that
                // some are named twice (always once K exceeds 10).
                std::uniform_int_distribution<int> pick(0, std::min(n, 10) - 1);
                std::vector<int> medoids;
                for (int k = 0; k < K; ++k) medoids.push_back(pick(gen));
                compare_passes(m, medoids, 6);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(SwapPassEquivalence, TrialsCostedOnSeveralWorkers) {
    // Enough objects for the trials to be costed on several workers, in
    // windows that reach past the next acceptance: every accepted trial but
    // the first of a window discards the costs after it. Ties on few levels
    // and repeated medoids; rows read for a symmetric matrix, columns
    // gathered per worker for an asymmetric one.
    const std::vector<matrix_kind> kinds = {
        {"symmetric 0..9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, true},
        {"asymmetric 0..9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, true},
        {"asymmetric grid", grid(4000), false, true},
    };
    std::mt19937 gen(20261215);
    for (const matrix_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const matrix m = random_matrix(kind, 1500, gen);
        for (const std::vector<int>& medoids : {std::vector<int>{3, 3, 700}, std::vector<int>{0, 1, 2, 3, 4, 5, 1, 9}}) {
            SCOPED_TRACE("K = " + std::to_string(medoids.size()));
            int swaps = 0;
            compare_passes(m, medoids, 3, &swaps);
            if (::testing::Test::HasFatalFailure()) return;
            EXPECT_GE(swaps, 3);  // acceptances spread over the windows
        }
    }
}

TEST(SwapPassEquivalence, EnteredWithTheMembershipOfOtherMedoids) {
    // The first trial reads the membership the pass was entered with, and the
    // opening cost is summed from it, even when it is not that of center.
    std::mt19937 gen(77);
    const matrix_kind kind{"symmetric 0..5", {0, 1, 2, 3, 4, 5}, true, true};
    for (int K = 1; K <= 6; ++K) {
        SCOPED_TRACE("K = " + std::to_string(K));
        const matrix m = random_matrix(kind, 30, gen);
        std::vector<int> medoids, others;
        for (int k = 0; k < K; ++k) {
            medoids.push_back(k);
            others.push_back(29 - 2 * k);
        }
        auto fast = make_object(m, medoids);
        auto plain = make_object(m, medoids);
        fast->assign_class(others.data());
        plain->assign_class(others.data());
        std::string fast_log, plain_log;
        bool fast_done, plain_done;
        {
            cout_capture cap;
            fast_done = fast->updata_center2();
            fast_log = cap.text();
        }
        {
            cout_capture cap;
            plain_done = plain->reassigning_swap_pass();
            plain_log = cap.text();
        }
        EXPECT_EQ(fast_log, plain_log);
        EXPECT_EQ(fast_done, plain_done);
        expect_same_state(*fast, *plain);
    }
}

TEST(SwapPassEquivalence, NaNDistancesTakeTheFullReassignment) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 gen(5);
    const matrix_kind kind{"symmetric 0..4 with NaN", {0, 1, 2, 3, 4, nan}, true, true};
    for (int K = 1; K <= 5; ++K) {
        SCOPED_TRACE("K = " + std::to_string(K));
        compare_passes(random_matrix(kind, 25, gen), std::vector<int>(static_cast<size_t>(K), K), 4);
    }
}

TEST(SwapPassEquivalence, TheLastRowsDecideHowTheMatrixIsRead) {
    // Large enough for the matrix check to run on several threads: a symmetric
    // matrix; the same with the block of its last 60 rows and columns off its
    // mirror (columns must then be gathered, not rows read); and with a NaN
    // there at the first medoid (full reassignment).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 gen(13);
    const matrix_kind kind{"symmetric 0..7", {0, 1, 2, 3, 4, 5, 6, 7}, true, true};
    const matrix base = random_matrix(kind, 700, gen);
    const std::vector<int> medoids = {650, 1, 2, 690};

    compare_passes(base, medoids, 2);

    matrix skewed = base;
    for (size_t i = 640; i < 700; ++i)
        for (size_t j = 640; j < i; ++j) skewed[i][j] = skewed[i][j] * 0.5 + 4.0;
    compare_passes(skewed, medoids, 2);

    matrix with_nan = base;
    with_nan[690][650] = nan;
    compare_passes(with_nan, medoids, 2);

    // What the check finds, as the run takes it once for all its passes.
    const struct {
        const char* name;
        const matrix& m;
        bool nan, symmetric;
    } checks[] = {{"symmetric", base, false, true}, {"skewed", skewed, false, false}, {"NaN", with_nan, true, false}};
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        const auto km = make_object(c.m, medoids);
        const kmeans_probe::matrix_traits t = km->check_matrix();
        EXPECT_TRUE(t.checked);
        EXPECT_EQ(t.nan, c.nan);
        EXPECT_EQ(t.symmetric, c.symmetric);
    }
}

TEST(SwapPassEquivalence, APassTakesTheCheckStoredForTheRun) {
    // The run checks the matrix once and its passes take what it found. With
    // the true check stored a pass is the one that checks for itself; with a
    // false one (an asymmetric matrix said to be symmetric) its trials read
    // rows for columns, and its costs leave those of the straightforward pass.
    std::mt19937 gen(21);
    const matrix_kind kind{"asymmetric 0..9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, true};
    const matrix m = random_matrix(kind, 40, gen);
    const std::vector<int> medoids = {0, 1, 2};
    auto stored = make_object(m, medoids);
    auto own = make_object(m, medoids);
    auto plain = make_object(m, medoids);
    stored->swap_matrix = own->check_matrix();
    ASSERT_FALSE(stored->swap_matrix.symmetric);
    const pass_result s = run_pass(*stored, [](kmeans_probe& km) { return km.updata_center2(); });
    const pass_result o = run_pass(*own, [](kmeans_probe& km) { return km.updata_center2(); });
    const pass_result p = run_pass(*plain, [](kmeans_probe& km) { return km.reassigning_swap_pass(); });
    EXPECT_EQ(s.log, p.log);
    EXPECT_EQ(o.log, p.log);
    expect_same_state(*stored, *plain);

    auto misled = make_object(m, medoids);
    misled->swap_matrix.checked = true;  // no NaN, symmetric: false here
    const pass_result w = run_pass(*misled, [](kmeans_probe& km) { return km.updata_center2(); });
    EXPECT_NE(w.log, p.log);
}

}  // namespace
