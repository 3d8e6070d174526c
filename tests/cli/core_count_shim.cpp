// Preloaded into a run by the tests (LD_PRELOAD), so that the process sees
// the number of processors that TULVAR_REPORTED_CORES gives (64 when unset)
// however many the machine has: online and configured counts, sysconf's, and
// an affinity mask of that many CPUs. The threads then really start; only the
// count is made up.
#include <dlfcn.h>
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

long sysconf(int name) {
    if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return reported_cores();
    using sysconf_fn = long (*)(int);
    static const sysconf_fn next = reinterpret_cast<sysconf_fn>(dlsym(RTLD_NEXT, "sysconf"));
    return next != nullptr ? next(name) : -1;
}

int sched_getaffinity(pid_t, size_t size, cpu_set_t* mask) {
    std::memset(mask, 0, size);
    const int n = reported_cores();
    for (int cpu = 0; cpu < n; ++cpu) CPU_SET_S(cpu, size, mask);
    return 0;
}

}  // extern "C"
