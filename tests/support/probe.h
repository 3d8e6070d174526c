/*
 * A test-only subclass of kmeans that makes its protected fields and steps public through
 * using-declarations, and inherits its constructors so that the tests build it with the same
 * arguments. Two helpers write straight into the inherited storage, so a test can set the values
 * or the distance matrix and then call any single step on its own.
 */
#pragma once
#include "kmeans.h"

// Opens the protected members and steps of the clustering object to the tests.
class kmeans_probe : public kmeans {
public:
    using kmeans::kmeans;

    using kmeans::center_cdt;
    using kmeans::component;
    using kmeans::ctribute;
    using kmeans::component_n;
    using kmeans::distance_matrix;
    using kmeans::density;
    using kmeans::max_distance;
    using kmeans::cluster;
    using kmeans::center_obj;
    using kmeans::sander;
    using kmeans::isorter;

    using kmeans::random_star;
    using kmeans::randomc01;
    using kmeans::randomc02;
    using kmeans::performe_threading;
    using kmeans::performe_threading2;
    using kmeans::add_center_0;
    using kmeans::add_center_1;
    using kmeans::add_center_2;
    using kmeans::add_center_3;
    using kmeans::add_center_4;
    using kmeans::add_center_5;
    using kmeans::seeding_frame;
    using kmeans::select_obj_cost;
    using kmeans::select_max_obj;
    using kmeans::select_max_obj_kde;
    using kmeans::select_max_obj_kde2;
    using kmeans::select_max_obj_kde3;
    using kmeans::select_max_obj_dd;
    using kmeans::select_max_obj_dd2;
    using kmeans::select_max_obj2;
    using kmeans::assign_class;
    using kmeans::cal_max_distance;
    using kmeans::cal_data_rank;
    using kmeans::select_dens_obj;
    using kmeans::select_dens_obj_1pca;
    using kmeans::updata_center;
    using kmeans::updata_center2;
    using kmeans::swap_center;
    using kmeans::compute_rssk;
    using kmeans::compute_rssd;
    using kmeans::compute_distance_matrix;
    using kmeans::converged;
    using kmeans::sum_cost;
    using kmeans::cluster_size;
    using kmeans::average_dist;
    using kmeans::cal_model;
    using kmeans::cal_center_obj;
    using kmeans::cal_center_obj2;
    using kmeans::cal_center_obj3;
    using kmeans::cal_set;
    using kmeans::printClass;
    using kmeans::hatClst;
    using kmeans::matrix_traits;
    using kmeans::swap_matrix;
    using kmeans::check_matrix;
    using kmeans::open_swap_pass;
    using kmeans::reassigning_swap_pass;

    // Fills the values from a row-major table of nrow x ncol numbers.
    void set_data(const std::vector<std::vector<double>>& rows) {
        // The sizes come from the inherited nrow and ncol, not from rows, so rows needs at least
        // nrow rows of at least ncol values each; a shorter table is read out of bounds.
        for (int r = 0; r < nrow; ++r)
            for (int c = 0; c < ncol; ++c) data[r][c] = rows[static_cast<size_t>(r)][static_cast<size_t>(c)];
    }
    // Fills the distance matrix directly, bypassing the distance phase.
    void set_matrix(const std::vector<std::vector<double>>& m) {
        // Every cell is copied as given, diagonal included. Nothing forces symmetry, a zero
        // diagonal or finite values, so tests can hand the swap passes asymmetric or NaN matrices.
        // m must be at least nrow by nrow.
        for (int r = 0; r < nrow; ++r)
            for (int c = 0; c < nrow; ++c)
                distance_matrix[r][c] = m[static_cast<size_t>(r)][static_cast<size_t>(c)];
    }
};
