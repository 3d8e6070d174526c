#pragma once
#include <vector>

#include "silhouette.h"

// The straightforward silhouette worker body: each object's means by asw_ai,
// one scan of the whole membership per cluster. The run's phase takes one
// pass along each object's row instead, and must give the same values, sums
// and lines.
void cal_asw(std::vector<int>* index_sect, double** data, double** cluster, int K, int nrow,
             double** distance_matrix);
// The mean distance of object ri to the other members of cluster ki; 0 when
// the sum is 0.
double asw_ai(int ri, int ki, double** data, double** cluster, int nrow, double** distance_matrix);
// cal_asw as the worker body of silhouette_values.
silhouette_worker cal_asw_worker(double** cluster, int K, int nrow, double** distance_matrix);
