// Preloaded into a run by the tests (LD_PRELOAD), so that the process sees
// the number of processors that TULVAR_REPORTED_CORES gives (64 when unset)
// however many the machine has: online and configured counts, sysconf's, and
// an affinity mask of that many CPUs. The threads then really start; only the
// count is made up.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int reported_cores() {
    const char* text = std::getenv("TULVAR_REPORTED_CORES");
    const int n = text != nullptr ? std::atoi(text) : 64;
    return n >= 1 && n <= CPU_SETSIZE ? n : 64;
}

}  // namespace

extern "C" {

int get_nprocs() { return reported_cores(); }
int get_nprocs_conf() { return reported_cores(); }

// The C library's own entry for every other name: looking the next sysconf
// up with dlsym would run into a sanitizer's runtime, which asks sysconf
// before it can serve dlsym.
long __sysconf(int name);

long sysconf(int name) {
    if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return reported_cores();
    return __sysconf(name);
}

int sched_getaffinity(pid_t, size_t size, cpu_set_t* mask) {
    std::memset(mask, 0, size);
    const int n = reported_cores();
    for (int cpu = 0; cpu < n; ++cpu) CPU_SET_S(cpu, size, mask);
    return 0;
}

}  // extern "C"
