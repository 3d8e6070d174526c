// fatal() for the fuzz build only: the fuzzer runs many inputs in one process,
// so a fatal condition is handed back to the harness as an exception instead
// of ending the process. The product's fatal() is base/fatal.cpp.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fatal.h"
#include "fatal_throw.h"

namespace {
// Static initialisation runs on the main thread, the harness's thread.
const std::thread::id harness_thread = std::this_thread::get_id();
}  // namespace

void fatal(const std::string& line) {
    // An exception cannot leave a worker thread; the run checks everything that
    // can go wrong in a threaded phase before it starts its workers, so a fatal
    // call there is itself a finding.
    if (std::this_thread::get_id() != harness_thread) {
        std::fprintf(stderr, "fatal() called from a worker thread: %s\n", line.c_str());
        std::abort();
    }
    throw fuzz_fatal{line};
}
