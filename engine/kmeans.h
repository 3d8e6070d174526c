#pragma once
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "memory_plan.h"
#include "rdmizer.h"
#include "sorthis.h"

class report_sink;

// Seeding methods, as cini_method holds them.
enum ini_method {
    ini_density_pca = 0,
    ini_random_dsquared = 1,
    ini_random_density = 2,
    ini_distance_kde = 3,
    ini_capture_kde = 4,
    ini_capture_distance = 5,
};

// The clustering object: settings, every per-object buffer and every step of
// one k-medoids job. Matrices are arrays of row pointers so that any row can be
// handed to a measure as a plain array.
class kmeans {
public:
    double alpha;
    bool silent;
    bool debug;
    int nrow;
    int ncol;
    int K;
    std::string* rlabel;
    std::string* clabel;
    double** data;
    std::vector<std::set<int>> data_set;
    double* dmodel;
    double** data_rank;
    int* center;
    int cycles;
    bool sparse_matrix;
    int distance_type;
    int thread_n;
    int cini_method;

    kmeans(int r, int c, int k);
    // The object of a run of these settings: its memory checked for what they
    // use, the released bytes of the table as read counted as given back
    // when the table is handed over; data_rank, which no step reads, is left
    // null.
    kmeans(int r, int c, int k, const plan_settings& settings, const planned_memory& released);
    virtual ~kmeans();
    kmeans(const kmeans&) = delete;
    kmeans& operator=(const kmeans&) = delete;

    void run_pca();
    void run_Clustering();
    void printCluster(std::string file_name);

protected:
    kmeans(int r, int c, int k, const plan_settings* settings, const planned_memory& released);
    int* center_cdt;
    double** component;
    double* ctribute;
    int component_n;
    double** distance_matrix;
    double* density;
    double* max_distance;
    double** cluster;
    double* center_obj;
    rdmizer* sander;
    sorter isorter;

    double performe_threading2(int thread_n);
    void add_center_0();
    void add_center_1();
    void add_center_2();
    void add_center_3();
    void add_center_4();
    void add_center_5();
    // How a center line shows the chosen object c: its distance to its
    // center; its density and that distance; or the selector's best score.
    enum class center_form { distance, density_distance, dens };
    // What sets a seeding method apart in the frame that all six share.
    struct seeding_rule {
        // Chooses the first center; dens1 receives the score that the line of
        // the dens form shows.
        int (*first)(kmeans& km, double& dens1);
        // Chooses each further center; dens1 as above.
        int (*select)(kmeans& km, std::vector<int>& seled_is, double& dens1);
        bool capture_shares;     // cal_center_obj3 before each selection
        center_form first_line;  // the form of the first center's line
        center_form line;        // the form of each further center's line
        bool line_before_check;  // a further line comes before the range check
    };
    static const seeding_rule& seeding_rule_of(int method);
    // The frame: the first center, then centers 1 .. K-1 by the method's rule.
    void seeding_frame(int method);
    // The "selcted centers: " line of center c.
    void center_line(center_form form, int c, double dens1) const;
    void start_from_overall_medoid();
    int select_obj_cost();
    int select_max_obj();
    int select_max_obj_kde();
    int select_max_obj_kde2(double& dens1);
    int select_max_obj_dd(double& dens1);
    void assign_class(int* center);
    void cal_max_distance();
    void cal_data_rank();
    void cal_max_distance(std::vector<double>& max_distance);
    int select_max_obj(std::vector<int>& seled_is);
    int select_dens_obj();
    bool updata_center2();
    double compute_rssd();
    void compute_distance_matrix(int thread_n);
    double sum_cost();
    int cluster_size(int k);
    double average_dist(int k);
    void cal_model();
    void cal_center_obj3();
    void printClass(int cls_id, int k, report_sink& writer);
    void hatClst(int k, std::list<int>& clslist);

    // What the swap passes need to know of the whole matrix. Nothing writes
    // the matrix after the distance phase, so the run checks it once before
    // its passes (checked); a pass called on its own checks it itself.
    struct matrix_traits {
        bool checked = false;
        bool nan = false;        // some distance is NaN
        bool symmetric = true;   // every cell equals its mirror bit for bit
    };
    matrix_traits swap_matrix;
    matrix_traits check_matrix() const;
    // The start of a swap pass: the trial order into index_pool and the
    // opening "cost: " line; returns the cost.
    double open_swap_pass(std::vector<int>& index_pool);
    // The straightforward swap pass, every trial reassigning all objects:
    // updata_center2 for a matrix with a NaN, and the form it is tested against.
    bool reassigning_swap_pass();
    // The trials of updata_center2 in O(nrow) each, in windows over workers.
    class swap_trials;

    // Operations that no run calls, kept for callers of the class, each in
    // the file of what it does: the positive-column sets beside the pair
    // workers (distance/pair_workers.cpp); the centrality scores and
    // selectors, the random medoids and the column-wise density
    // (seeding/centrality_scores.cpp, random_medoids.cpp, column_density.cpp);
    // the per-cluster alternating update (swap/alternating_update.cpp); the
    // dump and zero filling (table/dump_and_zero_fill.cpp); run_pca1 is
    // run_pca's steps with one component, beside it.
public:
    void run_pca1();
    // The data dump and the zero filling of the table.
    void print_data();
    void filling_zero();
    void filling_zero2();

protected:
    // The positive columns of each row, as sets.
    void cal_set();
    // The column-wise density, the further centrality scores and selectors,
    // and the random choices of medoids.
    void performe_threading(int thread_n);
    void cal_center_obj();
    void cal_center_obj2();
    int select_dens_obj_1pca();
    int select_max_obj2(std::vector<int>& seled_is);
    int select_max_obj_dd2(double& dens1);
    int select_max_obj_kde3(double& dens1);
    void random_star();
    void randomc01();
    void randomc02();
    // The per-cluster medoid update and what goes with it.
    void updata_center();
    void swap_center();
    bool converged();
    double compute_rssk();
};

// Free functions of the engine, working on the object's arrays.
int which_k(int ri, double** cluster, int K);
void compute_density_best(double* density, double** component, double* ctribute, int nrow, int k,
                          bool sparse_matrix);

// Free functions that no run calls: the distance workers pair by pair, every
// pair of an object of index_sect with every object, the lower-numbered row
// first, by the row measures or over the rows' sets (pair_workers.cpp); the
// workers of the column-wise density and its printing form
// (column_density.cpp); the smallest mean distance to another cluster
// (cluster_means.cpp).
void compute_distance_th(const std::vector<int>* index_sect, double** distance_matrix, double** data, double* dmodel,
                         int nrow, int ncol, int distance_type);
void compute_distance_ratio(const std::vector<int>* index_sect, double** distance_matrix,
                            std::vector<std::set<int>>* data_set, int nrow);
void compute_density(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                     bool sparse_matrix);
void compute_density2(const std::vector<int>* index_sect, double* density, double** data, int nrow, int ncol,
                      bool sparse_matrix);
void compute_density_one(double* density, double* data, int nrow);
double asw_bi(int ri, int ki, double** data, double** cluster, int K, int nrow, double** distance_matrix);

// Locks and counters of the threaded phases.
extern std::mutex thread_lock;   // column-wise density
extern int finished_threads;
extern std::mutex thread_lock2;  // silhouette
extern int finished_threads2;
extern double sum_si;
extern std::mutex thread_lock3;  // distance matrix
extern int finished_threads3;
