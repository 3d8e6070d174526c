// The cluster report: one block per cluster, largest first, each with its
// medoid and its full members, nearest first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fatal.h"
#include "kmeans.h"

// The report's text, gathered in large blocks and written through one file
// descriptor. Numbers take the stream's default form (six significant digits,
// general notation), which is what to_chars gives with that precision.
class report_sink {
public:
    explicit report_sink(int fd) : fd_(fd), buffer_(new char[capacity]) {}
    report_sink(const report_sink&) = delete;
    report_sink& operator=(const report_sink&) = delete;

    report_sink& operator<<(std::string_view text) {
        if (text.size() > capacity - used_) {
            flush();
            // Longer than the whole buffer (a very long name): straight out.
            if (text.size() > capacity) {
                write_out(text.data(), text.size());
                return *this;
            }
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    report_sink& operator<<(char c) { return *this << std::string_view(&c, 1); }
    report_sink& operator<<(int v) {
        char text[16];
        const auto end = std::to_chars(text, text + sizeof text, v).ptr;
        return *this << std::string_view(text, static_cast<size_t>(end - text));
    }
    report_sink& operator<<(double v) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6).ptr;
        return *this << std::string_view(text, static_cast<size_t>(end - text));
    }

    void flush() {
        write_out(buffer_.get(), used_);
        used_ = 0;
    }
    bool failed() const { return failed_; }

private:
    static constexpr size_t capacity = size_t(1) << 20;

    void write_out(const char* p, size_t n) {
        while (n > 0 && !failed_) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno != EINTR) failed_ = true;
                continue;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

namespace {

[[noreturn]] void cannot_open(const std::string& path) { fatal("cannot open file (" + path + ")"); }

// The temporary file of the report being written, as the handlers of SIGINT
// and SIGTERM see it: they may only read these and call async-signal-safe
// functions. Written only while both signals are blocked.
volatile sig_atomic_t temp_armed = 0;
int temp_dir = -1;
char temp_name[48];
struct sigaction previous_int, previous_term;

// Removes the unfinished report and lets the signal end the run as it would
// have without this handler.
extern "C" void remove_temp_and_reraise(int sig) {
    if (temp_armed) unlinkat(temp_dir, temp_name, 0);
    temp_armed = 0;
    sigaction(sig, sig == SIGINT ? &previous_int : &previous_term, nullptr);
    raise(sig);
}

// Blocks SIGINT and SIGTERM for its lifetime, so that the handlers never see
// the temporary file half created, half renamed or half forgotten.
class signals_blocked {
public:
    signals_blocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t old_;
};

// A signal the run inherited as ignored stays ignored.
void catch_signal(int sig, struct sigaction& previous) {
    sigaction(sig, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) return;
    struct sigaction act {};
    act.sa_handler = remove_temp_and_reraise;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
}

// Where the report goes, decided once for the whole write. The report is a
// result that users keep: it is written to a new file of its own in the
// target's directory, which replaces the target only once it is complete and
// on the disk, so a failed write never leaves a partial report nor destroys the
// previous one. That file is written through the descriptor of its exclusive
// creation and never opened again by name. Only an existing report in a
// directory where no file can be created, or whose owner cannot be kept, is
// written in place.
class report_file {
public:
    explicit report_file(const std::string& path) : path_(path) {
        if (path.empty() || special_target(path)) cannot_open(path);
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        base_ = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base_.empty()) cannot_open(path);

        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) cannot_open(path);
        if (exists) {
            // A target that this process may not write (a directory, a file
            // without write permission) is refused as a plain open would be.
            target_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (target_fd_ < 0 || fstat(target_fd_, &st) != 0 || !S_ISREG(st.st_mode)) cannot_open(path);
        }

        dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) cannot_open(path);

        const int err = create_temp();
        if (fd_ >= 0 && exists && !keep_owner_and_mode(st)) {
            forget_temp();
        } else if (fd_ < 0 && !(exists && (err == EACCES || err == EPERM))) {
            cannot_open(path);
        }
        if (fd_ < 0) {
            // In place: truncated and rewritten, as a plain open would.
            fd_ = target_fd_;
            target_fd_ = -1;
            if (ftruncate(fd_, 0) != 0) fail_write();
        }
    }

    ~report_file() {
        forget_temp();
        if (fd_ >= 0) close(fd_);
        if (target_fd_ >= 0) close(target_fd_);
        if (dir_fd_ >= 0) close(dir_fd_);
    }
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;

    int fd() const { return fd_; }

    // On the disk, then in the target's place.
    void finish() {
        const bool synced = fsync(fd_) == 0;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed) fail_write();
        if (!temp_) return;
        {
            signals_blocked blocked;
            if (renameat(dir_fd_, temp_name, dir_fd_, base_.c_str()) != 0) fail_write();
            disarm();
        }
        // Makes the rename itself durable where the directory can be synced.
        fsync(dir_fd_);
    }

    [[noreturn]] void fail_write() {
        forget_temp();
        fatal("cannot write file (" + path_ + ")");
    }

private:
    // A -o value that names a device, a pipe or a socket (as -o /dev/full
    // does) asks for what no report file can be: the report would be a stray
    // "/dev/full.txt", where only the administrator can even create one. A
    // report path that is itself such a file would be replaced by the rename.
    // Either is refused like any report that cannot be created.
    static bool special_target(const std::string& path) {
        const auto special = [](const std::string& p) {
            struct stat st;
            return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        };
        const std::string ending = ".txt";
        const bool has_ending = path.size() >= ending.size() && path.compare(path.size() - 4, 4, ending) == 0;
        return special(path) || (has_ending && special(path.substr(0, path.size() - 4)));
    }

    // Creates the temporary file under a short name of its own, so that it
    // fits wherever the report's name fits. Returns 0, or the error of the
    // last attempt.
    int create_temp() {
        const std::string stem = ".tulvar-" + std::to_string(static_cast<long>(getpid())) + "-";
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string name = stem + std::to_string(attempt) + ".tmp";
            signals_blocked blocked;
            // 0666 lets the umask decide, as for any file the program creates.
            const int fd = openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                std::memcpy(temp_name, name.c_str(), name.size() + 1);
                temp_dir = dir_fd_;
                catch_signal(SIGINT, previous_int);
                catch_signal(SIGTERM, previous_term);
                temp_armed = 1;
                temp_ = true;
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    // The new report takes the permissions of the one it replaces, and as root
    // its owner and group too.
    bool keep_owner_and_mode(const struct stat& old) {
        struct stat now {};
        if (fstat(fd_, &now) != 0) return false;
        const bool other_owner = now.st_uid != old.st_uid || now.st_gid != old.st_gid;
        if (other_owner && geteuid() == 0 && fchown(fd_, old.st_uid, old.st_gid) != 0) return false;
        return fchmod(fd_, old.st_mode & 0777) == 0;
    }

    void disarm() {
        temp_armed = 0;
        temp_ = false;
        sigaction(SIGINT, &previous_int, nullptr);
        sigaction(SIGTERM, &previous_term, nullptr);
    }

    // Removes the temporary file, if there is one.
    void forget_temp() {
        if (!temp_) return;
        signals_blocked blocked;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        unlinkat(dir_fd_, temp_name, 0);
        disarm();
    }

    std::string path_;
    std::string base_;
    int dir_fd_ = -1;
    int target_fd_ = -1;
    int fd_ = -1;
    bool temp_ = false;  // fd_ is the temporary file, not the target
};

}  // namespace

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
