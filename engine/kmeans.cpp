#include "kmeans.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <string>

#include "counts.h"
#include "fdistance.h"
#include "memory_check.h"
#include "memory_limits.h"
#include "memory_plan.h"
#include "thread_runner.h"
#include "zeroed_matrix.h"

namespace {

constexpr long double dbl = 8.0L, word = 4.0L, header = 16.0L;  // a double, an int, an allocator's header

}  // namespace

// The blocks of data (n x c), component and cluster (n x k) and
// distance_matrix (n x n), each with its row pointers; max_distance, density,
// dmodel and center_obj; ctribute, center and center_cdt; the label strings
// (their characters are the reader's, moved in); data_rank's block where it
// is made. Beside them the workers' stacks: no step starts more threads than
// it has objects, and the threads' stacks are kept for reuse once joined.
long double object_bytes(size_t r, size_t c, size_t k, bool ranks_block) {
    const long double n = static_cast<long double>(r), cols = static_cast<long double>(c),
                      kk = static_cast<long double>(k);
    const long double threads = static_cast<long double>(std::min<size_t>(r, worker_count));
    const long double blocks = ranks_block ? 2.0L : 1.0L;
    return dbl * n * (blocks * cols + 2.0L * kk + n) + (3.0L + blocks) * (dbl * n + 2.0L * header) +
           4.0L * dbl * n + (dbl + 2.0L * word) * kk + static_cast<long double>(sizeof(std::string)) * (n + cols) +
           threads * static_cast<long double>(worker_stack_bytes + worker_stack_slack);
}

namespace {

// The most of its stack that a worker of any step touches: the steps keep
// their working data on the heap.
constexpr size_t touched_stack_bytes = size_t(128) << 10;

}  // namespace

long double untouched_stack_bytes(size_t r) {
    const long double threads = static_cast<long double>(std::min<size_t>(r, worker_count));
    return threads * static_cast<long double>(worker_stack_bytes + worker_stack_slack - touched_stack_bytes);
}

// The object's own buffers live for the whole run; the working buffers of the
// stages exist one stage at a time, so only the largest stage's are added
// (the seeding and the silhouette hold fewer per-object arrays than the swap
// passes). The table as read goes at the hand-over, before the first stage,
// so a stage needs only what it takes beyond the table's bytes.
planned_memory planned_memory_of(size_t r, size_t c, size_t k, const plan_settings& settings,
                                 const planned_memory& released) {
    const long double projection = settings.cini_method == ini_density_pca ? projection_bytes(r, c, k) : 0.0L;
    const long double stage = std::max({distance_phase_bytes(r, c, settings.distance_type), projection,
                                        swap_pass_bytes(r, k), report_bytes(r, c, k)});
    const long double object = object_bytes(r, c, k);
    planned_memory need;
    need.mapped = object + std::max(0.0L, stage - released.mapped);
    need.resident = object - untouched_stack_bytes(r) + std::max(0.0L, stage - released.resident);
    return need;
}

planned_memory planned_memory_of(size_t r, size_t c, size_t k) {
    const long double stage = std::max({distance_phase_bytes(r, c, dtype_spearman), projection_bytes(r, c, k),
                                        swap_pass_bytes(r, k), report_bytes(r, c, k)});
    planned_memory need;
    need.mapped = object_bytes(r, c, k, true) + stage;
    need.resident = need.mapped - untouched_stack_bytes(r);
    return need;
}

namespace {

template <typename T>
T* zeroed(size_t n, int r) {
    T* p = new (std::nothrow) T[n]();
    if (p == nullptr) not_enough_memory_for(r);
    return p;
}

}  // namespace

// The matrix alone takes 8 x rows x rows bytes; a job that cannot have its
// buffers (physical memory, the address-space and data limits, the memory
// cgroup) is refused before any of them is allocated, rather than thrashing,
// failing half-way or being killed.
kmeans::kmeans(int r, int c, int k) : kmeans(r, c, k, nullptr, planned_memory{}) {}

kmeans::kmeans(int r, int c, int k, const plan_settings& settings, const planned_memory& released)
    : kmeans(r, c, k, &settings, released) {}

kmeans::kmeans(int r, int c, int k, const plan_settings* settings, const planned_memory& released)
    : data_set(), isorter() {
    K = k;
    nrow = r;
    ncol = c;
    alpha = 1.0;

    const size_t nr = count_of(r), nc = count_of(c), nk = count_of(k);
    share_one_allocator_arena();
    check_memory(settings != nullptr ? planned_memory_of(nr, nc, nk, *settings, released)
                                     : planned_memory_of(nr, nc, nk),
                 r);

    rlabel = new (std::nothrow) std::string[nr];
    clabel = new (std::nothrow) std::string[nc];
    if (rlabel == nullptr || clabel == nullptr) not_enough_memory_for(r);

    data = zeroed_matrix(nr, nc, r);
    // No step reads data_rank (the ranks replace the values in data), so a
    // run's object does not make it.
    data_rank = settings != nullptr ? nullptr : zeroed_matrix(nr, nc, r);
    component = zeroed_matrix(nr, nk, r);
    ctribute = zeroed<double>(nk, r);
    distance_matrix = zeroed_matrix(nr, nr, r);
    max_distance = zeroed<double>(nr, r);
    density = zeroed<double>(nr, r);
    cluster = zeroed_matrix(nr, nk, r);
    dmodel = zeroed<double>(nr, r);
    center = zeroed<int>(nk, r);
    center_cdt = zeroed<int>(nk, r);
    center_obj = zeroed<double>(nr, r);

    silent = false;
    debug = false;
    thread_n = 1;
    component_n = 0;
    sander = new rdmizer(k, r);

    sparse_matrix = false;
    distance_type = 0;
    cycles = 8000;
    cini_method = ini_density_pca;
}

kmeans::~kmeans() {
    delete[] rlabel;
    delete[] clabel;
    const size_t nr = count_of(nrow);
    release_matrix(data, nr);
    release_matrix(data_rank, nr);
    release_matrix(component, nr);
    release_matrix(distance_matrix, nr);
    release_matrix(cluster, nr);
    delete[] ctribute;
    delete[] density;
    delete[] max_distance;
    delete[] center;
    delete[] center_cdt;
    delete[] center_obj;
    delete[] dmodel;
    delete sander;
}
