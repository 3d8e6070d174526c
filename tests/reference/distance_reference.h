#pragma once
#include <vector>

#include "probe.h"

// The straightforward distance phase: the rows ranked (or their lengths
// taken) one after the other on the calling thread, then every pair evaluated
// on its own by the row measures, stored under thread_lock3 by one worker per
// slice of the same shuffled order (compute_distance_th). The fast phase of
// the engine must give the same matrix, the same log and leave the generator
// in the same state.
void reference_compute_distance_matrix(kmeans_probe& km, int thread_n);
