#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "fatal.h"
#include "memory_limits.h"
#include "run_main.h"

int main(int argc, char** argv) {
    // Under a file-size limit a write past it would kill the process and leave
    // the report's temporary file behind; ignored, the write fails and the run
    // ends with its message, the temporary file removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // A log read through a pipe that closes early (tulvar ... | head) is a log
    // that cannot be written, like one on a full disk: the run goes on, the
    // report is written, and the exit code says the log is incomplete.
    std::signal(SIGPIPE, SIG_IGN);
    // Before the table's reading starts its threads: each thread's own
    // allocator arena would reserve address space that no memory check sees,
    // and arenas made while reading would grow again under the run's workers.
    share_one_allocator_arena();
    // Nothing may escape as an uncaught exception: every failure ends with one
    // line on standard output and exit code 1.
    try {
        const int code = run_main(argc, argv);
        // The log is part of the result (each row's cluster is only there): a
        // log that could not be written in full, on a full disk for instance,
        // makes no complete run, although the report may stand.
        std::cout.flush();
        return code == 0 && !std::cout ? 1 : code;
    } catch (const std::bad_alloc&) {
        fatal("not enough memory.");
    } catch (const std::length_error&) {
        fatal("not enough memory.");
    } catch (const std::exception& e) {
        fatal(std::string("unexpected error: ") + e.what());
    } catch (...) {
        fatal("unexpected error.");
    }
}
