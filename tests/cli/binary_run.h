#pragma once
// Runs the built tulvar binary in a working directory of its own, with its
// standard output and error captured, optional resource limits and a time
// limit, for the end-to-end tests of hostile input and threads.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace binary_run {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string last_line(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

struct limits {
    unsigned timeout_s = 120;  // the run is killed after this long
    rlim_t file_size = 0;      // RLIMIT_FSIZE in bytes when not 0
    rlim_t address_space = 0;  // RLIMIT_AS in bytes when not 0
    std::string stdout_to;     // standard output to this path instead of being captured
};

struct result {
    int exit_code = -1;    // exit status, -1 after a signal
    int signal = 0;        // the signal that ended the run, 0 if none
    bool timed_out = false;
    std::string out, err;
};

// A scratch directory, removed with everything in it when the object goes.
class scratch {
public:
    scratch() {
        std::string tmpl = (fs::temp_directory_path() / "tulvar_e2e.XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir_ = tmpl;
        fs::create_directory(dir_ / "work");
    }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    // Where the program runs; the captured streams are kept outside it.
    fs::path work() const { return dir_ / "work"; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(work() / name, std::ios::binary) << bytes;
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work())) names.insert(e.path().filename().string());
        return names;
    }

    result run(const std::vector<std::string>& args, const limits& lim = {}) const {
        std::vector<std::string> text = {TULVAR_BIN};
        text.insert(text.end(), args.begin(), args.end());
        return run_command(text, lim);
    }

    // Any command, argv[0] a full path, in the working directory.
    result run_command(std::vector<std::string> text, const limits& lim = {}) const {
        const fs::path out_path = dir_ / "stdout", err_path = dir_ / "stderr";
        std::vector<char*> argv;
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const fs::path& to = lim.stdout_to.empty() ? out_path : fs::path(lim.stdout_to);
            const int o = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || chdir(work().c_str()) != 0) _exit(126);
            dup2(o, 1);
            dup2(e, 2);
            if (lim.file_size != 0) {
                struct rlimit cap = {lim.file_size, lim.file_size};
                if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(126);
            }
            if (lim.address_space != 0) {
                struct rlimit cap = {lim.address_space, lim.address_space};
                if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(126);
            }
            alarm(lim.timeout_s);  // survives exec: SIGALRM ends a run that hangs
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        result res;
        if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            res.signal = WTERMSIG(status);
            res.timed_out = res.signal == SIGALRM;
        }
        res.out = slurp(out_path);
        res.err = slurp(err_path);
        return res;
    }

private:
    fs::path dir_;
};

}  // namespace binary_run
