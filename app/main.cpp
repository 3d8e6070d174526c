#include <csignal>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "fatal.h"
#include "run_main.h"

int main(int argc, char** argv) {
    // Under a file-size limit a write past it would kill the process and leave
    // the report's temporary file behind; ignored, the write fails and the run
    // ends with its message, the temporary file removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nothing may escape as an uncaught exception: every failure ends with one
    // line on standard output and exit code 1.
    try {
        return run_main(argc, argv);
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
