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

// The signals that end a process by default and that a process may catch:
// each of them, arriving while the report is written, removes the temporary
// file and then ends the run as it would have ended it anyway. Left out:
// SIGKILL and SIGSTOP, which cannot be caught; SIGPIPE, which the run ignores;
// SIGSEGV, SIGBUS, SIGFPE and SIGILL, which tell of a fault in the program
// itself, where running more code is no help and the sanitizers want those
// signals for their reports. SIGABRT and SIGTRAP are taken: abort() still ends
// the process after the handler, and neither leaves memory in doubt. The
// real-time signals from SIGRTMIN to SIGRTMAX end a process by default too.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                  SIGIO,   SIGPWR,  SIGSYS};

template <typename Each>
void for_each_ending_signal(Each each) {
    for (const int sig : ending_signals) each(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

// The temporary file of the report being written, as the signal handlers see
// it: they may only read these and call async-signal-safe functions. Written
// only while the signals are blocked, and only while no other thread runs.
volatile sig_atomic_t temp_armed = 0;
int temp_dir = -1;
char temp_name[48];
struct sigaction previous[NSIG];
bool caught[NSIG];

// Removes the unfinished report and lets the signal end the run as it would
// have without this handler.
extern "C" void remove_temp_and_reraise(int sig) {
    if (temp_armed) unlinkat(temp_dir, temp_name, 0);
    temp_armed = 0;
    sigaction(sig, &previous[sig], nullptr);
    raise(sig);
}

// Blocks the ending signals for its lifetime, so that the handlers never see
// the temporary file half created, half renamed or half forgotten.
class signals_blocked {
public:
    signals_blocked() {
        sigset_t set;
        sigemptyset(&set);
        for_each_ending_signal([&](int sig) { sigaddset(&set, sig); });
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t old_;
};

// Only a signal at its default action is taken over: one the run inherited
// as ignored stays ignored, and one that some part of the process handles
// itself (a profiler's SIGPROF) would not have ended the run.
void catch_ending_signals() {
    for_each_ending_signal([](int sig) {
        caught[sig] = false;
        if (sigaction(sig, nullptr, &previous[sig]) != 0) return;
        if ((previous[sig].sa_flags & SA_SIGINFO) || previous[sig].sa_handler != SIG_DFL) return;
        struct sigaction act {};
        act.sa_handler = remove_temp_and_reraise;
        sigemptyset(&act.sa_mask);
        caught[sig] = sigaction(sig, &act, nullptr) == 0;
    });
}

void release_ending_signals() {
    for_each_ending_signal([](int sig) {
        if (caught[sig]) sigaction(sig, &previous[sig], nullptr);
        caught[sig] = false;
    });
}

}  // namespace

void report_file::check(const std::string& path) { report_file trial(path, true); }

report_file::report_file(const std::string& path, bool trial) : path_(path) {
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

    // In an append-only directory a file can be created but never renamed
    // nor removed, so no file of our own is made there, not even to try: the
    // report is written under its own name.
    const bool append_only = has_attribute(dir_fd_, "", AT_EMPTY_PATH, STATX_ATTR_APPEND);
    if (!exists && append_only) {
        if (trial) {
            // The trial could not remove what it created: the directory's
            // permissions tell instead.
            if (faccessat(dir_fd_, ".", W_OK | X_OK, AT_EACCESS) != 0) cannot_open(path);
            return;
        }
        fd_ = openat(dir_fd_, base_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) cannot_open(path);
        if (ftruncate(fd_, 0) != 0) fail_write();
        return;
    }
    // An earlier report that no rename may replace is written in place: in an
    // append-only directory, in another's sticky directory, or with a file
    // mounted on its name.
    const bool in_place = exists && (append_only || rename_refused(st) ||
                                     has_attribute(dir_fd_, base_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATTR_MOUNT_ROOT));
    const int err = in_place ? EPERM : create_temp();
    if (fd_ < 0 && !(exists && no_new_file(err))) cannot_open(path);
    // The report can be made: in a new file, or else in the target, already
    // open for writing. A trial goes no further; the owner it would give the
    // new file could keep it from removing that file in a sticky directory.
    if (trial) return;
    if (fd_ >= 0 && exists && !keep_owner_and_mode(st)) forget_temp();
    if (fd_ < 0) {
        // In place: truncated and rewritten, as a plain open would.
        fd_ = target_fd_;
        target_fd_ = -1;
        if (ftruncate(fd_, 0) != 0) fail_write();
    }
}

bool report_file::has_attribute(int dir_fd, const char* name, int flags, unsigned long long attribute) {
    struct statx stx {};
    if (statx(dir_fd, name, flags, 0, &stx) != 0) return false;
    return (stx.stx_attributes_mask & attribute) && (stx.stx_attributes & attribute);
}

bool report_file::no_new_file(int err) { return err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT; }

bool report_file::rename_refused(const struct stat& target) const {
    struct stat dir {};
    if (fstat(dir_fd_, &dir) != 0 || !(dir.st_mode & S_ISVTX)) return false;
    const uid_t me = geteuid();
    return me != 0 && target.st_uid != me && dir.st_uid != me;
}

report_file::~report_file() {
    forget_temp();
    if (fd_ >= 0) close(fd_);
    if (target_fd_ >= 0) close(target_fd_);
    if (dir_fd_ >= 0) close(dir_fd_);
}

void report_file::finish() {
    // The finished report, read back should the rename be refused.
    const int written = temp_ && target_fd_ >= 0 ? dup(fd_) : -1;
    const bool synced = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        if (written >= 0) close(written);
        fail_write();
    }
    if (!temp_) return;
    bool renamed;
    int err;
    {
        signals_blocked blocked;
        renamed = renameat(dir_fd_, temp_name, dir_fd_, base_.c_str()) == 0;
        err = errno;
        if (renamed) disarm();
    }
    if (renamed) {
        if (written >= 0) close(written);
        // Makes the rename itself durable where the directory can be synced.
        fsync(dir_fd_);
        return;
    }
    const bool copied = written >= 0 && (err == EPERM || err == EACCES || err == EBUSY) && copy_in_place(written);
    if (written >= 0) {
        // Given to the report's owner, the file might not be ours to remove
        // from a sticky directory any more.
        if (fchown(written, geteuid(), getegid()) != 0) {
            // Then the removal below fails too; nothing more to try.
        }
        close(written);
    }
    if (!copied) fail_write();
    forget_temp();
}

bool report_file::copy_in_place(int from) {
    if (ftruncate(target_fd_, 0) != 0) return false;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = ::write(target_fd_, buffer + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
        at += got;
    }
    return fsync(target_fd_) == 0;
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
        const int fd = openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            std::memcpy(temp_name, name.c_str(), name.size() + 1);
            temp_dir = dir_fd_;
            catch_ending_signals();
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
    // The mode first, while the file is still ours to change.
    if (fchmod(fd_, old.st_mode & 0777) != 0) return false;
    const bool other_owner = now.st_uid != old.st_uid || now.st_gid != old.st_gid;
    return !(other_owner && geteuid() == 0 && fchown(fd_, old.st_uid, old.st_gid) != 0);
}

void report_file::disarm() {
    temp_armed = 0;
    temp_ = false;
    release_ending_signals();
}

void report_file::forget_temp() {
    if (!temp_) return;
    signals_blocked blocked;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlinkat(dir_fd_, temp_name, 0);
    disarm();
}
