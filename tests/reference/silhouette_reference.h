#pragma once
#include <vector>

#include "probe.h"

// The straightforward silhouette phase: every object scans the whole
// membership once per cluster through asw_ai. The engine's phase must give
// the same width, the same per-object values and the same lines.
void reference_cal_asw(std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
                       double** distance_matrix);
double reference_performe_threading2(kmeans_probe& km, int thread_n);
