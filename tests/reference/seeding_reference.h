#pragma once

// The overall medoid (select_obj_cost) and the capture shares
// (cal_center_obj3) row by row on the calling thread: the straightforward
// forms, which the clustering object spreads over threads.
int overall_medoid_by_rows(double** distance_matrix, int nrow);
void capture_shares_by_rows(double** distance_matrix, const double* max_distance, int nrow, double* center_obj);
