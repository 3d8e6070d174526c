/*
 * Starts a test program with fork and execve, and reaps it. launch prepares every string and
 * pointer array before forking. The child then redirects output, changes directory, applies
 * limits, can drop CAP_FOWNER and switch user, resets signals and the mask, and execs. wait_for
 * turns the wait status into an exit code or a signal.
 */
#include "launch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <linux/capability.h>

extern char** environ;

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& text) {
    std::vector<char*> out;
    for (std::string& t : text) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The test's environment with the request's entries in place of any of the same
// name.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // name_n includes the '=': for "HOME=/root" it is 5, so an added "HOME=/tmp" replaces it
        // while "HOMEDIR=x" does not. An entry with no '=' is matched on its whole length.
        const size_t name_n = eq == nullptr ? std::strlen(*e) : static_cast<size_t>(eq - *e) + 1;
        bool replaced = false;
        for (const std::string& a : added) replaced = replaced || a.compare(0, name_n, *e, name_n) == 0;
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

bool cap(int resource, rlim_t bytes) {
    const rlimit limit = {bytes, bytes};
    // A size of 0 keeps the inherited limit. Otherwise the soft and hard limits are both set to
    // bytes, so the program cannot raise them again.
    return bytes == 0 || setrlimit(resource, &limit) == 0;
}

}  // namespace

pid_t launch(const launch_request& request) {
    // Everything the child needs is made before the fork: between the fork and
    // the exec of a threaded test only async-signal-safe calls are allowed.
    std::vector<std::string> argv_text = request.argv, env_text = environment_with(request.env);
    const std::vector<char*> argv = pointers_to(argv_text), envp = pointers_to(env_text);
    const std::string dir = request.dir.string(), out = request.out.string(), err = request.err.string();
    const pid_t pid = fork();
    // The parent returns here, with -1 when fork failed.
    if (pid != 0) return pid;

    // When out_fd is given, out is never opened.
    const int o = request.out_fd >= 0 ? request.out_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    if (!cap(RLIMIT_FSIZE, request.file_size) || !cap(RLIMIT_AS, request.address_space)) _exit(126);
    // Out of the bounding set, the capability is not given back by the exec.
    if (request.without_fowner && prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0) _exit(126);
    if (request.user >= 0) {
        // Groups and gid are set before the uid, because after setuid to a non-root user,
        // setgroups and setgid would be refused.
        const gid_t group = static_cast<gid_t>(request.user);
        if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(static_cast<uid_t>(request.user)) != 0)
            _exit(126);
    }
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Dispositions are reset first, then the requested signals are ignored; ignored dispositions
    // and the empty mask both survive the exec.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    for (const int sig : request.ignored) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (request.alarm_s != 0) alarm(request.alarm_s);  // survives the exec
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

exit_status wait_for(pid_t pid) {
    exit_status res;
    int status = 0;
    // An invalid pid or a failed wait returns exit code -1 and signal 0.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return res;
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
    return res;
}
