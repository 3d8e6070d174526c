#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace {
std::mutex fatal_lock;
}

void fatal(const std::string& line) {
    // Never released: a second fatal caller waits here until the process ends.
    fatal_lock.lock();
    std::cout << line << std::endl;
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(1);
}
