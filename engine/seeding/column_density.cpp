// The column-wise density of each object, its workers and its printing form;
// no run calls them.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <vector>

#include "counts.h"
#include "kmeans.h"
#include "progress.h"
#include "stats.h"
#include "thread_runner.h"

std::mutex thread_lock;
int finished_threads = 0;

namespace {

// One column's densities (weights), through a copy of its values (values);
// both hold nrow entries.
void column_weights(double** data, int nrow, int c, bool sparse_matrix, double* values, double* weights) {
    for (int r = 0; r < nrow; ++r) values[r] = data[r][c];
    cal_pdf(values, nrow, weights, sparse_matrix);
}

// Adds a column's logarithms to every object's sum, with its progress line.
void add_column(const std::lock_guard<std::mutex>& held, double* density, const double* weights, int nrow, int ncol) {
    for (int r = 0; r < nrow; ++r) density[r] += std::log2(weights[r]);
    progress_line(held, finished_threads, ncol);
}

// The columns' densities estimated by several workers at once and added in
// column order, so that the sums are those of one thread adding column after
// column whatever the number and the timing of the workers. A worker takes
// the lowest column not yet taken once the column's slot is free, estimates it
// there outside the lock, and then adds every estimated column that comes
// next. Only the slots' columns are kept, not the whole table. A worker waits
// only for columns that running workers hold, so a part that runs on the
// calling thread, its thread not started, still ends.
class column_window {
public:
    column_window(const kmeans& km, double* density, size_t slots)
        : km_(km), density_(density), weights_(slots, std::vector<double>(count_of(km.nrow))), ready_(slots, 0) {}

    void work() {
        std::vector<double> values(count_of(km_.nrow));
        for (;;) {
            int c;
            {
                std::unique_lock<std::mutex> lock(thread_lock);
                freed_.wait(lock, [&] {
                    return stop_ || taken_ == km_.ncol || count_of(taken_ - added_) < ready_.size();
                });
                if (stop_ || taken_ == km_.ncol) return;
                c = taken_++;
            }
            std::vector<double>& weights = weights_[slot_of(c)];
            try {
                column_weights(km_.data, km_.nrow, c, km_.sparse_matrix, values.data(), weights.data());
            } catch (...) {
                {
                    std::lock_guard<std::mutex> guard(thread_lock);
                    stop_ = true;
                }
                freed_.notify_all();
                throw;
            }
            {
                std::lock_guard<std::mutex> guard(thread_lock);
                ready_[slot_of(c)] = 1;
                for (; added_ < km_.ncol && ready_[slot_of(added_)]; ++added_) {
                    ready_[slot_of(added_)] = 0;
                    add_column(guard, density_, weights_[slot_of(added_)].data(), km_.nrow, km_.ncol);
                }
            }
            freed_.notify_all();
        }
    }

private:
    size_t slot_of(int c) const { return static_cast<size_t>(c) % weights_.size(); }

    const kmeans& km_;
    double* const density_;
    std::vector<std::vector<double>> weights_;  // the densities of the column in each slot
    std::condition_variable freed_;             // a slot is free, or the work stopped
    // Guarded by thread_lock.
    std::vector<char> ready_;  // the slot's column is estimated, not yet added
    int taken_ = 0;      // columns handed to workers
    int added_ = 0;      // columns added, in order
    bool stop_ = false;  // an estimate failed
};

}  // namespace

// The geometric mean of each object's per-column densities (times 2^(1/ncol),
// since the sum of logarithms starts at 1): at most thread_n workers, and
// never more than a step starts at once, with two columns in flight each.
void kmeans::performe_threading(int thread_n) {
    for (int r = 0; r < nrow; ++r) density[r] = 1.0;
    finished_threads = 0;

    const size_t workers = std::min({count_of(std::max(thread_n, 1)), count_of(worker_count), count_of(ncol)});
    column_window window(*this, density, 2 * workers);
    run_parts(workers, [&](size_t) { window.work(); });

    for (int r = 0; r < nrow; ++r) density[r] = std::pow(2.0, density[r] / ncol);
}

// The same sums on the calling thread, the columns of index_sect in order.
void compute_density(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                     bool sparse_matrix) {
    std::vector<double> values(count_of(nrow));
    std::vector<double> weights(count_of(nrow));
    for (int c : *index_sect) {
        column_weights(data, nrow, c, sparse_matrix, values.data(), weights.data());
        std::lock_guard<std::mutex> guard(thread_lock);
        add_column(guard, density, weights.data(), nrow, ncol);
    }
}

// Each object with a positive value in a column gets the column's share of
// positive values; no driver starts this worker.
void compute_density2(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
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
        progress_line(guard, finished_threads, ncol);
    }
}

void compute_density_one(double* density, double* data, int nrow) {
    kernel_df(data, nrow, density);
    for (int r = 0; r < nrow; ++r) std::cout << "data: " << data[r] << ", density: " << density[r] << std::endl;
}
