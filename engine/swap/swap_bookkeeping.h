#pragma once
#include <cstddef>
#include <vector>

// What a swap pass needs to know of the accepted medoids so that a trial costs
// O(nrow) instead of a full reassignment: per object its nearest and its
// second-nearest distinct distance to a medoid with the clusters at each
// (exact equality, as the assignment ties them); per cluster its members in
// ascending object number.
//
// A trial puts object ri at position ki; it is described by ki and the column
// x[r] = d(r, ri). Under it an object's clusters follow from the bookkeeping
// alone. Every distance must be a number (no NaN): then the nearest medoids of
// an object are simply those at the smallest distance.
class swap_bookkeeping {
public:
    swap_bookkeeping(double** distance_matrix, int nrow, int K, const int* center);

    // Per cluster, the objects that a trial moves into it from their second
    // level; each caller has its own, so that trials can be costed at once.
    struct scratch {
        std::vector<std::vector<int>> incoming;
    };
    // The cost sum_cost gives under the trial's membership: clusters outer,
    // objects inner in ascending number, one running double.
    double trial_cost(int ki, const double* x, scratch& work) const;
    // The lowest cluster of object r under the trial (which_k of its membership).
    // ki < 0 stands for the accepted medoids themselves.
    int trial_cluster(int r, int ki, double x_r) const;
    // Writes the trial's membership into cluster, as assign_class would.
    void write_membership(int ki, const double* x, double** cluster) const;
    // The trial was accepted: center now holds ri at position ki.
    void accept(int ki, const double* x, const int* center);

    // The bytes of the bookkeeping of n objects and k clusters, and of one
    // caller's scratch.
    static long double bytes(size_t n, size_t k);
    static long double scratch_bytes(size_t n, size_t k);

private:
    double** dm_;
    int n_, K_;
    // Per object: nearest distance d1 at the clusters s1, second-nearest
    // distinct distance d2 at the clusters s2 (none when every medoid is at
    // d1; d2 is then +inf). c1, c1b: the lowest two of s1 (c1b -1 when s1 has
    // one cluster); c2: the lowest of s2 (-1 when there is none).
    std::vector<double> d1_, d2_;
    std::vector<int> c1_, c1b_, c2_, n1_, n2_;
    // The sets themselves, object after object: s1 of object r is
    // s1_[s1_at_[r] .. s1_at_[r + 1]), ascending; the same for s2.
    std::vector<int> s1_, s1_at_, s2_, s2_at_;
    // Per cluster k: the objects with k in s1 (near_), and those whose s1 is
    // {k} alone (alone_), each in ascending number.
    std::vector<int> near_, near_at_, alone_, alone_at_;

    bool alone_at(int r, int k) const { return n1_[r] == 1 && c1_[r] == k; }
    // Finds the two levels of object r from its row of the matrix and appends
    // its sets.
    void scan(int r, const int* center);
    void append_levels(int r, double d1, int c1, double d2, int c2);
    void index_clusters();
};
