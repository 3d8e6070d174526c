#include "kmeans.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <string>

#include "counts.h"
#include "distance_kernels.h"
#include "memory_limits.h"
#include "zeroed_matrix.h"

namespace {

// Bytes of the large buffers of a run of r objects, c columns and k clusters,
// in long double so that no product of two counts can overflow. The object's
// own buffers live for the whole run; the working buffers of the steps exist
// one step at a time, so only the largest step's are added: the distance
// phase's, the projection's or the swap passes' (the seeding, the silhouette
// and the report hold fewer per-object arrays than the swap passes). Left
// out: buffers of a few kilobytes, and what exists before the object (the
// table as read), which the headroom already takes off.
long double planned_bytes(size_t r, size_t c, size_t k) {
    const long double n = static_cast<long double>(r), cols = static_cast<long double>(c),
                      kk = static_cast<long double>(k);
    constexpr long double dbl = 8.0L, word = 4.0L, header = 16.0L;  // a double, an int, an allocator's header

    // The object: the blocks of data and data_rank (n x c), component and
    // cluster (n x k) and distance_matrix (n x n), each with its row pointers;
    // max_distance, density, dmodel and center_obj; ctribute, center and
    // center_cdt; the label strings.
    const long double object = dbl * n * (2.0L * cols + 2.0L * kk + n) + 5.0L * (dbl * n + 2.0L * header) +
                               4.0L * dbl * n + (dbl + 2.0L * word) * kk +
                               static_cast<long double>(sizeof(std::string)) * (n + cols);

    // Distance phase: the shuffled order and its slices; the prepared copy of
    // the table, its values interleaved in blocks of lane_n objects, with one
    // length per object (Ratio's bitsets take less); and for each of up to 64
    // workers its group of own rows, 512 KB or tile_rows rows if more.
    const long double blocks = std::ceil(n / lane_n);
    const long double distance = 2.0L * word * n + dbl * (blocks * lane_n * cols + n) +
                                 64.0L * std::max(512.0L * 1024.0L, tile_rows * dbl * cols);

    // Projection of seeding method 0: the table in compressed-row form (a
    // value and a 64-bit column number per non-zero cell, at most n x c, and
    // four indexes of n entries) with the analysis' own blocks (a few n x k
    // and c x k arrays); then the partly centred table of the same size, which
    // the transpose copies once; beside them the directions (c x k) and the
    // scores (n x k).
    const long double crs = 16.0L * n * cols + 4.0L * dbl * n;
    const long double projection = std::max(crs + 4.0L * dbl * (n + cols) * kk, 2.0L * crs) + dbl * (cols + n) * kk;

    // Swap passes, per object: its nearest and second-nearest distance and
    // five ints of their clusters; one entry in the sets of each level and in
    // their starts, in the lists of the temporary index of objects alone in a
    // cluster and in the lists a trial moves, all grown an entry at a time and
    // so up to twice their size (2 x 2 + 2 x 2 + 2 x 2 + 2 ints); its entries
    // among the members per cluster and the objects alone in one (2 ints); the
    // order of the trials (1 int), the distances to the medoids and a gathered
    // column (2 doubles). Per cluster, the starts of both member lists and a
    // list header. An object at equal distance from several medoids holds one
    // entry more per further medoid, which is not counted.
    const long double swap = n * (4.0L * dbl + (5.0L + 14.0L + 2.0L + 1.0L) * word) + kk * (4.0L * word + 24.0L);

    return object + std::max({distance, projection, swap});
}

template <typename T>
T* zeroed(size_t n, int r) {
    T* p = new (std::nothrow) T[n]();
    if (p == nullptr) not_enough_memory_for(r);
    return p;
}

}  // namespace

kmeans::kmeans(int r, int c, int k) : data_set(), isorter() {
    K = k;
    nrow = r;
    ncol = c;
    alpha = 1.0;

    const size_t nr = count_of(r), nc = count_of(c), nk = count_of(k);
    // The matrix alone takes 8 x rows x rows bytes; refuse a job that cannot
    // have its buffers (physical memory, the address-space and data limits,
    // the memory cgroup) before allocating any of them, rather than
    // thrashing, failing half-way or being killed.
    const std::optional<long double> room = memory_headroom();
    if (room && planned_bytes(nr, nc, nk) > *room) not_enough_memory_for(r);

    rlabel = new (std::nothrow) std::string[nr];
    clabel = new (std::nothrow) std::string[nc];
    if (rlabel == nullptr || clabel == nullptr) not_enough_memory_for(r);

    data = zeroed_matrix(nr, nc, r);
    data_rank = zeroed_matrix(nr, nc, r);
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
