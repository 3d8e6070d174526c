#pragma once
#include <cmath>
#include <vector>

// Distance type codes, as the distance phase and fdistance read them.
enum dtype {
    dtype_euclidean = 0,
    dtype_pearson = 1,
    dtype_ratio = 2,
    dtype_spearman = 3,
    dtype_cosine = 4,
};

// The distance types a run accepts: 0 to 4.
inline bool known_distance_type(int distance_type) {
    return distance_type >= dtype_euclidean && distance_type <= dtype_cosine;
}

// Ranks.
void cal_rank(std::vector<double>& v, int cn, double* rank_adj);
void vec_rank(std::vector<double>& vec, std::vector<int>& rank);
void bubble_asort(std::vector<double>& nums, std::vector<int>& order);

// Row measures and the type dispatch.
double fdistance(double* x, double* y, int cn, int distance_type);
double dist_cosin(double* x, double* y, double model_x, double model_y, int cn, int distance_type);
double Euclidean(double* x, double* y, int cn);
double Euclidean(std::vector<double>& x, std::vector<double>& y);
double Pearson(double* x, double* y, int cn);
double Ratio(double* x, double* y, int cn);
double Spearman(double* x, double* y, int cn);
double Cosin_AB(std::vector<double>& x, std::vector<double>& y);
double Cosin_AB(double* x, double* y, int cn);
double Sin2A(double* x, int cn);
double Sin2A(std::vector<double>& x);
double WPearson(double* x, double* y, int cn);
double wCosin_AB(std::vector<double>& x, std::vector<double>& y, std::vector<double>& wt);

// The steps of the measures above that the distance phase takes apart: it
// prepares every row once (Pearson's centred rows and their lengths) and
// forms the sums of many pairs at a time, each with the roundings of its
// measure, then finishes each pair with the measure's own last step.

// Pearson's centred row: the mean from a double sum in ascending order over
// the count taken through single precision, every value less the mean into
// centred (cn values); returns the root of the double sum of the centred
// squares, the row's length as the cosine of the centred rows takes it.
double centre_row(const double* x, int cn, double* centred);

// Euclidean, from its single-precision sum of squares held widened: the
// single-precision root.
inline double euclidean_from(double sse_xy) {
    const float ecu_distance = std::sqrt(static_cast<float>(sse_xy));
    return ecu_distance;
}

// The double cosine of Cosin_AB on vectors from the dot product and the two
// lengths: 0 when the product of the lengths is exactly 0.
inline double cosin_from(double dot_product, double module_x, double module_y) {
    if (module_x * module_y == 0.0) return 0.0;
    return dot_product / (module_x * module_y);
}

// Pearson from the dot product of the centred rows and their lengths: one
// less their cosine, clamped to [0, 1]; a NaN stays a NaN.
inline double pearson_from(double dot_product, double module_x, double module_y) {
    double distance = 1.0 - cosin_from(dot_product, module_x, module_y);
    if (distance < 0.0)
        distance = 0.0;
    else if (distance > 1.0)
        distance = 1.0;
    return distance;
}

// dist_cosin from the dot product and the given lengths: 1 when their product
// is exactly 0, not clamped.
inline double cosine_from(double dot_product, double model_x, double model_y) {
    if (model_x * model_y == 0.0) return 1.0;
    return 1.0 - dot_product / (model_x * model_y);
}

// Ratio from the counts of common and of present positive entries: 1 when no
// entry is present in either row.
inline double ratio_from(int intersection_n, int union_n) {
    if (union_n == 0) return 1.0;
    return 1.0 - static_cast<double>(intersection_n) / static_cast<double>(union_n);
}
