// Seeding method 0: density of the objects in the space of their leading
// principal components; the densest object starts, the further centers weigh
// scaled distance by that density. Also the column-wise density, which no run
// uses.
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include "kmeans.h"
#include "stats.h"

std::mutex thread_lock;
int finished_threads = 0;

namespace {

size_t count_of(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

}  // namespace

void kmeans::add_center_0() {
    run_pca();
    std::cout << "estimate density..." << std::endl;
    compute_density_best(density, component, ctribute, nrow, component_n, sparse_matrix);

    const int max_k = K;
    if (max_k < 1) return;

    // No distance to a center exists yet; the line shows what max_distance holds.
    const int sel_i = select_dens_obj();
    std::cout << "selcted centers: " << sel_i << ", density: " << density[sel_i] << ", distance: "
              << max_distance[sel_i] << std::endl;
    center[0] = sel_i;
    center_cdt[0] = sel_i;
    K = 1;
    std::vector<int> seled_is{sel_i};

    seeding_frame(ini_density_pca, max_k, seled_is);
}

// An object's density is the largest, over the components, of the component's
// share of the variance times the object's density along it, scaled so that
// the densest object has 1. sparse_matrix is not read.
void compute_density_best(double* density, double** component, double* ctribute, int nrow, int k,
                          bool /*sparse_matrix*/) {
    const double sum_ctribute = vec_sum(ctribute, k);
    for (int c = 0; c < k; ++c) {
        std::cout << "ctribute:" << ctribute[c] << std::endl;
        // With a sum of 0 the share is not a number, and a product with it never
        // exceeds a density, so every density then stays 0.
        ctribute[c] = ctribute[c] / sum_ctribute;
    }

    for (int r = 0; r < nrow; ++r) density[r] = 0;

    std::vector<double> scores(count_of(nrow));
    std::vector<double> weights(count_of(nrow));
    for (int c = 0; c < k; ++c) {
        for (int r = 0; r < nrow; ++r) scores[static_cast<size_t>(r)] = component[r][c];
        kernel_df(scores.data(), nrow, weights.data());
        for (int r = 0; r < nrow; ++r) {
            const double product = ctribute[c] * weights[static_cast<size_t>(r)];
            if (product > density[r]) density[r] = product;
        }
    }

    const double max_density = vec_max(density, nrow);
    if (max_density > 0)
        for (int r = 0; r < nrow; ++r) density[r] = density[r] / max_density;
}

int kmeans::select_dens_obj() {
    if (nrow < 1) return -1;
    double max_d2 = density[0];
    int sel_index = 0;
    for (int r = 1; r < nrow; ++r) {
        if (density[r] > max_d2) {
            max_d2 = density[r];
            sel_index = r;
        }
    }
    return sel_index;
}

// The geometric mean of each object's per-column densities (times 2^(1/ncol),
// since the sum of logarithms starts at 1), one worker per chunk of columns.
void kmeans::performe_threading(int thread_n) {
    for (int r = 0; r < nrow; ++r) density[r] = 1.0;
    finished_threads = 0;

    std::vector<int> index_pool;
    for (int c = 0; c < ncol; ++c) index_pool.push_back(c);
    const int bunch_size = static_cast<int>(std::ceil(static_cast<double>(ncol) / static_cast<double>(thread_n)));

    std::vector<std::vector<int>> chunks;
    for (int i = 0; i < ncol; i += bunch_size) {
        const int end = i + bunch_size < ncol ? i + bunch_size : ncol;
        chunks.emplace_back(index_pool.begin() + i, index_pool.begin() + end);
    }
    std::vector<std::thread> workers;
    for (auto& chunk : chunks)
        workers.emplace_back(compute_density, &chunk, density, data, nrow, ncol, sparse_matrix);
    for (auto& worker : workers) worker.join();

    for (int r = 0; r < nrow; ++r) density[r] = std::pow(2.0, density[r] / ncol);
}

void compute_density(std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                     bool sparse_matrix) {
    std::vector<double> values(count_of(nrow));
    std::vector<double> weights(count_of(nrow));
    for (int c : *index_sect) {
        for (int r = 0; r < nrow; ++r) values[static_cast<size_t>(r)] = data[r][c];
        cal_pdf(values.data(), nrow, weights.data(), sparse_matrix);

        std::lock_guard<std::mutex> guard(thread_lock);
        for (int r = 0; r < nrow; ++r) density[r] += std::log2(weights[static_cast<size_t>(r)]);
        ++finished_threads;
        std::cout << ncol << "/" << finished_threads << std::endl;
    }
}

// Each object with a positive value in a column gets the column's share of
// positive values; no driver starts this worker.
void compute_density2(std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                      bool /*sparse_matrix*/) {
    std::vector<double> weights(count_of(nrow));
    for (int c : *index_sect) {
        int sum_posi = 0;
        for (int r = 0; r < nrow; ++r)
            if (data[r][c] > 0) ++sum_posi;
        const double ratio = static_cast<double>(sum_posi) / static_cast<double>(nrow);
        for (int r = 0; r < nrow; ++r) weights[static_cast<size_t>(r)] = data[r][c] > 0 ? ratio : 0;

        std::lock_guard<std::mutex> guard(thread_lock);
        for (int r = 0; r < nrow; ++r) density[r] += weights[static_cast<size_t>(r)];
        ++finished_threads;
        std::cout << ncol << "/" << finished_threads << std::endl;
    }
}

void compute_density_one(double* density, double* data, int nrow) {
    kernel_df(data, nrow, density);
    for (int r = 0; r < nrow; ++r) std::cout << "data: " << data[r] << ", density: " << density[r] << std::endl;
}
