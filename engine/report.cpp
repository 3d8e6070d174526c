// The cluster report: one block per cluster, largest first, each with its
// medoid and its full members, nearest first.
#include <cmath>
#include <list>
#include <map>
#include <string>

#include "kmeans.h"
#include "memory_plan.h"
#include "report_file.h"
#include "report_sink.h"

long double report_bytes() { return static_cast<long double>(report_sink::capacity); }

void kmeans::printCluster(std::string file_name) {
    report_file file(file_name);
    report_sink writer(file.fd());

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
        if (writer.failed()) file.fail_write();
    }
    writer.flush();
    if (writer.failed()) file.fail_write();
    file.finish();
}

void kmeans::printClass(int cls_id, int k, report_sink& writer) {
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
    writer << '\n';

    writer << "Label-ID\tDistance";
    for (int c = 0; c < ncol; ++c) writer << '\t' << std::string_view(clabel[c]);
    writer << '\n';

    writer << "Tulvar_Center_" << cls_id << "\t0.00";
    for (int c = 0; c < ncol; ++c) writer << '\t' << data[m][c];
    writer << '\n';

    std::list<int> clslist;
    hatClst(k, clslist);
    for (const int r : clslist) {
        writer << std::string_view(rlabel[r]) << '\t' << distance_matrix[r][m];
        for (int c = 0; c < ncol; ++c) writer << '\t' << data[r][c];
        writer << '\n';
    }
    writer << '\n';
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
