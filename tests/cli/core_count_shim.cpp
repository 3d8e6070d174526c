// Preloaded into a run by the tests (LD_PRELOAD), so that the process sees
// the number of processors that TULVAR_REPORTED_CORES gives (64 when unset)
// however many the machine has: online and configured counts, sysconf's, and
// an affinity mask of that many CPUs. The threads then really start; only the
// count is made up. With TULVAR_REPORTED_MEMORY, sysconf also tells that many
// bytes of physical memory; with TULVAR_PEAK_FILE, a process that exits
// normally writes there its peak address space and resident set (the VmPeak
// and VmHWM lines of /proc/self/status).
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The C library's own entry for every other name: looking the next sysconf
// up with dlsym would run into a sanitizer's runtime, which asks sysconf
// before it can serve dlsym.
extern "C" long __sysconf(int name);

namespace {

int reported_cores() {
    const char* text = std::getenv("TULVAR_REPORTED_CORES");
    const int n = text != nullptr ? std::atoi(text) : 64;
    return n >= 1 && n <= CPU_SETSIZE ? n : 64;
}

// The reported physical memory in pages, or 0 for the machine's own.
long reported_pages() {
    const char* text = std::getenv("TULVAR_REPORTED_MEMORY");
    if (text == nullptr) return 0;
    const long page = __sysconf(_SC_PAGE_SIZE);
    return page > 0 ? std::atol(text) / page : 0;
}

__attribute__((destructor)) void write_peaks() {
    const char* path = std::getenv("TULVAR_PEAK_FILE");
    if (path == nullptr) return;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return;
    std::FILE* out = std::fopen(path, "w");
    char line[256];
    while (out != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmPeak:", 7) == 0 || std::strncmp(line, "VmHWM:", 6) == 0) std::fputs(line, out);
    if (out != nullptr) std::fclose(out);
    std::fclose(status);
}

}  // namespace

extern "C" {

int get_nprocs() { return reported_cores(); }
int get_nprocs_conf() { return reported_cores(); }

long sysconf(int name) {
    if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return reported_cores();
    if (name == _SC_PHYS_PAGES && reported_pages() > 0) return reported_pages();
    return __sysconf(name);
}

int sched_getaffinity(pid_t, size_t size, cpu_set_t* mask) {
    std::memset(mask, 0, size);
    const int n = reported_cores();
    for (int cpu = 0; cpu < n; ++cpu) CPU_SET_S(cpu, size, mask);
    return 0;
}

}  // extern "C"
