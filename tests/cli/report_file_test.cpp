// The report file end to end: how the finished report reaches its place, and
// what an interrupted run or a log nobody reads leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

namespace {

namespace fs = std::filesystem;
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
// there and lets it go on. Returns the status, or nothing when the run was
// never caught with its temporary file.
std::optional<int> signal_during_the_write(const scratch& box, int sig, const std::vector<int>& ignored) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        box.write("rep.txt", "the earlier report\n");
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, box.work().c_str(), IN_CREATE) < 0) return std::nullopt;
        const pid_t pid =
            start(box, {"-i", "t.tsv", "-k", "2", "-m", "1", "-o", "rep"}, open("/dev/null", O_WRONLY), ignored);
        std::string created;
        while (created.empty()) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 240000) != 1) break;
            alignas(inotify_event) char buf[4096];
            const ssize_t got = read(watch, buf, sizeof buf);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && std::string(e->name) != "rep.txt") created = e->name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        kill(pid, SIGSTOP);
        int status = 0;
        waitpid(pid, &status, WUNTRACED);
        close(watch);
        if (!WIFSTOPPED(status)) continue;  // the report was finished before the stop
        if (created.empty() || !fs::exists(box.work() / created)) {
            kill(pid, SIGCONT);
            waitpid(pid, &status, 0);
            continue;
        }
        kill(pid, sig);
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
        return status;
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

    // Opened once, exclusively; the descriptor synced before the rename.
    int opens = 0;
    long fd = -1;
    size_t open_at = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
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
