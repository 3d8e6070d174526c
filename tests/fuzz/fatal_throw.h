#pragma once
#include <string>

// What fatal() throws in the fuzz build: the line the program would have
// printed before ending with exit code 1. It derives from nothing, so that no
// handler of the program's own (catching std::exception) can swallow it.
struct fuzz_fatal {
    std::string line;
};
