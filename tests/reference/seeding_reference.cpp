#include "seeding_reference.h"

// The lowest-numbered object with the smallest sum of distances to the others.
int overall_medoid_by_rows(double** distance_matrix, int nrow) {
    if (nrow <= 0) return -1;
    int medoid = 0;
    double least = 0.0;
    for (int i = 0; i < nrow; ++i) {
        double sum = 0.0;
        for (int j = 0; j < nrow; ++j)
            if (j != i) sum += distance_matrix[i][j];
        if (i == 0 || sum < least) {
            medoid = i;
            least = sum;
        }
    }
    return medoid;
}

// The share of all objects strictly nearer to i than to their current center.
void capture_shares_by_rows(double** distance_matrix, const double* max_distance, int nrow, double* center_obj) {
    for (int i = 0; i < nrow; ++i) {
        int captured = 0;
        for (int j = 0; j < nrow; ++j)
            if (j != i && distance_matrix[i][j] < max_distance[j]) ++captured;
        center_obj[i] = static_cast<double>(captured) / static_cast<double>(nrow);
    }
}
