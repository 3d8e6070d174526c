// In place of the program's memory check: prints what the check would ask for,
// as the totals of the process it compares with each limit, and refuses
// nothing. At the end of the run it prints the most address space the
// process mapped, which the check's answer must cover.
#include <cstdio>
#include <fstream>
#include <string>

#include "memory_check.h"
#include "memory_limits.h"

void check_memory(const planned_memory& need, int r) {
    const memory_use use = current_memory_use();
    std::fprintf(stderr, "memory plan: %d rows, address space %.0Lf bytes, resident %.0Lf bytes\n", r,
                 use.mapped + need.mapped, use.resident + need.resident);
}

namespace {

// The VmPeak line of /proc/self/status, once the run is over.
struct peak_at_exit {
    ~peak_at_exit() {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmPeak:", 0) == 0)
                std::fprintf(stderr, "memory peak: address space %lld bytes\n", std::stoll(line.substr(7)) * 1024);
    }
} peak_report;

}  // namespace
