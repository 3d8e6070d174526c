// The average silhouette width: per-object values, the threaded phase and its
// progress lines, against an independent computation of the same formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "probe.h"
#include "silhouette.h"

namespace {

using matrix = std::vector<std::vector<double>>;

std::unique_ptr<kmeans_probe> make_object(const matrix& distances, const matrix& weights) {
    const int n = static_cast<int>(distances.size());
    const int k = static_cast<int>(weights[0].size());
    auto km = std::make_unique<kmeans_probe>(n, 1, k);
    km->set_matrix(distances);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < k; ++c) km->cluster[r][c] = weights[static_cast<size_t>(r)][static_cast<size_t>(c)];
    return km;
}

// The silhouette value of every object, worked out from member lists: its own
// cluster is the first with weight above 0, each mean leaves the object itself
// out, and b is the smallest mean over the other clusters.
std::vector<double> reference_values(const matrix& d, const matrix& w) {
    const size_t n = d.size(), k = w[0].size();
    std::vector<std::vector<size_t>> members(k);
    for (size_t c = 0; c < k; ++c)
        for (size_t i = 0; i < n; ++i)
            if (w[i][c] > 0) members[c].push_back(i);
    auto mean_to = [&](size_t r, size_t c) {
        double sum = 0.0;
        int count = 0;
        for (size_t i : members[c])
            if (i != r) sum += d[r][i], ++count;
        return count == 0 || sum == 0.0 ? 0.0 : sum / count;
    };
    std::vector<double> s(n, 0.0);
    for (size_t r = 0; r < n; ++r) {
        size_t own = k;
        for (size_t c = 0; c < k && own == k; ++c)
            if (w[r][c] > 0) own = c;
        if (own == k || k < 2) continue;
        const double a = mean_to(r, own);
        double b = INFINITY;
        for (size_t c = 0; c < k; ++c)
            if (c != own) b = std::min(b, mean_to(r, c));
        const double m = std::max(a, b);
        s[r] = m == 0.0 ? 0.0 : (b - a) / m;
    }
    return s;
}

double reference_width(const matrix& d, const matrix& w) {
    double sum = 0.0;
    for (double s : reference_values(d, w)) sum += s;
    return sum / static_cast<double>(d.size());
}

// One object handed to a worker on its own: what it adds to the sum.
double value_of(kmeans_probe& km, int ri) {
    sum_si = 0.0;
    finished_threads2 = 0;
    std::vector<int> slice{ri};
    cout_capture out;
    cal_asw(&slice, km.data, km.cluster, km.K, km.nrow, km.distance_matrix);
    return sum_si;
}

struct silhouette_case {
    const char* name;
    matrix distances;
    matrix weights;
    std::vector<double> values;  // worked out by hand
};

const std::vector<silhouette_case> cases = {
    // Objects 0 and 1 in cluster 0, object 2 alone in cluster 1:
    // s0 = (4 - 1) / 4, s1 = (6 - 1) / 6, and object 2 has a = 0, so s2 = 1.
    {"alone in its cluster",
     {{0, 1, 4}, {1, 0, 6}, {4, 6, 0}},
     {{1, 0}, {1, 0}, {0, 1}},
     {0.75, 5.0 / 6.0, 1.0}},
    // Every distance 0: every a and b is 0, every s is 0.
    {"all distances zero",
     {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
     {{1, 0}, {1, 0}, {0, 1}, {0, 1}},
     {0, 0, 0, 0}},
    // Points at 0, 2, 4, 5; object 1 tied between both clusters. It takes a
    // from cluster 0 (object 0: 2) and b from cluster 1 without itself
    // ((2 + 3) / 2), so s1 = 0.2; for the others it is a member of both:
    // s0 = (11/3 - 2) / (11/3), s2 = (3 - 1.5) / 3, s3 = (4 - 2) / 4.
    {"object tied between two clusters",
     {{0, 2, 4, 5}, {2, 0, 2, 3}, {4, 2, 0, 1}, {5, 3, 1, 0}},
     {{1, 0}, {0.5, 0.5}, {0, 1}, {0, 1}},
     {5.0 / 11.0, 0.2, 0.5, 0.5}},
    // Cluster 2 has no member: its mean 0 becomes every b, so s = -a / a = -1.
    {"cluster without members",
     {{0, 1, 5, 6}, {1, 0, 4, 5}, {5, 4, 0, 1}, {6, 5, 1, 0}},
     {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}},
     {-1, -1, -1, -1}},
};

TEST(Silhouette, ObjectValuesAndWidthMatchHandAndReference) {
    for (const silhouette_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto km = make_object(c.distances, c.weights);
        const std::vector<double> ref = reference_values(c.distances, c.weights);
        double hand_sum = 0.0;
        for (size_t r = 0; r < c.values.size(); ++r) {
            EXPECT_DOUBLE_EQ(ref[r], c.values[r]) << "reference, object " << r;
            EXPECT_DOUBLE_EQ(value_of(*km, static_cast<int>(r)), c.values[r]) << "object " << r;
            hand_sum += c.values[r];
        }
        cout_capture out;
        const double asw = km->performe_threading2(64);
        EXPECT_DOUBLE_EQ(asw, hand_sum / static_cast<double>(c.values.size()));
        EXPECT_EQ(asw, reference_width(c.distances, c.weights));
    }
}

TEST(Silhouette, ObjectInNoClusterWarnsAndAddsZero) {
    // Object 1 has no weight anywhere. Objects 0 and 2 are alone in their
    // clusters (s = 1), object 1 adds 0: the width is 2 / 3.
    auto km = make_object({{0, 1, 3}, {1, 0, 2}, {3, 2, 0}}, {{1, 0}, {0, 0}, {0, 1}});
    cout_capture out;
    const double asw = km->performe_threading2(64);
    EXPECT_DOUBLE_EQ(asw, 2.0 / 3.0);

    // Its "wrong1" line comes after every progress line, whatever the timing.
    std::vector<std::string> want = progress_lines(3);
    want.push_back("wrong1");
    EXPECT_EQ(split_lines(out.text()), want);
}

TEST(Silhouette, WrongLinesFollowTheProgressInObjectOrder) {
    // Objects 1, 4 and 6 of seven have no weight anywhere; the others sit in
    // two clusters of two at distance 1 within and 3 across, so each has
    // a = 1, b = 3, s = 2/3, and the width is 4 x (2/3) / 7. One worker per
    // object: the marks still come out once, in ascending order, at the end.
    const int n = 7;
    matrix d(n, std::vector<double>(n, 3.0)), w(n, std::vector<double>(2, 0.0));
    for (int i = 0; i < n; ++i) d[i][i] = 0.0;
    d[0][2] = d[2][0] = d[3][5] = d[5][3] = 1.0;
    w[0][0] = w[2][0] = w[3][1] = w[5][1] = 1.0;
    auto km = make_object(d, w);
    for (int thread_n : {1, 64}) {
        SCOPED_TRACE(thread_n);
        cout_capture out;
        EXPECT_DOUBLE_EQ(km->performe_threading2(thread_n), 4.0 * (2.0 / 3.0) / 7.0);
        std::vector<std::string> want = progress_lines(n);
        for (int i = 0; i < 3; ++i) want.push_back("wrong1");
        EXPECT_EQ(split_lines(out.text()), want);
    }
}

// A symmetric matrix of irregular values over n objects and a membership to
// three medoids with an exact tie, so that the order of the sum matters.
void irregular(int n, matrix& d, matrix& w) {
    d.assign(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n), 0.0));
    unsigned long long state = 7;
    for (size_t i = 0; i < d.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            d[i][j] = d[j][i] = static_cast<double>(state >> 11) / 9007199254740992.0 * 10.0 + 0.1;
        }
    const size_t medoid[3] = {0, 1, 2};
    d[5][1] = d[1][5] = d[5][2] = d[2][5] = 0.05;  // object 5 tied between clusters 1 and 2
    w.assign(d.size(), std::vector<double>(3, 0.0));
    for (size_t r = 0; r < d.size(); ++r) {
        double best = d[r][medoid[0]];
        for (size_t k = 1; k < 3; ++k) best = std::min(best, d[r][medoid[k]]);
        std::vector<size_t> nearest;
        for (size_t k = 0; k < 3; ++k)
            if (d[r][medoid[k]] == best) nearest.push_back(k);
        for (size_t k : nearest) w[r][k] = 1.0 / static_cast<double>(nearest.size());
    }
}

TEST(Silhouette, SameWidthForEverySlicingWithOneProgressLinePerObject) {
    matrix d, w;
    irregular(130, d, w);
    ASSERT_EQ(w[5][1], 0.5);
    auto km = make_object(d, w);
    const double expected = reference_width(d, w);
    for (int thread_n : {1, 3, 64}) {
        SCOPED_TRACE(thread_n);
        cout_capture out;
        EXPECT_EQ(km->performe_threading2(thread_n), expected);
        EXPECT_EQ(split_lines(out.text()), progress_lines(130));
    }
}

TEST(Silhouette, TenObjectsGiveTenProgressLines) {
    matrix d, w;
    irregular(10, d, w);
    auto km = make_object(d, w);
    cout_capture out;
    EXPECT_EQ(km->performe_threading2(64), reference_width(d, w));
    EXPECT_EQ(split_lines(out.text()), progress_lines(10));
}

TEST(Silhouette, SingleClusterHasNoOtherClusterAndGivesZero) {
    // The run never asks for it; without a b every object adds 0.
    auto km = make_object({{0, 1, 2}, {1, 0, 3}, {2, 3, 0}}, {{1}, {1}, {1}});
    cout_capture out;
    EXPECT_EQ(km->performe_threading2(64), 0.0);
    EXPECT_EQ(split_lines(out.text()), progress_lines(3));
}

TEST(Silhouette, MeanDistancesToAClusterWithAndWithoutTheObject) {
    // Object 0 is tied between clusters 0 and 2; cluster 1 = {1, 2} at 2 and 4,
    // cluster 2 = {0, 3} with object 3 at 5.
    const matrix d = {{0, 2, 4, 5}, {2, 0, 1, 1}, {4, 1, 0, 1}, {5, 1, 1, 0}};
    const matrix w = {{0.5, 0, 0.5}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    auto km = make_object(d, w);
    // asw_ai leaves the object out: cluster 2 gives 5, cluster 0 has no other
    // member and gives 0.
    EXPECT_DOUBLE_EQ(asw_ai(0, 1, km->data, km->cluster, 4, km->distance_matrix), 3.0);
    EXPECT_DOUBLE_EQ(asw_ai(0, 2, km->data, km->cluster, 4, km->distance_matrix), 5.0);
    EXPECT_DOUBLE_EQ(asw_ai(0, 0, km->data, km->cluster, 4, km->distance_matrix), 0.0);
    // asw_bi keeps it: cluster 2 gives (0 + 5) / 2 = 2.5, below cluster 1's 3.
    EXPECT_DOUBLE_EQ(asw_bi(0, 0, km->data, km->cluster, 3, 4, km->distance_matrix), 2.5);
    // Without cluster 2 only cluster 1 remains.
    EXPECT_DOUBLE_EQ(asw_bi(0, 0, km->data, km->cluster, 2, 4, km->distance_matrix), 3.0);
    // No other cluster at all.
    EXPECT_DOUBLE_EQ(asw_bi(0, 0, km->data, km->cluster, 1, 4, km->distance_matrix), -1.0);
}

}  // namespace
