#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "thread_runner.h"

namespace {

// The CPUs a cgroup v2 "cpu.max" line ("QUOTA PERIOD", or "max PERIOD")
// allows, rounded up; 0 when it sets no quota.
int quota_cpus(const std::string& dir) {
    std::ifstream in(dir + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
    const long long q = std::atoll(quota.c_str());
    if (q <= 0) return 0;
    return static_cast<int>(std::min<long long>((q + period - 1) / period, 1 << 20));
}

// The smallest CPU quota of this process's cgroup and those above it, 0 for
// none. Read once: a run does not move between cgroups.
int cgroup_cpus() {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::string dir = "/sys/fs/cgroup" + line.substr(3);
        int least = 0;
        for (;;) {
            const int cpus = quota_cpus(dir);
            if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
            const size_t slash = dir.rfind('/');
            if (dir == "/sys/fs/cgroup" || slash == std::string::npos) break;
            dir.erase(slash);
        }
        return least;
    }
    return 0;
}

}  // namespace

int machine_cores() {
    static const int quota = cgroup_cpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    // A mask wider than cpu_set_t's 1024 CPUs fails above; the online count
    // stands in for it.
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    if (quota > 0) cores = std::min(cores, quota);
    return std::max(1, cores);
}
