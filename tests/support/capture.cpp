/*
 * run_in_child forks and gathers through a pipe everything the child writes on descriptor 1. The
 * other helpers turn captured text into lines, count lines by prefix, or build the progress lines
 * a test expects.
 */
#include "capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

child_result run_in_child(const std::function<void()>& fn) {
    // Flushing before the fork keeps pending parent output from being copied into the child and
    // written twice.
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    // A pipe failure returns -2, apart from the -1 of a child killed by a signal.
    if (pipe(fds) != 0) return {-2, ""};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        fn();
        std::cout.flush();
        std::fflush(stdout);
        // _Exit skips the atexit handlers and static destructors the child inherited from the test
        // process.
        std::_Exit(0);
    }
    // The parent closes its write end; otherwise read would never see end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, out};
}

std::string logged(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

int count_prefix(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : split_lines(text))
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::vector<std::string> progress_lines(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) lines.push_back(std::to_string(n) + "/" + std::to_string(i));
    return lines;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char ch : text) {
        if (ch == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}
