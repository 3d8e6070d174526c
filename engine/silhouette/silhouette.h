#pragma once
#include <functional>
#include <vector>

// The body of one silhouette worker: hands every object of its slice to
// finish_object with its cluster and its silhouette value.
using silhouette_worker = std::function<void(const std::vector<int>* index_sect)>;

// Every object's silhouette value at its object number, from one threaded
// phase over the slices of thread_n, each worked on by worker, then one
// "wrong1" line per object in no cluster, in ascending object order. Leaves
// sum_si and finished_threads2 as the workers left them.
std::vector<double> silhouette_values(int nrow, int thread_n, const silhouette_worker& worker);

// The run's worker body: each object's means to all clusters from one pass
// along its row, the membership listed once for the phase.
silhouette_worker row_pass_worker(double** cluster, int K, int nrow, double** distance_matrix);

// One object of the phase done: its value s and its cluster ki (-1 for none),
// the sum, the count and the progress line in one locked step.
void finish_object(int ri, int ki, double s, int nrow);

// The straightforward silhouette worker body: each object's means by asw_ai,
// one scan of the whole membership per cluster. The run's phase takes one
// pass along each object's row instead, and must give the same values, sums
// and lines.
void cal_asw(const std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
             double** distance_matrix);
// The mean distance of object ri to the other members of cluster ki; 0 when
// the sum is 0.
double asw_ai(int ri, int ki, double** data, double** cluster, int nrow, double** distance_matrix);
// cal_asw as the worker body of silhouette_values.
silhouette_worker cal_asw_worker(double** cluster, int K, int nrow, double** distance_matrix);

// An object's silhouette value, mean_to(k) giving its mean distance to
// cluster k and ki being its own cluster. An object in no cluster (NaN
// distances) has no a and no b and adds 0; so does one without another cluster.
template <typename MeanTo>
double silhouette_value(int ki, int K, MeanTo mean_to) {
    if (ki < 0) return 0.0;
    const double a = mean_to(ki);
    double b = 0.0;
    bool have_b = false;
    for (int k = 0; k < K; ++k) {
        if (k == ki) continue;
        const double mean = mean_to(k);
        if (!have_b || mean < b) {
            b = mean;
            have_b = true;
        }
    }
    if (!have_b) return 0.0;
    const double mx = a < b ? b : a;
    return mx == 0.0 ? 0.0 : (b - a) / mx;
}
