#pragma once
// Runs of the built program that see another processor count, through the
// preloaded core_count_shim, optionally under an address-space limit and with
// the table piped in.
#include <cstdlib>
#include <string>
#include <vector>

#include "binary_run.h"

namespace reported_cores {

struct job {
    std::vector<std::string> args;  // the program's options
    std::string piped;              // a file of the working directory fed through a pipe, or empty
};

inline std::string quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The program run as seeing cores processors, under an address space of
// limit bytes when limit is not 0.
inline binary_run::result run(const binary_run::scratch& box, int cores, const job& j, unsigned long long limit = 0) {
    std::string line = j.piped.empty() ? "exec " : "cat " + quoted(j.piped) + " | ";
    line += "/usr/bin/env LD_PRELOAD=" + quoted(TULVAR_CORE_SHIM) + " TULVAR_REPORTED_CORES=" + std::to_string(cores);
#if defined(__SANITIZE_ADDRESS__)
    // The shim comes before the sanitizer's runtime in the list of libraries.
    const char* options = std::getenv("ASAN_OPTIONS");
    line += " ASAN_OPTIONS=" + quoted(std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0");
#endif
    if (limit != 0) line += " /usr/bin/prlimit --as=" + std::to_string(limit);
    line += " " + quoted(TULVAR_BIN);
    for (const std::string& a : j.args) line += " " + quoted(a);
    return box.run_command({"/bin/sh", "-c", line});
}

}  // namespace reported_cores
