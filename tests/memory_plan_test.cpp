// The memory plan against what a run takes: a child process reads a table,
// caps its address space and its data at what it holds plus the planned
// bytes (a memory cgroup of its touched bytes, read from a tree of the
// test's own, lets it on), and runs the whole job to its report. The job must end with its
// report under those caps, its resident peak within the plan's resident
// bytes, and the plan must not lie far above what the run maps.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "emulator.h"
#include "expdata.h"
#include "generated_table.h"
#include "kmeans.h"
#include "memory_limits.h"
#include "memory_plan.h"
#include "temp_dir.h"
#include "thread_runner.h"

namespace {

namespace fs = std::filesystem;

struct process_use {
    long long mapped = 0, mapped_peak = 0, data = 0, resident = 0, resident_peak = 0;
};

process_use current_use() {
    std::ifstream in("/proc/self/status");
    process_use u;
    std::string key;
    long long kb = 0;
    while (in >> key) {
        if (key == "VmSize:" && in >> kb) u.mapped = kb * 1024;
        if (key == "VmPeak:" && in >> kb) u.mapped_peak = kb * 1024;
        if (key == "VmData:" && in >> kb) u.data = kb * 1024;
        if (key == "VmRSS:" && in >> kb) u.resident = kb * 1024;
        if (key == "VmHWM:" && in >> kb) u.resident_peak = kb * 1024;
    }
    return u;
}

// rows x cols values with a third of them zero and no two rows alike.
std::string table_text(int rows, int cols) {
    return generated_table(rows, cols, "row", [](int r, int c) {
        const int v = (r * 7 + c * 13 + r * c) % 31;
        return std::to_string(v % 3 == 0 ? 0 : v) + "." + std::to_string((r + c) % 10);
    });
}

struct plan_case {
    int rows, cols, k, method, distance;
};

// What the part of a table as read that the hand-over gives back is, as the
// plan takes it.
planned_memory released_by(const expdata& t) {
    const expdata::held_bytes held = t.given_back();
    return {static_cast<long double>(held.mapped), static_cast<long double>(held.touched)};
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(MemoryPlan, AJobRunsToItsReportWithinItsPlanAndNearIt) {
    SKIP_UNDER_EMULATOR("the process's memory is the emulator's and an address-space cap is not applied");
    const plan_case cases[] = {
        {2500, 10, 6, 1, 1},    // narrow: the matrix dominates
        {300, 4000, 5, 1, 1},   // wide: the table and its prepared copy dominate
        {300, 4000, 5, 1, 0},   // wide, own rows read in place
        {2500, 10, 6, 0, 1},    // the projection of a narrow table
        {300, 4000, 5, 0, 1},   // the projection of a wide table
        {1500, 200, 4, 1, 3},   // ranks before the distances
        {120, 20000, 3, 1, 0},  // rows of the pool, given back before the distances
        {120, 20000, 3, 1, 2},  // the same under Ratio's bitsets
    };
    const temp_dir dir("tulvar_plan");
    fs::create_directories(dir / "cgroup" / "job");
    std::ofstream(dir / "self") << "0::/job\n";
    for (const plan_case& c : cases) {
        const std::string name = std::to_string(c.rows) + "x" + std::to_string(c.cols) + " -m " +
                                 std::to_string(c.method) + " -d " + std::to_string(c.distance);
        SCOPED_TRACE(name);
        const fs::path table = dir / "t.tsv", report = dir / "r.txt";
        std::ofstream(table) << table_text(c.rows, c.cols);
        fs::remove(report);
        const child_result r = run_in_child([&] {
            share_one_allocator_arena();  // as the program does before it reads
            expdata t;
            t.read_data(table.string());
            t.check_table(table.string());
            const plan_settings settings{c.method, c.distance};
            const planned_memory released = released_by(t);
            const planned_memory need = planned_memory_of(static_cast<size_t>(t.nrow), static_cast<size_t>(t.ncol),
                                                          static_cast<size_t>(c.k), settings, released);
            // A resident peak counted from here on.
            std::ofstream("/proc/self/clear_refs") << "5";
            const process_use before = current_use();
            // What the allocator holds free here, which the job may take
            // without mapping anything.
            const long long kept = static_cast<long long>(mallinfo2().fordblks);
            // The plan itself, with a megabyte for this test's own reading of
            // /proc between here and the check.
            const long long slack = 1 << 20;
            const rlim_t as = static_cast<rlim_t>(before.mapped + static_cast<long long>(need.mapped) + slack);
            const rlim_t data = static_cast<rlim_t>(before.data + static_cast<long long>(need.mapped) + slack);
            const rlimit as_cap = {as, as}, data_cap = {data, data};
            if (setrlimit(RLIMIT_AS, &as_cap) != 0 || setrlimit(RLIMIT_DATA, &data_cap) != 0) return;
            // A memory cgroup of the job's plan, its touched bytes, lets it
            // go on (the job's resident peak is held to them below); one of
            // four fifths of them does not.
            const auto cgroup_fits = [&](long long limit) {
                std::ofstream(dir / "cgroup" / "job" / "memory.max") << limit << "\n";
                return fits_within(need.mapped, need.resident, current_memory_use(),
                                   current_memory_bounds((dir / "cgroup").string(), (dir / "self").string()));
            };
            const long long touched = static_cast<long long>(need.resident);
            if (!cgroup_fits(before.resident + touched + slack) || cgroup_fits(before.resident + touched * 4 / 5))
                _exit(7);
            {
                kmeans job(t.nrow, t.ncol, c.k, settings, released);
                t.fill_data(job.rlabel, job.clabel, job.data);
                job.thread_n = worker_count;
                job.cini_method = c.method;
                job.distance_type = c.distance;
                job.run_Clustering();
                job.printCluster(report.string());
            }
            const process_use after = current_use();
            std::printf("\npeak %lld %lld plan %lld %lld kept %lld\n", after.resident_peak - before.resident,
                        after.mapped_peak - before.mapped, static_cast<long long>(need.resident),
                        static_cast<long long>(need.mapped), kept);
        });
        ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 300 ? r.output.size() - 300 : 0);
        EXPECT_TRUE(fs::exists(report));
        long long peak = 0, mapped = 0, plan_resident = 0, plan_mapped = 0, kept = 0;
        const size_t at = r.output.rfind("\npeak ");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(r.output.c_str() + at, "\npeak %lld %lld plan %lld %lld kept %lld", &peak, &mapped,
                              &plan_resident, &plan_mapped, &kept),
                  5);
        // Within the plan, resident and mapped each. Not far above what was
        // mapped at the peak: the plan counts only the stages of these
        // settings, and lists at twice their length. It also counts every
        // worker's stack as mapped at once, and under -d 1 and -d 3 every
        // worker's copy of its own rows (here its whole slice, no more than
        // a row of 8 x cols bytes for each of ceil(rows / workers) rows),
        // which in a job this small depends on the timing: a worker that
        // ends before the last starts leaves its stack and its copy's room
        // to the next. And the job maps nothing for what it takes of the
        // room the allocator kept free from the reading.
        const long long workers = std::min(c.rows, worker_count);
        const long long stacks = workers * static_cast<long long>(worker_stack_bytes + worker_stack_slack);
        const long long copies =
            c.distance == 1 || c.distance == 3 ? workers * ((c.rows + workers - 1) / workers) * 8LL * c.cols : 0;
        EXPECT_LE(peak, plan_resident);
        EXPECT_LE(mapped, plan_mapped);
        EXPECT_LE(plan_mapped, mapped * 5 / 4 + stacks + copies + kept) << "mapped peak " << mapped;
        std::printf("%s: resident peak %lld (plan %lld), mapped peak %lld (plan %lld), kept %lld\n", name.c_str(),
                    peak, plan_resident, mapped, plan_mapped, kept);
    }
}
#endif

}  // namespace
