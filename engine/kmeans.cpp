#include "kmeans.h"

#include <unistd.h>

#include <cstddef>
#include <new>
#include <string>

#include "fatal.h"

namespace {

size_t count_of(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

[[noreturn]] void out_of_memory(int r) { fatal("not enough memory for " + std::to_string(r) + " rows."); }

// Bytes the constructor will allocate, in long double so that no product of
// two counts can overflow. Per object: its rows of data, data_rank, component,
// cluster and distance_matrix (2c + 2k + r doubles), its entries of the four
// per-object arrays, its five row pointers, and the allocator's header for each
// of its five rows; beside them the three K-sized arrays and the label strings.
long double planned_bytes(size_t r, size_t c, size_t k) {
    const long double rows = static_cast<long double>(r);
    const long double per_object = 8.0L * (2.0L * c + 2.0L * k + rows + 4.0L + 5.0L) + 5.0L * 16.0L;
    const long double labels = static_cast<long double>(sizeof(std::string)) * (rows + c);
    return rows * per_object + 8.0L * 3.0L * k + labels;
}

long double physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0.0L;
    return static_cast<long double>(pages) * static_cast<long double>(page_size);
}

template <typename T>
T* zeroed(size_t n, int r) {
    T* p = new (std::nothrow) T[n]();
    if (p == nullptr) out_of_memory(r);
    return p;
}

template <typename T>
T** zeroed_rows(size_t rows, size_t cols, int r) {
    T** m = zeroed<T*>(rows, r);
    for (size_t i = 0; i < rows; ++i) m[i] = zeroed<T>(cols, r);
    return m;
}

}  // namespace

kmeans::kmeans(int r, int c, int k) : data_set(), isorter() {
    K = k;
    nrow = r;
    ncol = c;
    alpha = 1.0;

    const size_t nr = count_of(r), nc = count_of(c), nk = count_of(k);
    // The matrix alone takes 8 x rows x rows bytes; refuse a job that cannot fit
    // in physical memory before touching any of it, rather than thrashing or
    // failing half-way through the allocations.
    long double phys = physical_memory();
    if (phys > 0.0L && planned_bytes(nr, nc, nk) > phys) out_of_memory(r);

    rlabel = new (std::nothrow) std::string[nr];
    clabel = new (std::nothrow) std::string[nc];
    if (rlabel == nullptr || clabel == nullptr) out_of_memory(r);

    data = zeroed_rows<double>(nr, nc, r);
    data_rank = zeroed_rows<double>(nr, nc, r);
    component = zeroed_rows<double>(nr, nk, r);
    ctribute = zeroed<double>(nk, r);
    distance_matrix = zeroed_rows<double>(nr, nr, r);
    max_distance = zeroed<double>(nr, r);
    density = zeroed<double>(nr, r);
    cluster = zeroed_rows<double>(nr, nk, r);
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
    for (size_t i = 0; i < nr; ++i) {
        if (data != nullptr) delete[] data[i];
        if (data_rank != nullptr) delete[] data_rank[i];
        if (component != nullptr) delete[] component[i];
        if (distance_matrix != nullptr) delete[] distance_matrix[i];
        if (cluster != nullptr) delete[] cluster[i];
    }
    delete[] data;
    delete[] data_rank;
    delete[] component;
    delete[] ctribute;
    delete[] distance_matrix;
    delete[] density;
    delete[] max_distance;
    delete[] cluster;
    delete[] center;
    delete[] center_cdt;
    delete[] center_obj;
    delete[] dmodel;
    delete sander;
}
