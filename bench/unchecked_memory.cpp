// In place of the program's memory check: prints what the check would ask for,
// as the totals of the process it compares with each limit, and refuses
// nothing. Beside it, the address space the process maps at the check and the
// most it has mapped so far (the reading's peak), and at the end of the run
// the most it mapped in all. With TULVAR_AS_AT_CHECK=BYTES the address space
// is limited to BYTES from the check on, so that a benchmark can find the
// least that the rest of the run needs, whatever the reading took before.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "memory_check.h"
#include "memory_limits.h"

namespace {

// The VmPeak line of /proc/self/status, in bytes.
long long peak_address_space() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return 0;
}

struct peak_at_exit {
    ~peak_at_exit() { std::fprintf(stderr, "memory peak: address space %lld bytes\n", peak_address_space()); }
} peak_report;

}  // namespace

void check_memory(const planned_memory& need, int r) {
    const memory_use use = current_memory_use();
    std::fprintf(stderr, "memory plan: %d rows, address space %.0Lf bytes, resident %.0Lf bytes\n", r,
                 use.mapped + need.mapped, use.resident + need.resident);
    std::fprintf(stderr, "memory at the check: address space %.0Lf bytes, peak %lld bytes\n", use.mapped,
                 peak_address_space());
    if (const char* limit = std::getenv("TULVAR_AS_AT_CHECK")) {
        const rlim_t bytes = std::strtoull(limit, nullptr, 10);
        const rlimit lim = {bytes, bytes};
        if (setrlimit(RLIMIT_AS, &lim) != 0) std::perror("setrlimit");
    }
}
