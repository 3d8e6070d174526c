/*
 * Reads what the process holds now from /proc/self/status and what bounds it from its resource
 * limits, the machine's physical memory and its memory cgroup, so that fits_within can tell
 * whether a planned amount still fits under every one of them. cgroup_memory_limit goes through
 * each line of the cgroup file and walks that cgroup's path down from the root, keeping the
 * smallest limit it finds. The address space and the data mappings are held to the resource
 * limits, and the resident set to physical memory and the cgroup. The allocator is tuned as well:
 * one arena for every thread, and thresholds that keep large freed blocks for as long as a
 * large_blocks_kept lives.
 */
#include "memory_limits.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A limit file holds a number of bytes or "max".
std::optional<uint64_t> limit_in(const fs::path& file) {
    // A missing or empty file fails the read and, like "max", sets no limit.
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") return std::nullopt;
    uint64_t bytes = 0;
    const char* end = text.data() + text.size();
    // Anything but one whole decimal number sets no limit either, including trailing text and
    // values above the range of uint64_t.
    const auto [stop, ec] = std::from_chars(text.data(), end, bytes);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return bytes;
}

void take_smaller(std::optional<uint64_t>& limit, std::optional<uint64_t> other) {
    // An unset other changes nothing, and an unset limit takes any other that is set.
    if (other && (!limit || *other < *limit)) limit = other;
}

// The cgroup at path under base and every cgroup above it up to base: a
// parent's limit binds its children too. The walk never leaves base.
std::optional<uint64_t> smallest_on_path(const fs::path& base, const std::string& path, const char* file) {
    std::optional<uint64_t> limit = limit_in(base / file);
    fs::path dir = base;
    // relative_path drops the leading slash. With path /a/b this reads base/file, then
    // base/a/file, then base/a/b/file.
    for (const fs::path& part : fs::path(path).relative_path()) {
        if (part == "..") break;
        if (part.empty() || part == ".") continue;
        dir /= part;
        take_smaller(limit, limit_in(dir / file));
    }
    return limit;
}

std::optional<long double> rlimit_of(int resource) {
    rlimit lim{};
    // Only the soft limit is read, and an unlimited one counts as no bound.
    if (getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<long double>(lim.rlim_cur);
}

std::optional<long double> physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when it cannot tell, and physical memory then sets no bound.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<long double>(pages) * static_cast<long double>(page_size);
}

}  // namespace

std::optional<uint64_t> cgroup_memory_limit(const std::string& cgroup_root, const std::string& self_cgroup) {
    std::ifstream in(self_cgroup);
    std::string line;
    std::optional<uint64_t> limit;
    // Each line: hierarchy id, controllers, path. Version 2 has one hierarchy
    // with no controllers named; version 1 mounts the memory controller's
    // hierarchy in a directory named by its controllers.
    while (std::getline(in, line)) {
        const size_t a = line.find(':');
        // Lines without two colons are skipped. The path is everything after the second colon, so
        // any colons inside it stay part of it.
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        // A version 2 line looks like "0::/some/path".
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            take_smaller(limit, smallest_on_path(cgroup_root, path, "memory.max"));
            continue;
        }
        // Version 1 names its controllers separated by commas. A line with "cpu,memory" reads its
        // limits under cgroup_root/cpu,memory.
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ','))
            if (name == "memory")
                take_smaller(limit, smallest_on_path(fs::path(cgroup_root) / controllers, path,
                                                     "memory.limit_in_bytes"));
    }
    return limit;
}

// From the "Name:  1234 kB" lines of /proc/self/status.
memory_use current_memory_use() {
    memory_use use;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        long double kb = 0;
        // Lines whose second field is not a number are skipped, and a name absent from the file
        // leaves its 0.
        if (!(fields >> name >> kb)) continue;
        if (name == "VmSize:") use.mapped = kb * 1024.0L;
        if (name == "VmData:") use.data = kb * 1024.0L;
        if (name == "VmRSS:") use.resident = kb * 1024.0L;
    }
    return use;
}

memory_bounds current_memory_bounds(const std::string& cgroup_root, const std::string& self_cgroup) {
    memory_bounds bounds;
    bounds.address_space = rlimit_of(RLIMIT_AS);
    bounds.data = rlimit_of(RLIMIT_DATA);
    bounds.physical = physical_memory();
    if (const std::optional<uint64_t> cgroup = cgroup_memory_limit(cgroup_root, self_cgroup))
        bounds.cgroup = static_cast<long double>(*cgroup);
    return bounds;
}

bool fits_within(long double mapped, long double resident, const memory_use& use, const memory_bounds& bounds) {
    const auto within = [](const std::optional<long double>& limit, long double held, long double more) {
        // An unknown limit never refuses. A known one must not be exceeded by what is held plus
        // what is asked for.
        return !limit || held + more <= *limit;
    };
    // The mapped bytes count against both the address-space and the data limit, since all of them
    // are private data.
    return within(bounds.address_space, use.mapped, mapped) && within(bounds.data, use.data, mapped) &&
           within(bounds.physical, use.resident, resident) && within(bounds.cgroup, use.resident, resident);
}

void share_one_allocator_arena() { mallopt(M_ARENA_MAX, 1); }

namespace {
// glibc's own starting figures for both thresholds.
constexpr int default_mmap_threshold = 128 * 1024;
constexpr int default_trim_threshold = 128 * 1024;
}  // namespace

large_blocks_kept::large_blocks_kept() {
    // With INT_MAX thresholds, large requests come from the heap instead of separate mappings, and
    // free no longer gives the top of the heap back to the system.
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

large_blocks_kept::~large_blocks_kept() {
    // The defaults are restored first, so that malloc_trim(0) can then hand the pages kept back to
    // the system.
    mallopt(M_MMAP_THRESHOLD, default_mmap_threshold);
    mallopt(M_TRIM_THRESHOLD, default_trim_threshold);
    malloc_trim(0);
}
