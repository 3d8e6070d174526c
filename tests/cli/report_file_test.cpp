// The report file end to end: whether it can be made, checked before the
// work; how the finished report reaches its place; and what an interrupted run
// or a log nobody reads leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "capture.h"
#include "emulator.h"
#include "generated_table.h"
#include "launch.h"
#include "parallel_runs.h"

#include <linux/fs.h>

namespace {

namespace fs = std::filesystem;
using binary_run::last_line;
using binary_run::result;
using binary_run::scratch;

const std::string six_rows =
    "#n\ta\tb\tc\nr1\t1\t2\t3\nr2\t4\t4\t1\nr3\t5\t7\t0\nr4\t2\t2\t2\nr5\t9\t1\t0\nr6\t0\t0\t4\n";

// A table whose report is some megabytes long, so that writing it takes a
// while.
std::string wide_table(int rows, int cols) {
    return generated_table(rows, cols, "row",
                           [](int r, int c) { return std::to_string((r * 131 + c * 17) % 1000) + ".123"; });
}

// Starts tulvar in the scratch directory with standard output on fd `out`
// (closed here after the start), every signal at its default but those in
// `ignored`, and no core files.
pid_t start(const scratch& box, const std::vector<std::string>& args, int out, const std::vector<int>& ignored = {}) {
    launch_request request;
    request.argv = {TULVAR_BIN};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = box.work();
    request.out_fd = out;
    request.ignored = ignored;
    request.alarm_s = 300;
    const pid_t pid = launch(request);
    close(out);
    return pid;
}

// The unprivileged user that a test run as root runs the program as, so that
// the permissions of files count for it.
constexpr int nobody = 65534;
bool as_root() { return geteuid() == 0; }

// The program as the unprivileged user: as itself when the test is not root.
binary_run::limits unprivileged() {
    binary_run::limits lim;
    if (as_root()) lim.user = nobody;
    return lim;
}

// Gives a file to the user of unprivileged().
void give_to_the_run(const fs::path& p) {
    if (as_root()) {
        ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0) << p;
    }
}

// Makes a directory in which the user of unprivileged() may not create a
// file; unlock() undoes it, so that the scratch directory can be removed.
void lock(const fs::path& dir) {
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), as_root() ? 0755 : 0555), 0);
}
void unlock(const fs::path& dir) { chmod(dir.c_str(), 0755); }

// Everything below the working directory: each path with its kind, mode,
// owner and content.
std::map<std::string, std::string> snapshot(const scratch& box) {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(box.work())) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid) + " " + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode)) what += " " + binary_run::slurp(e.path());
        all[fs::relative(e.path(), box.work()).string()] = what;
    }
    return all;
}

std::string shown(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

// Nothing below the working directory changed since `before` but the files
// named.
void expect_unchanged_but(const scratch& box, std::map<std::string, std::string> before,
                          const std::vector<std::string>& changed) {
    auto after = snapshot(box);
    for (const std::string& c : changed) {
        after.erase(c);
        before.erase(c);
    }
    EXPECT_EQ(after, before);
}

// A run that fails after the check (a wrong distance type) must find
// everything below the working directory as it was: the check left nothing of
// its own there, not even a file it could create but not remove.
void check_leaves_everything_as_it_was(const scratch& box, const std::vector<std::string>& args,
                                       const binary_run::limits& lim = {}) {
    const auto before = snapshot(box);
    std::vector<std::string> failing = args;
    failing.insert(failing.end(), {"-d", "5"});
    const result failed = box.run(failing, lim);
    EXPECT_EQ(failed.exit_code, 1) << shown(failing);
    EXPECT_EQ(last_line(failed.out), "wrong distance type.");
    EXPECT_EQ(snapshot(box), before);
}

// A report that cannot be made ends the run before any of the work, with the
// message that the writer would have ended it with as the whole log, and
// leaves every file as it was.
TEST(ReportFile, ReportThatCannotBeMadeEndsTheRunBeforeTheWork) {
    struct refused_case {
        const char* name;
        std::function<void(const scratch&)> prepare;
        std::string output;  // the -o value
    };
    const std::vector<refused_case> cases = {
        {"missing directory", [](const scratch&) {}, "nodir/rep"},
        {"directory without write permission, no earlier report",
         [](const scratch& box) { lock(box.work() / "locked"); }, "locked/rep"},
        {"earlier report without write permission",
         [](const scratch& box) {
             box.write("rep.txt", "the earlier report\n");
             give_to_the_run(box.work() / "rep.txt");
             chmod((box.work() / "rep.txt").c_str(), 0444);
         },
         "rep"},
        {"a directory in the report's place", [](const scratch& box) { fs::create_directory(box.work() / "rep.txt"); },
         "rep"},
        {"a pipe in the report's place",
         [](const scratch& box) { ASSERT_EQ(mkfifo((box.work() / "rep.txt").c_str(), 0666), 0); }, "rep"},
        // The report would be a new file "p.txt" beside the pipe.
        {"-o naming a pipe", [](const scratch& box) { ASSERT_EQ(mkfifo((box.work() / "p").c_str(), 0666), 0); }, "p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch box;
        box.write("t.tsv", six_rows);
        c.prepare(box);
        const auto before = snapshot(box);
        const result res = box.run({"-i", "t.tsv", "-k", "2", "-o", c.output}, unprivileged());
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.out, "cannot open file (" + c.output + ".txt)\n");
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(snapshot(box), before);
        unlock(box.work() / "locked");
    }
}

// Which file a report is, with its permission bits and owner.
struct stat_of_a_report {
    ino_t ino;
    mode_t mode;
    uid_t uid;
    gid_t gid;
};
stat_of_a_report stat_report(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_mode & 07777, st.st_uid, st.st_gid};
}

// Each way in which a report replaces an earlier one or is written in its
// place still gives the complete report as that case has it; the check made
// before the work refuses none of them and changes nothing, as a run that
// fails after the check (a wrong distance type) shows.
TEST(ReportFile, EveryReplaceAndInPlaceCaseAfterTheCheck) {
    scratch plain;
    plain.write("t.tsv", six_rows);
    ASSERT_EQ(plain.run({"-i", "t.tsv", "-k", "2", "-o", "rep"}).exit_code, 0);
    const std::string reference = binary_run::slurp(plain.work() / "rep.txt");
    ASSERT_EQ(count_prefix(reference, "//Cluster_"), 2);

    const mode_t mask = umask(0);
    umask(mask);
    const uid_t me = geteuid();
    const gid_t my_group = getegid();
    struct report_case {
        const char* name;
        bool needs_root;
        std::function<void(const scratch&)> prepare;
        std::string output;  // the -o value; empty: no -o
        binary_run::limits lim;
        bool in_place;  // else a new file in the report's place
        mode_t mode;    // the report's mode after the run
        uid_t uid;      // and its owner
        gid_t gid;
    };
    const binary_run::limits as_is;
    binary_run::limits without_fowner;
    without_fowner.without_fowner = true;
    const uid_t run_user = as_root() ? nobody : me;
    const gid_t run_group = as_root() ? nobody : my_group;
    // A file that root gives to others, so that keeping its owner shows.
    const uid_t other = as_root() ? nobody : me;
    const gid_t other_group = as_root() ? 65533 : my_group;
    const std::vector<report_case> cases = {
        {"new report", false, [](const scratch&) {}, "rep", as_is, false, 0666 & ~mask, me, my_group},
        {"earlier report replaced, its permission bits and owner kept", false,
         [&](const scratch& box) {
             box.write("rep.txt", "the earlier report\n");
             chmod((box.work() / "rep.txt").c_str(), 0640);
             if (as_root()) {
                 ASSERT_EQ(chown((box.work() / "rep.txt").c_str(), other, other_group), 0);
             }
         },
         "rep", as_is, false, 0640, other, other_group},
        {"set-user-ID, set-group-ID and sticky bits not kept", false,
         [](const scratch& box) {
             box.write("rep.txt", "the earlier report\n");
             ASSERT_EQ(chmod((box.work() / "rep.txt").c_str(), 07750), 0);
             ASSERT_EQ(stat_report(box.work() / "rep.txt").mode, 07750u);
         },
         "rep", as_is, false, 0750, me, my_group},
        {"without -o, an earlier .txt replaced", false,
         [](const scratch& box) { box.write(".txt", "the earlier report\n"); }, "", as_is, false, 0666 & ~mask, me,
         my_group},
        {"in place in a directory where no file may be created", false,
         [](const scratch& box) {
             fs::create_directory(box.work() / "locked");
             write_file(box.work() / "locked" / "rep.txt", "the earlier report\n");
             chmod((box.work() / "locked" / "rep.txt").c_str(), 0640);
             give_to_the_run(box.work() / "locked" / "rep.txt");
             lock(box.work() / "locked");
         },
         "locked/rep", unprivileged(), true, 0640, run_user, run_group},
        {"in place: another user's report in a sticky directory", true,
         [](const scratch& box) {
             fs::create_directory(box.work() / "shared");
             ASSERT_EQ(chmod((box.work() / "shared").c_str(), 01777), 0);
             write_file(box.work() / "shared" / "rep.txt", "the earlier report\n");
             ASSERT_EQ(chmod((box.work() / "shared" / "rep.txt").c_str(), 0666), 0);
         },
         "shared/rep", unprivileged(), true, 0666, 0, 0},
        {"in place: root that may not override, in another user's sticky directory", true,
         [](const scratch& box) {
             const fs::path shared = box.work() / "shared";
             fs::create_directory(shared);
             ASSERT_EQ(chown(shared.c_str(), 65533, 65533), 0);
             ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
             write_file(shared / "rep.txt", "the earlier report\n");
             ASSERT_EQ(chown((shared / "rep.txt").c_str(), 65533, 65533), 0);
             ASSERT_EQ(chmod((shared / "rep.txt").c_str(), 0666), 0);
         },
         "shared/rep", without_fowner, true, 0666, 65533, 65533},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Other owners are given only by root.
        if (c.needs_root && !as_root()) continue;
        scratch box;
        box.write("t.tsv", six_rows);
        c.prepare(box);
        std::vector<std::string> args = {"-i", "t.tsv", "-k", "2"};
        if (!c.output.empty()) args.insert(args.end(), {"-o", c.output});
        const fs::path report = box.work() / (c.output + ".txt");
        const bool earlier = fs::exists(report);

        // Past the check, a failed run leaves the earlier report as it was.
        check_leaves_everything_as_it_was(box, args, c.lim);
        const auto before = snapshot(box);

        const stat_of_a_report old = earlier ? stat_report(report) : stat_of_a_report{};
        const result res = box.run(args, c.lim);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(binary_run::slurp(report), reference);
        const stat_of_a_report now = stat_report(report);
        if (earlier) {
            EXPECT_EQ(now.ino == old.ino, c.in_place);
        }
        EXPECT_EQ(now.mode, c.mode);
        EXPECT_EQ(now.uid, c.uid);
        EXPECT_EQ(now.gid, c.gid);
        // No other file left, and no other file changed.
        expect_unchanged_but(box, before, {fs::relative(report, box.work()).string()});
        unlock(box.work() / "locked");
    }
}

// An earlier report written in place is not protected against a failed
// write: it is left cut short, the beginning of the new report (a file-size
// limit stands in for the full disk).
TEST(ReportFile, InPlaceReportCutShortByAFailedWrite) {
    // Few rows and many columns: a short log and a long report.
    const std::string table = wide_table(4, 2000);
    const std::vector<std::string> args = {"-i", "t.tsv", "-k", "2", "-m", "1", "-o", "locked/rep"};
    const rlim_t limit = 16 << 10;
    scratch plain;
    plain.write("t.tsv", table);
    fs::create_directory(plain.work() / "locked");
    ASSERT_EQ(plain.run(args).exit_code, 0);
    const std::string reference = binary_run::slurp(plain.work() / "locked" / "rep.txt");
    ASSERT_GT(reference.size(), limit);

    scratch box;
    box.write("t.tsv", table);
    const fs::path locked = box.work() / "locked";
    fs::create_directory(locked);
    write_file(locked / "rep.txt", "the earlier report\n");
    give_to_the_run(locked / "rep.txt");
    lock(locked);
    binary_run::limits lim = unprivileged();
    lim.file_size = limit;
    const result res = box.run(args, lim);
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(last_line(res.out), "cannot write file (locked/rep.txt)");
    EXPECT_EQ(binary_run::slurp(locked / "rep.txt"), reference.substr(0, limit));
    unlock(locked);
}

// The report of six_rows with -k 2, as a plain run writes it where it may
// replace files.
std::string six_rows_report() {
    scratch plain;
    plain.write("t.tsv", six_rows);
    EXPECT_EQ(plain.run({"-i", "t.tsv", "-k", "2", "-o", "rep"}).exit_code, 0);
    return binary_run::slurp(plain.work() / "rep.txt");
}

// Sets or clears the append-only flag of a directory (chattr +a, -a); the
// error when the filesystem or the privileges do not allow it, else 0.
int set_append_only(const fs::path& dir, bool on) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int err = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    if (err == 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
    close(fd);
    return err;
}

// An append-only directory, made so for the object's life, so that the
// scratch directory can be removed afterwards.
class append_only_dir {
public:
    explicit append_only_dir(fs::path dir) : dir_(std::move(dir)) { error_ = set_append_only(dir_, true); }
    ~append_only_dir() {
        if (error_ == 0) set_append_only(dir_, false);
    }
    append_only_dir(const append_only_dir&) = delete;
    append_only_dir& operator=(const append_only_dir&) = delete;
    int error() const { return error_; }

private:
    fs::path dir_;
    int error_;
};

// In an append-only directory a file can be created but neither removed nor
// renamed: the report is written under its own name, a new one created there
// and an earlier one written in place, and no other file is ever made there.
// Closed to the run, the directory refuses the report before the work.
TEST(ReportFile, AppendOnlyDirectoryGetsTheReportUnderItsOwnName) {
    if (!as_root()) GTEST_SKIP() << "only root may make a directory append-only";
    const std::string reference = six_rows_report();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier report written in place" : "new report");
        scratch box;
        box.write("t.tsv", six_rows);
        const fs::path dir = box.work() / "ao";
        fs::create_directory(dir);
        if (earlier) write_file(dir / "rep.txt", "the earlier report\n");
        const append_only_dir flag(dir);
        if (flag.error() != 0)
            GTEST_SKIP() << "this filesystem has no append-only directories: " << std::strerror(flag.error());
        const std::vector<std::string> args = {"-i", "t.tsv", "-k", "2", "-o", "ao/rep"};
        check_leaves_everything_as_it_was(box, args);

        const auto before = snapshot(box);
        const ino_t old_ino = earlier ? stat_report(dir / "rep.txt").ino : 0;
        const result res = box.run(args);
        EXPECT_EQ(res.exit_code, 0) << res.out;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(binary_run::slurp(dir / "rep.txt"), reference);
        if (earlier) {
            EXPECT_EQ(stat_report(dir / "rep.txt").ino, old_ino);
        }
        expect_unchanged_but(box, before, {"ao/rep.txt"});
    }

    scratch box;
    box.write("t.tsv", six_rows);
    const fs::path dir = box.work() / "ao";
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const append_only_dir flag(dir);
    ASSERT_EQ(flag.error(), 0);
    const auto before = snapshot(box);
    const result res = box.run({"-i", "t.tsv", "-k", "2", "-o", "ao/rep"}, unprivileged());
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_EQ(res.out, "cannot open file (ao/rep.txt)\n");
    EXPECT_EQ(snapshot(box), before);
}

// The test's own thread in a mount namespace of its own, every mount private
// to it, for the object's life: what it mounts (and the programs it starts
// see) vanishes with it and never shows elsewhere on the machine.
class private_mounts {
public:
    private_mounts() {
        original_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            error_ = errno;
    }
    ~private_mounts() {
        for (auto m = mounted_.rbegin(); m != mounted_.rend(); ++m) umount2(m->c_str(), MNT_DETACH);
        if (original_ >= 0) {
            if (error_ == 0 && setns(original_, CLONE_NEWNS) != 0) {
                // The mounts are gone all the same; the copy of the others
                // stays this thread's.
            }
            close(original_);
        }
    }
    private_mounts(const private_mounts&) = delete;
    private_mounts& operator=(const private_mounts&) = delete;
    // 0, or why mounts cannot be made here.
    int error() const { return error_; }
    // Mounts as mount(2) does; the error, or 0.
    int mount_on(const fs::path& target, const char* source, const char* type, unsigned long flags,
                 const char* options) {
        if (mount(source, target.c_str(), type, flags, options) != 0) return errno;
        mounted_.push_back(target);
        return 0;
    }

private:
    int original_ = -1;
    int error_ = 0;
    std::vector<fs::path> mounted_;
};

#define SKIP_WITHOUT_MOUNTS(mounts) \
    if ((mounts).error() != 0)      \
    GTEST_SKIP() << "no mount namespace of its own for the test: " << std::strerror((mounts).error())

// A report that another file is mounted on (mount --bind) cannot be renamed
// over: it is written in place, into the mounted file, and the file under the
// mount is left as it was.
TEST(ReportFile, ReportThatIsAMountPointIsWrittenInPlace) {
    if (!as_root()) GTEST_SKIP() << "only root may mount";
    const std::string reference = six_rows_report();
    scratch box;
    box.write("t.tsv", six_rows);
    box.write("rep.txt", "the file under the mount\n");
    fs::create_directory(box.work() / "elsewhere");
    box.write("elsewhere/mounted.txt", "the earlier report\n");
    private_mounts mounts;
    SKIP_WITHOUT_MOUNTS(mounts);
    const int err = mounts.mount_on(box.work() / "rep.txt", (box.work() / "elsewhere/mounted.txt").c_str(), nullptr,
                                    MS_BIND, nullptr);
    if (err != 0) GTEST_SKIP() << "a file cannot be bind-mounted here: " << std::strerror(err);
    ASSERT_EQ(binary_run::slurp(box.work() / "rep.txt"), "the earlier report\n");

    const std::vector<std::string> args = {"-i", "t.tsv", "-k", "2", "-o", "rep"};
    check_leaves_everything_as_it_was(box, args);
    const auto before = snapshot(box);
    const result res = box.run(args);
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(binary_run::slurp(box.work() / "elsewhere/mounted.txt"), reference);
    expect_unchanged_but(box, before, {"rep.txt", "elsewhere/mounted.txt"});
    umount2((box.work() / "rep.txt").c_str(), MNT_DETACH);
    EXPECT_EQ(binary_run::slurp(box.work() / "rep.txt"), "the file under the mount\n");
}

// A filesystem whose inode table is full takes no new file, but an earlier
// report can still be written in place; a new report cannot be made there and
// is refused before the work.
TEST(ReportFile, FullInodeTableWritesAnEarlierReportInPlace) {
    if (!as_root()) GTEST_SKIP() << "only root may mount";
    const std::string reference = six_rows_report();
    scratch box;
    box.write("t.tsv", six_rows);
    const fs::path full = box.work() / "full";
    fs::create_directory(full);
    private_mounts mounts;
    SKIP_WITHOUT_MOUNTS(mounts);
    const int err = mounts.mount_on(full, "tulvar-test", "tmpfs", 0, "nr_inodes=16,size=1m");
    if (err != 0) GTEST_SKIP() << "no tmpfs of a few inodes: " << std::strerror(err);
    write_file(full / "rep.txt", "the earlier report\n");
    for (int i = 0;; ++i) {
        const fs::path filler = full / ("f" + std::to_string(i));
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        ASSERT_EQ(errno, ENOSPC) << filler;
        break;
    }

    const std::vector<std::string> args = {"-i", "t.tsv", "-k", "2", "-o", "full/rep"};
    check_leaves_everything_as_it_was(box, args);
    const auto before = snapshot(box);
    const ino_t old_ino = stat_report(full / "rep.txt").ino;
    const result res = box.run(args);
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(binary_run::slurp(full / "rep.txt"), reference);
    EXPECT_EQ(stat_report(full / "rep.txt").ino, old_ino);
    expect_unchanged_but(box, before, {"full/rep.txt"});

    const auto written = snapshot(box);
    const result refused = box.run({"-i", "t.tsv", "-k", "2", "-o", "full/new"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "cannot open file (full/new.txt)\n");
    EXPECT_EQ(snapshot(box), written);
}

// The signals that end a process by default (SIGXFSZ aside: the program
// ignores it, so that a write past a file-size limit fails with its message).
// Each ends the run as it would have without a report in progress, and the
// temporary file goes with it.
std::vector<int> ending_signals() {
    return {SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,   SIGSTKFLT,
            SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
}

// Runs tulvar on a table with a long report, stops it as soon as a file other
// than the report appears in its directory, sends `sig` while that file is
// there and lets it go on. A file already gone when the run stops (the one
// made and removed at the start, to see that the report can be made) is let
// pass; caught while it is there, it must go as the report's temporary file
// goes. Returns the status, or nothing when the run was never caught with its
// temporary file.
std::optional<int> signal_during_the_write(const scratch& box, int sig, const std::vector<int>& ignored) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        box.write("rep.txt", "the earlier report\n");
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, box.work().c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            return std::nullopt;
        const pid_t pid =
            start(box, {"-i", "t.tsv", "-k", "2", "-m", "1", "-o", "rep"}, open("/dev/null", O_WRONLY), ignored);
        int status = 0;
        bool ended = false;
        while (!ended) {
            std::string created;
            bool renamed = false;  // the report is in its place: too late
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 240000) != 1) break;
            alignas(inotify_event) char buf[4096];
            const ssize_t got = read(watch, buf, sizeof buf);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                const std::string name = e->len > 0 ? e->name : "";
                if ((e->mask & IN_CREATE) && !name.empty() && name != "rep.txt") created = name;
                if ((e->mask & IN_MOVED_TO) && name == "rep.txt") renamed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            if (renamed) break;
            if (created.empty()) continue;
            kill(pid, SIGSTOP);
            waitpid(pid, &status, WUNTRACED);
            if (!WIFSTOPPED(status)) {
                ended = true;  // the run was over before the stop
            } else if (fs::exists(box.work() / created)) {
                close(watch);
                kill(pid, sig);
                kill(pid, SIGCONT);
                waitpid(pid, &status, 0);
                return status;
            } else {
                kill(pid, SIGCONT);
            }
        }
        close(watch);
        if (!ended) waitpid(pid, &status, 0);
    }
    return std::nullopt;
}

// What one signalled run ended with and left in its directory.
struct signalled_run {
    std::optional<int> status;
    std::set<std::string> entries;
    std::string report;
};

// signal_during_the_write in a scratch directory of its own, so that what one
// run leaves behind cannot fail another.
signalled_run signal_in_a_fresh_box(const std::string& table, int sig, const std::vector<int>& ignored) {
    scratch box;
    box.write("t.tsv", table);
    signalled_run run;
    run.status = signal_during_the_write(box, sig, ignored);
    run.entries = box.entries();
    run.report = binary_run::slurp(box.work() / "rep.txt");
    return run;
}

// ThreadSanitizer takes SIGTRAP, SIGABRT and SIGSYS for synchronous signals and
// calls the program's handler for them at once, on whichever thread the kernel
// picked, even one whose sanitizer state is already torn down on its way out
// (a report worker that has just finished). The handler's first instrumented
// step then writes to that thread's shadow stack, already unmapped, with every
// signal blocked, and the kernel ends the run by SIGSEGV with no report before
// the handler could remove the temporary file. A fault of the sanitizer's, seen
// in a few runs out of a hundred under load: such a run is made again. A fault
// of the program's own comes back on every run, and counts at once in the
// other builds.
bool sanitizers_own_fault(int sig, const signalled_run& run) {
#if defined(__SANITIZE_THREAD__)
    const bool taken_as_synchronous = sig == SIGTRAP || sig == SIGABRT || sig == SIGSYS;
    return taken_as_synchronous && run.status && WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGSEGV;
#else
    (void)sig;
    (void)run;
    return false;
#endif
}

// Each of `signals` sent during the report's write, the runs side by side.
std::vector<signalled_run> signal_each_during_the_write(const std::string& table, const std::vector<int>& signals,
                                                        bool ignored) {
    std::vector<signalled_run> runs(signals.size());
    for_each_in_parallel(signals.size(), [&](size_t i) {
        const int sig = signals[i];
        for (int run = 0; run < 4; ++run) {
            runs[i] = signal_in_a_fresh_box(table, sig, ignored ? std::vector<int>{sig} : std::vector<int>{});
            if (!sanitizers_own_fault(sig, runs[i])) break;
        }
    });
    return runs;
}

// Few rows, so that the clustering before the report takes next to no time,
// and columns enough that the report still takes a while to write.
std::string table_with_a_long_report() { return wide_table(12, 40000); }

TEST(ReportFile, SignalDuringTheWriteLeavesNoTemporaryFile) {
    std::vector<int> signals;
    for (const int sig : ending_signals()) {
        // The emulator keeps real-time signals of its own and cannot pass
        // every one on to the program it runs.
        if (emulator_name() != nullptr && sig >= SIGRTMIN) continue;
        signals.push_back(sig);
    }
    const std::vector<signalled_run> runs = signal_each_during_the_write(table_with_a_long_report(), signals, false);
    for (size_t i = 0; i < signals.size(); ++i) {
        const int sig = signals[i];
        SCOPED_TRACE(std::to_string(sig) + " " + strsignal(sig));
        const std::optional<int> status = runs[i].status;
        ASSERT_TRUE(status.has_value()) << "the run was never stopped while writing its report";
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WIFSIGNALED(*status) ? WTERMSIG(*status) : 0, sig);
        EXPECT_EQ(runs[i].entries, (std::set<std::string>{"rep.txt", "t.tsv"}));
        EXPECT_EQ(runs[i].report, "the earlier report\n");
    }
}

// A signal the run inherited as ignored (as nohup leaves SIGHUP) stays
// ignored while the report is written: the run ends normally with its report.
TEST(ReportFile, SignalInheritedAsIgnoredStaysIgnored) {
    const std::vector<int> signals = {SIGHUP, SIGUSR1, SIGRTMIN};
    const std::vector<signalled_run> runs = signal_each_during_the_write(table_with_a_long_report(), signals, true);
    for (size_t i = 0; i < signals.size(); ++i) {
        SCOPED_TRACE(strsignal(signals[i]));
        const std::optional<int> status = runs[i].status;
        ASSERT_TRUE(status.has_value()) << "the run was never stopped while writing its report";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
        EXPECT_EQ(count_prefix(runs[i].report, "//Cluster_"), 2);
        EXPECT_EQ(runs[i].entries, (std::set<std::string>{"rep.txt", "t.tsv"}));
    }
}

// Standard output on a pipe whose reader has gone (tulvar ... | head -1): the
// log cannot be written, so the run ends with exit code 1, but by itself and
// with its report written.
TEST(ReportFile, ClosedPipeForTheLogStillGivesTheReport) {
    scratch box;
    box.write("t.tsv", six_rows);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const pid_t pid = start(box, {"-i", "t.tsv", "-k", "2", "-o", "rep"}, fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << strsignal(WTERMSIG(status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(count_prefix(binary_run::slurp(box.work() / "rep.txt"), "//Cluster_"), 2);
    EXPECT_EQ(box.entries(), (std::set<std::string>{"rep.txt", "t.tsv"}));
}

// What the program asks of the system for the report: the file it writes is
// created once, exclusively, and never opened again by name (a name can be
// swapped for a link to another file in between); it reaches the disk before
// it takes the report's name.
TEST(ReportFile, WrittenThroughOneExclusiveOpenAndSyncedBeforeTheRename) {
    const std::string strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace not installed";
    scratch box;
    box.write("t.tsv", six_rows);
    box.write("rep.txt", "the earlier report\n");
    const fs::path trace = box.work() / ".." / "trace";
    const result res =
        box.run_command({strace, "-f", "-qq", "-s", "4096", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace.string(),
                         "-e", "trace=%file,%desc", TULVAR_BIN, "-i", "t.tsv", "-k", "2", "-o", "rep"});
    ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_EQ(count_prefix(binary_run::slurp(box.work() / "rep.txt"), "//Cluster_"), 2);

    // Every call, in order, with the paths it names and its result.
    const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    struct syscall {
        std::string name, args;
        long ret;
        std::vector<std::string> paths;
    };
    std::vector<syscall> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        syscall c{m[1], m[2], std::stol(m[3]), {}};
        for (auto q = std::sregex_iterator(c.args.begin(), c.args.end(), quoted); q != std::sregex_iterator(); ++q)
            c.paths.push_back((*q)[1]);
        calls.push_back(c);
    }
    ASSERT_FALSE(calls.empty());

    // The file that takes the report's name.
    std::string temp;
    size_t rename_at = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const syscall& c = calls[i];
        if (c.name.rfind("rename", 0) == 0 && c.ret == 0 && c.paths.size() == 2 &&
            fs::path(c.paths[1]).filename() == "rep.txt") {
            temp = c.paths[0];
            rename_at = i;
        }
    }
    ASSERT_FALSE(temp.empty()) << "no rename to the report";
    const std::string temp_name = fs::path(temp).filename().string();

    // Opened once, exclusively, since the name was last removed (the check at
    // the start that the report can be made creates a file of that name and
    // removes it at once); the descriptor synced before the rename.
    size_t since = 0;
    for (size_t i = 0; i < rename_at; ++i) {
        const syscall& c = calls[i];
        if (c.name.rfind("unlink", 0) != 0 || c.ret != 0) continue;
        for (const auto& p : c.paths)
            if (fs::path(p).filename() == temp_name) since = i + 1;
    }
    int opens = 0;
    long fd = -1;
    size_t open_at = 0;
    for (size_t i = since; i < calls.size(); ++i) {
        const syscall& c = calls[i];
        if (c.name.rfind("open", 0) != 0 && c.name != "creat") continue;
        for (const auto& p : c.paths) {
            if (fs::path(p).filename() != temp_name) continue;
            ++opens;
            EXPECT_NE(c.args.find("O_EXCL"), std::string::npos) << c.args;
            fd = c.ret;
            open_at = i;
        }
    }
    EXPECT_EQ(opens, 1) << temp_name;
    bool synced = false;
    for (size_t i = open_at; i < rename_at; ++i)
        if ((calls[i].name == "fsync" || calls[i].name == "fdatasync") && calls[i].args == std::to_string(fd))
            synced = true;
    EXPECT_TRUE(synced) << "the report's file is not synced before the rename";
    // A short name of its own, whatever the report's name.
    EXPECT_LE(temp_name.size(), 32u);
    fs::remove(trace);
}

}  // namespace
