#pragma once
#include <vector>

#include "probe.h"

// The straightforward distance phase: every pair evaluated on its own by the
// row measures, stored under thread_lock3 by one worker per slice of the same
// shuffled order. The fast phase of the engine must give the same matrix, the
// same log and leave the generator in the same state.
void reference_compute_distance_matrix(kmeans_probe& km, int thread_n);

// Its worker body: the pairs of the objects of index_sect, each computed when
// one of its two cells still holds -1.0.
void reference_compute_distance_th(std::vector<int>* index_sect, double** distance_matrix, double** data,
                                   double* dmodel, int nrow, int ncol, int distance_type);
