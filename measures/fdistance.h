#pragma once
#include <vector>

// Distance type codes, as the distance phase and fdistance read them.
enum dtype {
    dtype_euclidean = 0,
    dtype_pearson = 1,
    dtype_ratio = 2,
    dtype_spearman = 3,
    dtype_cosine = 4,
};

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
