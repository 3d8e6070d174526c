#include "temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

temp_dir::temp_dir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // A test cannot go on without its directory, and a constructor has no
    // assertion to fail.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = tmpl;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
