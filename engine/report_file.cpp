// The report's file: its target decided, a temporary file of its own beside
// it, and the temporary file removed on every way out, signals included.
#include "report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "fatal.h"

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

}  // namespace

report_file::report_file(const std::string& path) : path_(path) {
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

report_file::~report_file() {
    forget_temp();
    if (fd_ >= 0) close(fd_);
    if (target_fd_ >= 0) close(target_fd_);
    if (dir_fd_ >= 0) close(dir_fd_);
}

void report_file::finish() {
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

void report_file::fail_write() {
    forget_temp();
    fatal("cannot write file (" + path_ + ")");
}

bool report_file::special_target(const std::string& path) {
    const auto special = [](const std::string& p) {
        struct stat st;
        return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    };
    const std::string ending = ".txt";
    const bool has_ending = path.size() >= ending.size() && path.compare(path.size() - 4, 4, ending) == 0;
    return special(path) || (has_ending && special(path.substr(0, path.size() - 4)));
}

int report_file::create_temp() {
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

bool report_file::keep_owner_and_mode(const struct stat& old) {
    struct stat now {};
    if (fstat(fd_, &now) != 0) return false;
    const bool other_owner = now.st_uid != old.st_uid || now.st_gid != old.st_gid;
    if (other_owner && geteuid() == 0 && fchown(fd_, old.st_uid, old.st_gid) != 0) return false;
    return fchmod(fd_, old.st_mode & 0777) == 0;
}

void report_file::disarm() {
    temp_armed = 0;
    temp_ = false;
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

void report_file::forget_temp() {
    if (!temp_) return;
    signals_blocked blocked;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlinkat(dir_fd_, temp_name, 0);
    disarm();
}
