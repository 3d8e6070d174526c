#pragma once
// Shared by the fuzz targets: a scratch directory of their own, writing an
// input to a file, and the lines that a fatal end of a run may carry.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fuzz {

// A fresh directory under $TMPDIR (or /tmp), made once per process and
// removed when the fuzzer exits normally.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tulvar_fuzz.XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string keep = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return tmpl;
    }();
    return dir;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

// The names in a directory, "." and ".." left out.
inline std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

inline bool is_number(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The lines the table checks end a run with for the table at `path`.
inline bool table_message(const std::string& line, const std::string& path) {
    if (line == "no header line in (" + path + ")" || line == "no rows in (" + path + ")") return true;
    const std::string head = "too few values on line ", tail = " of (" + path + ")";
    return line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
           is_number(line.substr(head.size(), line.size() - head.size() - tail.size()));
}

// Every line a whole run on a table at `path` may end with, besides a normal
// end. Anything else (an internal check, an unexpected error) is a finding.
inline bool run_message(const std::string& line, const std::string& path) {
    static const std::set<std::string> fixed = {
        "cluster number must be at least 1.",
        "sampling number must be at least 1.",
        "wrong ini method.",
        "wrong distance type.",
        "principal component analysis failed.",
        "error in add centers.",
        "x_n < 1",
        "No valid number in vec_max()!",
    };
    return fixed.count(line) > 0 || table_message(line, path);
}

[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz
