#pragma once
// Runs the built tulvar binary in a working directory of its own, with its
// standard output and error captured, optional resource limits and a time
// limit, for the end-to-end tests of hostile input and threads.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launch.h"
#include "temp_dir.h"

namespace binary_run {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) { return read_file(p); }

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
    int user = -1;             // as launch_request's
    bool without_fowner = false;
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
    scratch() { fs::create_directory(work()); }

    // Where the program runs; the captured streams are kept outside it.
    fs::path work() const { return dir_ / "work"; }
    void write(const std::string& name, const std::string& bytes) const { write_file(work() / name, bytes); }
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
        launch_request request;
        request.argv = std::move(text);
        request.dir = work();
        request.out = lim.stdout_to.empty() ? dir_ / "stdout" : fs::path(lim.stdout_to);
        request.err = dir_ / "stderr";
        request.file_size = lim.file_size;
        request.address_space = lim.address_space;
        request.alarm_s = lim.timeout_s;
        request.user = lim.user;
        request.without_fowner = lim.without_fowner;
        const exit_status status = wait_for(launch(request));
        result res;
        res.exit_code = status.exit_code;
        res.signal = status.signal;
        res.timed_out = status.signal == SIGALRM;
        if (lim.stdout_to.empty()) res.out = read_file(request.out);
        res.err = read_file(request.err);
        return res;
    }

private:
    temp_dir dir_{"tulvar_e2e"};
};

}  // namespace binary_run
