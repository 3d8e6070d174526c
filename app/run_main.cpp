// The whole run: options, their checks, the table, the clustering and the
// report. Kept apart from main so that the run can be driven in-process.
#include "run_main.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "expdata.h"
#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"

namespace {

const char* const usage_text =
    "tulvar -i input -k cluster [-c cycles] [-s] [-r sampling_n] [-m ini_method] [-a alpha] [-d distance] -o output";

const char* const short_options = "hi:k:d:o:sr:m:a:c:";

const struct option long_options[] = {
    {"help", 0, nullptr, 'h'},
    {"input", 1, nullptr, 'i'},
    {"output", 1, nullptr, 'o'},
    {"cluster_n", 1, nullptr, 'k'},
    {"distance_type", 1, nullptr, 'd'},
    {"sparse_matrix", 0, nullptr, 's'},
    {"random_sampling", 1, nullptr, 'r'},
    {"ini_method", 1, nullptr, 'm'},
    {"alpha", 1, nullptr, 'a'},
    {"cycles", 1, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

// The report is always a regular file of its own, written beside its path and
// renamed into place. A -o value that names a device, a pipe or a socket (as
// -o /dev/full does) asks for what no report file can be: the report would be
// a stray "/dev/full.txt", where only the administrator can even create one.
// A report path that is itself such a file would be replaced by the rename.
// Either is refused like any report that cannot be created.
bool special_file(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

int run_main(int argc, char** argv) {
    if (argc == 1) fatal(usage_text);
    // Start the option parser afresh, so that the run can also be made more
    // than once in one process.
    optind = 0;

    std::string input_file;
    std::string output_file;
    // 0 stands for "not given": the engine needs at least one cluster.
    unsigned int K = 0;
    int distance_type = dtype_euclidean;
    bool sparse_matrix = false;
    bool random_sampling = false;
    int sampling_n = 0;
    int cini_method = ini_density_pca;
    double alpha = 1.0;
    int cycles = 8000;
    const int thread_n = 64;

    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
            case 'h':
                std::cout << usage_text << std::endl;
                return 0;
            case 'i':
                input_file = optarg;
                break;
            case 'o':
                output_file = optarg;
                break;
            case 'k': {
                int k = std::atoi(optarg);
                K = k < 1 ? 0u : static_cast<unsigned int>(k);
                break;
            }
            case 'd':
                distance_type = std::atoi(optarg);
                break;
            case 's':
                sparse_matrix = true;
                break;
            case 'r':
                random_sampling = true;
                sampling_n = std::atoi(optarg);
                break;
            case 'm':
                cini_method = std::atoi(optarg);
                break;
            case 'a':
                alpha = std::atof(optarg);
                break;
            case 'c':
                cycles = std::atoi(optarg);
                break;
            default:
                // The parser has already complained on standard error.
                break;
        }
    }

    if (K < 1) fatal("cluster number must be at least 1.");
    if (random_sampling && sampling_n < 1) fatal("sampling number must be at least 1.");
    if (cini_method < ini_density_pca || cini_method > ini_capture_distance) fatal("wrong ini method.");

    expdata exp_data;
    exp_data.read_data(input_file);
    exp_data.check_table(input_file);

    int rows = exp_data.nrow;
    if (random_sampling) {
        exp_data.subsample(sampling_n);
        rows = exp_data.sub_nrow;
    }
    kmeans kbtoy(rows, exp_data.ncol, static_cast<int>(K));
    kbtoy.sparse_matrix = sparse_matrix;
    kbtoy.distance_type = distance_type;
    kbtoy.cycles = cycles;
    kbtoy.thread_n = thread_n;
    kbtoy.cini_method = cini_method;
    kbtoy.alpha = alpha;

    if (random_sampling)
        exp_data.fill_subdata(kbtoy.rlabel, kbtoy.clabel, kbtoy.data);
    else
        exp_data.fill_data(kbtoy.rlabel, kbtoy.clabel, kbtoy.data);

    kbtoy.run_Clustering();
    const std::string report_file = output_file + ".txt";
    if (special_file(output_file) || special_file(report_file)) fatal("cannot open file (" + report_file + ")");
    kbtoy.printCluster(report_file);
    return 0;
}
