#pragma once
// What the line-by-line and the threaded reading of the table share.
#include <cstdio>
#include <string>

// An open input file, closed when it goes.
class input_file {
public:
    explicit input_file(const std::string& path) : fp_(std::fopen(path.c_str(), "r")) {}
    ~input_file() {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    std::FILE* get() const { return fp_; }

private:
    std::FILE* fp_;
};
