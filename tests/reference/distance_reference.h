#pragma once
#include <vector>

#include "probe.h"

// The straightforward distance phase: the rows ranked (or their lengths
// taken) one after the other on the calling thread, then every pair evaluated
// on its own by the row measures, stored under thread_lock3 by one worker per
// slice of the same shuffled order (compute_distance_th). The engine's phase
// must give the same matrix, the same log and leave the generator in the
// same state.
void reference_compute_distance_matrix(kmeans_probe& km, int thread_n);

// A row as the measures of the type see it: its ranks under Spearman (in
// place), the values themselves under the other types.
void measured_row(double* row, int cn, int type);
std::vector<std::vector<double>> measured_rows(std::vector<std::vector<double>> rows, int type);

// A row's Euclidean length, as cosine takes it.
double row_length(const double* row, int cn);

// The measure of the type for two measured rows of one length, x entering
// first.
double reference_measure(std::vector<double>& x, std::vector<double>& y, int type);
