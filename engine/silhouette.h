#pragma once
#include <vector>

// How the silhouette phase finds an object's mean distances to the clusters:
// in one pass along its row (the run's form), or by cal_asw's scan of the
// whole membership once per cluster (the straightforward form).
enum class silhouette_form { row_pass, cluster_scans };

// Every object's silhouette value at its object number, from one threaded
// phase over the slices of thread_n with its progress lines, then one "wrong1"
// line per object in no cluster, in ascending object order. Leaves sum_si and
// finished_threads2 as the workers left them.
std::vector<double> silhouette_values(double** cluster, int K, int nrow, double** distance_matrix, int thread_n,
                                      silhouette_form form);
