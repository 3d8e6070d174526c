#pragma once
#include "probe.h"

// The straightforward overall medoid and capture shares, one row after the
// other on the calling thread.
int reference_select_obj_cost(kmeans_probe& km);
void reference_cal_center_obj3(kmeans_probe& km);
