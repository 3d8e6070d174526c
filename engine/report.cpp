// The cluster report: one block per cluster, largest first, each with its
// medoid and its full members, nearest first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <string>

#include "fatal.h"
#include "kmeans.h"

namespace {

[[noreturn]] void cannot_open(const std::string& path) { fatal("cannot open file (" + path + ")"); }

[[noreturn]] void cannot_write(const std::string& path, const std::string& tmp_name) {
    std::remove(tmp_name.c_str());
    fatal("cannot write file (" + path + ")");
}

// Creates a new, empty file with a name of its own beside path and returns the
// name, or an empty string when none can be created there. Mode 0666 lets the
// umask decide, as for any file the program creates.
std::string create_temp_beside(const std::string& path) {
    const std::string stem = path + "." + std::to_string(static_cast<long>(getpid())) + ".";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = stem + std::to_string(attempt) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    return std::string();
}

// An existing target that this process may not write (a directory, a file
// without write permission) is refused as a plain open of it would be.
bool target_refused(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno != ENOENT;
}

}  // namespace

// The report is a result that users keep: it goes to a new file beside the
// target, which replaces the target only once it is complete and closed, so a
// failed write never leaves a partial report nor destroys the previous one.
void kmeans::printCluster(std::string file_name) {
    if (file_name.empty() || target_refused(file_name)) cannot_open(file_name);
    const std::string tmp_name = create_temp_beside(file_name);
    if (tmp_name.empty()) cannot_open(file_name);

    std::ofstream writer(tmp_name, std::ios::out | std::ios::trunc);
    if (writer.fail()) {
        std::remove(tmp_name.c_str());
        cannot_open(file_name);
    }

    std::list<int> k_order;
    std::map<int, int> k_size;
    for (int k = 0; k < K; ++k) {
        k_order.push_back(k);
        k_size[k] = cluster_size(k);
    }
    sort_basedon(k_order, k_size);

    int tmp_id = 0;
    for (const int k : k_order) {
        ++tmp_id;
        printClass(tmp_id, k, writer);
        if (writer.fail()) cannot_write(file_name, tmp_name);
    }
    writer.close();
    if (writer.fail()) cannot_write(file_name, tmp_name);
    if (std::rename(tmp_name.c_str(), file_name.c_str()) != 0) cannot_write(file_name, tmp_name);
}

void kmeans::printClass(int cls_id, int k, std::ofstream& writer) {
    const double tmp_dist = average_dist(k);
    const int tmp_size = cluster_size(k);
    const int m = center[k];

    writer << "//Cluster_" << cls_id << " K=" << K << " k=" << k << " r=" << m << " Cluster_size=" << tmp_size
           << " Average_dist=";
    // A cluster without full members has the average 0/0; its sign bit is the
    // platform's, so the text is fixed here.
    if (std::isnan(tmp_dist))
        writer << "nan";
    else
        writer << tmp_dist;
    writer << std::endl;

    writer << "Label-ID\tDistance";
    for (int c = 0; c < ncol; ++c) writer << "\t" << clabel[c];
    writer << std::endl;

    writer << "Tulvar_Center_" << cls_id << "\t0.00";
    for (int c = 0; c < ncol; ++c) writer << "\t" << data[m][c];
    writer << std::endl;

    std::list<int> clslist;
    hatClst(k, clslist);
    for (const int r : clslist) {
        writer << rlabel[r] << "\t" << distance_matrix[r][m];
        for (int c = 0; c < ncol; ++c) writer << "\t" << data[r][c];
        writer << std::endl;
    }
    writer << std::endl;
}

void kmeans::hatClst(int k, std::list<int>& clslist) {
    clslist.clear();
    std::map<int, double> k_dist;
    for (int r = 0; r < nrow; ++r) {
        if (cluster[r][k] == 1.0) {
            clslist.push_back(r);
            k_dist[r] = distance_matrix[r][center[k]];
        }
    }
    sort_basedon(clslist, k_dist);
}

int kmeans::cluster_size(int k) {
    int size = 0;
    for (int r = 0; r < nrow; ++r)
        if (cluster[r][k] == 1.0) ++size;
    return size;
}

// Summed in single precision on purpose: the printed average follows the
// rounding of a float accumulator.
double kmeans::average_dist(int k) {
    float sum_dist = 0.0f;
    int n = 0;
    for (int r = 0; r < nrow; ++r) {
        if (cluster[r][k] == 1.0) {
            sum_dist = static_cast<float>(static_cast<double>(sum_dist) + distance_matrix[r][center[k]]);
            ++n;
        }
    }
    return static_cast<double>(sum_dist / static_cast<float>(n));
}
