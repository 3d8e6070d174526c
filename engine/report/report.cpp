// The cluster report: one block per cluster, largest first, each with its
// medoid and its full members, nearest first. A large report is formatted by
// several workers, a block of lines each, and written in order; a small one,
// or one with a single worker, straight through one buffer.
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kmeans.h"
#include "memory_plan.h"
#include "report_file.h"
#include "report_layout.h"
#include "report_sink.h"
#include "thread_runner.h"

namespace {

// A number in the report takes at most 13 characters and its tab; most take
// far fewer, so a line is planned at 8 bytes a column.
constexpr size_t planned_bytes_per_column = 8;
constexpr size_t planned_bytes_per_line = 32;
constexpr size_t smallest_block = size_t(64) << 10;
constexpr size_t largest_block = size_t(1) << 20;
// More workers than these only wait for the one that writes.
constexpr int most_report_workers = 16;
constexpr size_t blocks_per_worker = 3;
// Beside the buffers, per row: its place in the members of its cluster (an
// int), and while its cluster is sorted a list node, a map node and the
// sort's three entries (some 136 bytes with the allocator's headers); per
// cluster its block's plan, its entries in the order list and size map and
// the sort of the clusters.
constexpr size_t working_bytes_per_row = 140;
constexpr size_t working_bytes_per_cluster = 160;

// Lines of the report's blocks, read from the clustering object.
struct report_lines {
    int K;
    int ncol;
    const std::string* rlabel;
    const std::string* clabel;
    double* const* data;
    double* const* distance;

    void header(report_sink& w, int cls_id, int k, int m, int size, double average) const {
        w << "//Cluster_" << cls_id << " K=" << K << " k=" << k << " r=" << m << " Cluster_size=" << size
          << " Average_dist=";
        // A cluster without full members has the average 0/0; its sign bit is
        // the platform's, so the text is fixed here.
        if (std::isnan(average))
            w << "nan";
        else
            w << average;
        w << '\n';
    }
    void columns(report_sink& w) const {
        w << "Label-ID\tDistance";
        for (int c = 0; c < ncol; ++c) w << '\t' << std::string_view(clabel[c]);
        w << '\n';
    }
    void medoid(report_sink& w, int cls_id, int m) const {
        w << "Tulvar_Center_" << cls_id << "\t0.00";
        values(w, m);
    }
    void member(report_sink& w, int r, int m) const {
        w << std::string_view(rlabel[r]) << '\t' << distance[r][m];
        values(w, r);
    }
    void values(report_sink& w, int r) const {
        const double* row = data[r];
        for (int c = 0; c < ncol; ++c) w << '\t' << row[c];
        w << '\n';
    }
};

// One block of the report as the threaded form writes it: its lines are the
// header, the column line, the medoid line, one line per member and the empty
// line, numbered from first_line among all the report's lines.
struct block_plan {
    int cls_id, k, m, size;
    double average;
    size_t first_member;  // in the members of all blocks, in report order
    size_t first_line;
};

size_t lines_of(const block_plan& b) { return static_cast<size_t>(b.size) + 4; }

// Writes the report's lines begin .. end-1.
void write_lines(report_sink& w, const report_lines& text, const std::vector<block_plan>& blocks,
                 const std::vector<int>& members, size_t begin, size_t end) {
    auto b = std::upper_bound(blocks.begin(), blocks.end(), begin,
                              [](size_t line, const block_plan& p) { return line < p.first_line; }) -
             1;
    for (size_t line = begin; line < end; ++b) {
        const size_t stop = std::min(end, b->first_line + lines_of(*b));
        for (; line < stop; ++line) {
            const size_t j = line - b->first_line;
            if (j == 0)
                text.header(w, b->cls_id, b->k, b->m, b->size, b->average);
            else if (j == 1)
                text.columns(w);
            else if (j == 2)
                text.medoid(w, b->cls_id, b->m);
            else if (j < lines_of(*b) - 1)
                text.member(w, members[b->first_member + (j - 3)], b->m);
            else
                w << '\n';
        }
    }
}

// Blocks of lines formatted by the workers and written in their order. Every
// worker does everything: it takes the next block, formats it into the buffer
// the block had in flight, and writes whatever blocks are ready in order when
// no other worker is writing. So it makes no difference which thread works
// which part, nor whether a part is worked on the calling thread because its
// thread could not start. A block that outgrows its buffer waits for its turn
// and then writes its text straight through.
class block_pipeline {
public:
    block_pipeline(report_fd_writer& out, const report_layout& layout, size_t tasks, char* buffers,
                   const std::function<void(report_sink&, size_t)>& format)
        : out_(out), layout_(layout), tasks_(tasks), buffers_(buffers), format_(format),
          held_(layout.blocks, 0), ready_(layout.blocks, false) {}

    void work() {
        for (;;) {
            size_t task;
            {
                std::unique_lock<std::mutex> lock(m_);
                if (stop_ || next_ == tasks_) return;
                task = next_++;
                changed_.wait(lock, [&] { return stop_ || task < written_ + layout_.blocks; });
                if (stop_) return;
            }
            const size_t slot = task % layout_.blocks;
            turn t{this, task};
            report_sink sink(buffers_ + slot * layout_.block_bytes, layout_.block_bytes, drain, &t);
            format_(sink, task);
            std::unique_lock<std::mutex> lock(m_);
            if (t.head) {
                lock.unlock();
                const std::string_view rest = sink.held();
                out_.write(rest.data(), rest.size());
                lock.lock();
                writing_ = false;
                ++written_;
                stop_ = stop_ || out_.failed();
            } else {
                held_[slot] = sink.held().size();
                ready_[slot] = true;
            }
            write_ready(lock);
        }
    }

private:
    struct turn {
        block_pipeline* pipeline;
        size_t task;
        bool head = false;  // the task has the writer's turn
    };

    static void drain(void* to, const char* text, size_t n) {
        turn& t = *static_cast<turn*>(to);
        block_pipeline& p = *t.pipeline;
        if (!t.head) {
            std::unique_lock<std::mutex> lock(p.m_);
            p.changed_.wait(lock, [&] { return p.stop_ || (p.written_ == t.task && !p.writing_); });
            if (p.stop_) return;
            p.writing_ = true;
            t.head = true;
        }
        p.out_.write(text, n);
    }

    // Writes the ready blocks that come next, unless another worker writes.
    void write_ready(std::unique_lock<std::mutex>& lock) {
        while (!stop_ && !writing_ && written_ < tasks_ && ready_[written_ % layout_.blocks]) {
            const size_t slot = written_ % layout_.blocks;
            writing_ = true;
            lock.unlock();
            out_.write(buffers_ + slot * layout_.block_bytes, held_[slot]);
            lock.lock();
            ready_[slot] = false;
            writing_ = false;
            ++written_;
            stop_ = stop_ || out_.failed();
        }
        changed_.notify_all();
    }

    report_fd_writer& out_;  // used only by the worker that writes
    const report_layout layout_;
    const size_t tasks_;
    char* const buffers_;
    const std::function<void(report_sink&, size_t)>& format_;

    std::mutex m_;
    std::condition_variable changed_;
    size_t next_ = 0;      // the next block to format
    size_t written_ = 0;   // blocks written, in order
    bool writing_ = false; // a worker is writing
    bool stop_ = false;    // a write failed
    std::vector<size_t> held_;
    std::vector<bool> ready_;
};

}  // namespace

report_layout plan_report(int nrow, int ncol, int k, int thread_n) {
    const size_t line = planned_bytes_per_column * static_cast<size_t>(std::max(ncol, 0)) + planned_bytes_per_line;
    const size_t lines = static_cast<size_t>(std::max(nrow, 0)) + 4 * static_cast<size_t>(std::max(k, 0));
    const size_t block = std::clamp(4 * line, smallest_block, largest_block);
    const size_t per_block = std::max<size_t>(1, block * 3 / 4 / line);
    const size_t tasks = (lines + per_block - 1) / per_block;
    const int cores = machine_cores();
    const size_t most = static_cast<size_t>(std::min({std::max(thread_n, 1), cores, most_report_workers}));
    // Fewer than a few blocks a worker are not worth the threads.
    const int workers = static_cast<int>(std::max<size_t>(1, std::min(most, tasks / 4)));
    if (workers <= 1) return {1, 1, smallest_block, lines};
    return {workers, blocks_per_worker * static_cast<size_t>(workers), block, per_block};
}

size_t report_working_bytes(int nrow, int ncol, int k, int thread_n) {
    const report_layout layout = plan_report(nrow, ncol, k, thread_n);
    return layout.blocks * layout.block_bytes + working_bytes_per_row * static_cast<size_t>(std::max(nrow, 0)) +
           working_bytes_per_cluster * static_cast<size_t>(std::max(k, 0));
}

long double report_bytes(size_t n, size_t c, size_t k) {
    const auto as_int = [](size_t v) { return static_cast<int>(std::min<size_t>(v, INT_MAX)); };
    return static_cast<long double>(report_working_bytes(as_int(n), as_int(c), as_int(k), worker_count));
}

void kmeans::printCluster(std::string file_name) {
    report_file file(file_name);
    report_fd_writer out(file.fd());

    std::list<int> k_order;
    std::map<int, int> k_size;
    for (int k = 0; k < K; ++k) {
        k_order.push_back(k);
        k_size[k] = cluster_size(k);
    }
    sort_basedon(k_order, k_size);

    const report_layout layout = plan_report(nrow, ncol, K, thread_n);
    if (layout.workers <= 1) {
        const std::unique_ptr<char[]> buffer(new char[layout.block_bytes]);
        report_sink writer(buffer.get(), layout.block_bytes, report_fd_writer::drain, &out);
        int tmp_id = 0;
        for (const int k : k_order) {
            ++tmp_id;
            printClass(tmp_id, k, writer);
            if (out.failed()) file.fail_write();
        }
        writer.flush();
    } else {
        // Every block planned and its members listed before the workers start.
        std::vector<block_plan> blocks;
        blocks.reserve(k_order.size());
        size_t members_n = 0;
        for (const int k : k_order) members_n += static_cast<size_t>(k_size[k]);
        std::vector<int> members;
        members.reserve(members_n);
        size_t lines = 0;
        std::list<int> clslist;
        for (const int k : k_order) {
            const double tmp_dist = average_dist(k);
            const int tmp_size = cluster_size(k);
            hatClst(k, clslist);
            blocks.push_back({static_cast<int>(blocks.size()) + 1, k, center[k], tmp_size, tmp_dist, members.size(),
                              lines});
            members.insert(members.end(), clslist.begin(), clslist.end());
            lines += lines_of(blocks.back());
        }
        clslist.clear();
        const report_lines text{K, ncol, rlabel, clabel, data, distance_matrix};
        const std::unique_ptr<char[]> buffers(new char[layout.blocks * layout.block_bytes]);
        const size_t per_block = layout.lines_per_block;
        const std::function<void(report_sink&, size_t)> format = [&](report_sink& w, size_t task) {
            write_lines(w, text, blocks, members, task * per_block, std::min(lines, (task + 1) * per_block));
        };
        block_pipeline pipeline(out, layout, (lines + per_block - 1) / per_block, buffers.get(), format);
        run_parts(static_cast<size_t>(layout.workers), [&](size_t) { pipeline.work(); });
    }
    if (out.failed()) file.fail_write();
    file.finish();
}

void kmeans::printClass(int cls_id, int k, report_sink& writer) {
    const double tmp_dist = average_dist(k);
    const int tmp_size = cluster_size(k);
    const int m = center[k];
    const report_lines text{K, ncol, rlabel, clabel, data, distance_matrix};
    text.header(writer, cls_id, k, m, tmp_size, tmp_dist);
    text.columns(writer);
    text.medoid(writer, cls_id, m);
    std::list<int> clslist;
    hatClst(k, clslist);
    for (const int r : clslist) text.member(writer, r, m);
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
