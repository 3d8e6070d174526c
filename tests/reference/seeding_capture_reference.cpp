/*
 * Computes, row by row on one thread, the object with the least total distance and each object's
 * capture share.
 */
#include "seeding_capture_reference.h"

int reference_select_obj_cost(kmeans_probe& km) {
    if (km.nrow <= 0) return -1;
    int sel = 0;
    double min_cost = 0.0;
    for (int i = 0; i < km.nrow; ++i) {
        double cost = 0.0;
        for (int j = 0; j < km.nrow; ++j)
            if (j != i) cost += km.distance_matrix[i][j];
        // The strict < keeps the lowest index on ties.
        if (i == 0 || cost < min_cost) {
            sel = i;
            min_cost = cost;
        }
    }
    return sel;
}

void reference_cal_center_obj3(kmeans_probe& km) {
    for (int i = 0; i < km.nrow; ++i) {
        int captured = 0;
        for (int j = 0; j < km.nrow; ++j)
            if (j != i && km.distance_matrix[i][j] < km.max_distance[j]) ++captured;
        km.center_obj[i] = static_cast<double>(captured) / static_cast<double>(km.nrow);
    }
}
