// The memory a run may have: the memory cgroup's limit read from a cgroup
// tree, and what fits under the process's own limits and those of the machine.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/binary_run.h"
#include "capture.h"
#include "emulator.h"
#include "memory_limits.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TULVAR_SANITIZED 1
#endif

// Writes text to the file name under dir, making its directories.
void write_under(const fs::path& dir, const fs::path& name, const std::string& text) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << text;
}

struct cgroup_case {
    const char* name;
    std::string self_cgroup;                                // the process's /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // under the tree: path, contents
    std::optional<uint64_t> want;
};

TEST(CgroupMemoryLimit, ReadsTheOwnCgroupAndThoseAboveIt) {
    const std::vector<cgroup_case> cases = {
        {"v2, own limit", "0::/jobs/a\n", {{"root/jobs/a/memory.max", "1048576\n"}, {"root/jobs/memory.max", "max\n"}},
         1048576},
        {"v2, the parent's limit is smaller", "0::/jobs/a\n",
         {{"root/jobs/a/memory.max", "max\n"}, {"root/jobs/memory.max", "4096\n"}}, 4096},
        {"v2, max everywhere", "0::/jobs/a\n", {{"root/jobs/a/memory.max", "max\n"}, {"root/jobs/memory.max", "max\n"}},
         std::nullopt},
        {"v2, no limit files", "0::/jobs/a\n", {{"root/jobs/a/cgroup.procs", "1\n"}}, std::nullopt},
        {"v2, at the root", "0::/\n", {{"root/memory.max", "65536\n"}}, 65536},
        {"v1, memory controller", "5:cpu:/x\n4:memory:/job\n0::/\n",
         {{"root/memory/job/memory.limit_in_bytes", "2097152\n"},
          {"root/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"root/cpu/x/memory.limit_in_bytes", "1\n"}},
         2097152},
        {"v1, controllers mounted together", "3:cpu,memory:/x\n",
         {{"root/cpu,memory/x/memory.limit_in_bytes", "8192\n"}}, 8192},
        {"v1 and v2 both limited: the smaller", "4:memory:/job\n0::/job\n",
         {{"root/memory/job/memory.limit_in_bytes", "4096\n"}, {"root/job/memory.max", "8192\n"}}, 4096},
        {"not a number", "0::/a\n", {{"root/a/memory.max", "12abc\n"}}, std::nullopt},
        {"a path above the tree is not followed", "0::/../outside\n", {{"outside/memory.max", "1\n"}},
         std::nullopt},
        {"a line without fields", "garbage\n0::/a\n", {{"root/a/memory.max", "777\n"}}, 777},
    };
    for (const cgroup_case& c : cases) {
        SCOPED_TRACE(c.name);
        const binary_run::scratch box;
        const fs::path tree = box.work();
        write_under(tree, "self_cgroup", c.self_cgroup);
        fs::create_directories(tree / "root");
        for (const auto& [name, text] : c.files) write_under(tree, name, text);
        EXPECT_EQ(cgroup_memory_limit((tree / "root").string(), (tree / "self_cgroup").string()), c.want);
    }
}

TEST(CgroupMemoryLimit, NoCgroupFileNoLimit) {
    const binary_run::scratch box;
    EXPECT_EQ(cgroup_memory_limit(box.work().string(), (box.work() / "missing").string()), std::nullopt);
}

// Kilobytes of one "Name: n kB" line of /proc/self/status, in bytes.
long double status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stold(line.substr(field.size())) * 1024.0L;
    return -1;
}

// Under a limit of what the process holds plus 256 MiB, a need of a little
// less fits and one of a little more does not, whichever of the address space
// and the data the limit is on.
TEST(MemoryBounds, TheProcessLimitsLeaveWhatTheyLeave) {
    SKIP_UNDER_EMULATOR("/proc shows what the emulator holds");
#ifdef TULVAR_SANITIZED
    GTEST_SKIP() << "sanitizers map address space of their own";
#else
    const long double room = 256.0L * 1024 * 1024, mib = 1024.0L * 1024;
    const std::vector<std::pair<int, std::string>> limits = {{RLIMIT_AS, "VmSize:"}, {RLIMIT_DATA, "VmData:"}};
    for (const auto& [resource, field] : limits) {
        SCOPED_TRACE(field);
        const child_result res = run_in_child([resource = resource, field = field, room, mib] {
            const long double held = status_bytes(field);
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(held + room);
            if (held < 0 || setrlimit(resource, &lim) != 0) _exit(3);
            const memory_bounds bounds = current_memory_bounds();
            const memory_use use = current_memory_use();
            // What the test itself maps between its reading of /proc and the
            // check's stays well within 16 MiB.
            if (!fits_within(room - 16 * mib, 0, use, bounds)) _exit(4);
            if (fits_within(room + mib, 0, use, bounds)) _exit(5);
            _exit(0);
        });
        EXPECT_EQ(res.exit_code, 0);
    }
#endif
}

// Each limit bounds what it measures: the address space and the data limits
// the mappings, physical memory and the cgroup the resident set. A need of
// much address space and little resident memory fits under a small physical
// memory or cgroup, and the reverse under a small address-space limit.
TEST(MemoryBounds, EachLimitIsCheckedAgainstWhatItMeasures) {
    constexpr long double gib = 1024.0L * 1024 * 1024;
    const memory_use use{10 * gib, 8 * gib, 1 * gib};  // mapped, data, resident
    struct bound_case {
        const char* what;
        memory_bounds bounds;
        long double mapped, resident;
        bool fits;
    };
    const auto only = [](std::optional<long double> as, std::optional<long double> data,
                         std::optional<long double> physical, std::optional<long double> cgroup) {
        memory_bounds b;
        b.address_space = as;
        b.data = data;
        b.physical = physical;
        b.cgroup = cgroup;
        return b;
    };
    const std::vector<bound_case> cases = {
        {"no limit", only({}, {}, {}, {}), 1000 * gib, 1000 * gib, true},
        {"physical, a large mapping touched little", only({}, {}, 4 * gib, {}), 20 * gib, 2 * gib, true},
        {"physical, touched beyond it", only({}, {}, 4 * gib, {}), 20 * gib, 3.5L * gib, false},
        {"cgroup, a large mapping touched little", only({}, {}, {}, 4 * gib), 20 * gib, 3 * gib, true},
        {"cgroup, touched beyond it", only({}, {}, {}, 4 * gib), 3 * gib, 3.5L * gib, false},
        {"address space, just within", only(14 * gib, {}, {}, {}), 4 * gib, 0, true},
        {"address space, a byte beyond", only(14 * gib, {}, {}, {}), 4 * gib + 1, 0, false},
        {"data, counted from the data held", only({}, 12 * gib, {}, {}), 4 * gib, 0, true},
        {"data, beyond", only({}, 12 * gib, {}, {}), 4 * gib + 1, 0, false},
        {"all four, the tightest decides", only(30 * gib, 30 * gib, 64 * gib, 2 * gib), 5 * gib, 1.5L * gib,
         false},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fits_within(c.mapped, c.resident, use, c.bounds), c.fits);
    }
}

// A large block, touched all through and given back; its address.
char* touched_block(size_t bytes) {
    char* volatile block = static_cast<char*>(std::malloc(bytes));
    if (block != nullptr) std::memset(block, 1, bytes);
    return block;
}

TEST(LargeBlocksKept, ABlockGivenBackIsKeptForTheNextAndGivenBackToTheSystemAfter) {
    SKIP_UNDER_EMULATOR("/proc shows what the emulator holds");
#ifdef TULVAR_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators have thresholds of their own";
#endif
    constexpr size_t bytes = size_t(64) << 20;
    const auto own_mappings = [] { return mallinfo2().hblkhd; };

    // Unkept, a block this large is a mapping of its own, gone when freed.
    const size_t mapped_before = own_mappings();
    char* alone = touched_block(bytes);
    ASSERT_NE(alone, nullptr);
    EXPECT_GE(own_mappings(), mapped_before + bytes);
    std::free(alone);
    EXPECT_EQ(own_mappings(), mapped_before);

    long double resident_inside = 0;
    {
        const large_blocks_kept kept;
        char* first = touched_block(bytes);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(own_mappings(), mapped_before);
        std::free(first);
        // The pages stay with the process, and the next request gets them.
        resident_inside = current_memory_use().resident;
        char* again = touched_block(bytes);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(own_mappings(), mapped_before);
        EXPECT_LT(current_memory_use().resident, resident_inside + static_cast<long double>(bytes / 2));
        std::free(again);
    }
    EXPECT_LT(current_memory_use().resident, resident_inside - static_cast<long double>(bytes / 2));

    // Large blocks are mappings of their own again.
    char* after = touched_block(bytes);
    ASSERT_NE(after, nullptr);
    EXPECT_GE(own_mappings(), mapped_before + bytes);
    std::free(after);
}

}  // namespace
