#include <getopt.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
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

int run(int argc, char** argv) {
    if (argc == 1) fatal(usage_text);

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
    kbtoy.printCluster(output_file + ".txt");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing may escape as an uncaught exception: every failure ends with one
    // line on standard output and exit code 1.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal("not enough memory.");
    } catch (const std::length_error&) {
        fatal("not enough memory.");
    } catch (const std::exception& e) {
        fatal(std::string("unexpected error: ") + e.what());
    } catch (...) {
        fatal("unexpected error.");
    }
}
