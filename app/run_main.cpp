// The whole run: options, their checks, the table, the report's path, the
// clustering and the report. Kept apart from main so that the run can be
// driven in-process.
#include "run_main.h"

#include <getopt.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include "expdata.h"
#include "fatal.h"
#include "fdistance.h"
#include "kmeans.h"
#include "report_file.h"
#include "thread_runner.h"

namespace {

const char* const usage_text =
    "tulvar -i input -k cluster [-c cycles] [-s] [-r sampling_n] [-m ini_method] [-a alpha] [-d distance] -o output";

// The leading '-' has the parser hand back every word that is not an option
// (as 1) instead of leaving the order to the environment: without it, a
// POSIXLY_CORRECT in the environment would end the options at the first such
// word. The words are ignored either way, so the options read are the same as
// those of the parser's default order.
const char* const short_options = "-hi:k:d:o:sr:m:a:c:";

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

// An option's number: as atoi reads it (leading blanks, a sign, the digits
// that follow; trailing text ignored; 0 when there is no number), except that
// a value beyond the range of int stands at the nearer bound instead of
// wrapping, so that the checks below see it as too small or too large.
int option_int(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The settings of one run, as the command line gives them.
struct run_options {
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
};

// Reads every option; false when -h asked for the usage text alone.
bool parse_options(int argc, char** argv, run_options& o) {
    // Start the option parser afresh, so that the run can also be made more
    // than once in one process.
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
            case 'h':
                std::cout << usage_text << std::endl;
                return false;
            case 'i':
                o.input_file = optarg;
                break;
            case 'o':
                o.output_file = optarg;
                break;
            case 'k': {
                const int k = option_int(optarg);
                o.K = k < 1 ? 0u : static_cast<unsigned int>(k);
                break;
            }
            case 'd':
                o.distance_type = option_int(optarg);
                break;
            case 's':
                o.sparse_matrix = true;
                break;
            case 'r':
                o.random_sampling = true;
                o.sampling_n = option_int(optarg);
                break;
            case 'm':
                o.cini_method = option_int(optarg);
                break;
            case 'a':
                o.alpha = std::atof(optarg);
                break;
            case 'c':
                o.cycles = option_int(optarg);
                break;
            case 1:
                // A word that is not an option.
                break;
            default:
                // The parser has already complained on standard error.
                break;
        }
    }
    return true;
}

// The values the engine cannot work with, refused before the table is read.
void check_options(const run_options& o) {
    if (o.K < 1) fatal("cluster number must be at least 1.");
    if (o.random_sampling && o.sampling_n < 1) fatal("sampling number must be at least 1.");
    if (o.cini_method < ini_density_pca || o.cini_method > ini_capture_distance) fatal("wrong ini method.");
}

// Reads the table and, under -r, draws the sample; the number of rows to
// cluster.
int load_table(expdata& table, const run_options& o) {
    table.read_data(o.input_file);
    table.check_table(o.input_file);
    if (!o.random_sampling) return table.nrow;
    table.subsample(o.sampling_n);
    return table.sub_nrow;
}

// The settings written into the object, then the table handed over to it.
void configure(kmeans& km, expdata& table, const run_options& o) {
    km.sparse_matrix = o.sparse_matrix;
    km.distance_type = o.distance_type;
    km.cycles = o.cycles;
    km.thread_n = worker_count;
    km.cini_method = o.cini_method;
    km.alpha = o.alpha;
    if (o.random_sampling)
        table.fill_subdata(km.rlabel, km.clabel, km.data);
    else
        table.fill_data(km.rlabel, km.clabel, km.data);
}

}  // namespace

int run_main(int argc, char** argv) {
    if (argc == 1) fatal(usage_text);
    run_options options;
    if (!parse_options(argc, argv, options)) return 0;
    check_options(options);

    expdata exp_data;
    const int rows = load_table(exp_data, options);
    // The object is planned for what this run's settings use; the table's rows
    // that it gives back at the hand-over make room for the stages after it.
    const plan_settings settings{options.cini_method, options.distance_type};
    const expdata::held_bytes table = exp_data.given_back();
    const planned_memory released{static_cast<long double>(table.mapped), static_cast<long double>(table.touched)};
    kmeans kbtoy(rows, exp_data.ncol, static_cast<int>(options.K), settings, released);
    configure(kbtoy, exp_data, options);

    // A report that cannot be made ends the run now, not after the clustering.
    const std::string report_path = options.output_file + ".txt";
    report_file::check(report_path);
    kbtoy.run_Clustering();
    kbtoy.printCluster(report_path);
    return 0;
}
