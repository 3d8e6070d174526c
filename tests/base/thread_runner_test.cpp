// The runner of the threaded steps: the slices as the run cuts them, the
// helpers' worker count bounded by thread_n, a slice whose thread cannot be
// started worked on the calling thread, and the crew of workers that stays
// for many passes.
#include <gtest/gtest.h>
#include <sched.h>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture.h"
#include "emulator.h"
#include "thread_runner.h"

namespace {

using range = std::pair<int, int>;

std::vector<range> slices_of(int n, int thread_n) {
    std::mutex lock;
    std::vector<range> seen;
    run_slices(n, thread_n, [&](int begin, int end) {
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(begin, end);
    });
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(ThreadRunner, SlicesAsTheRunCutsThem) {
    struct slice_case {
        int n, thread_n;
        size_t slices;
        int size, last;  // every slice but the last holds size entries
    };
    // ceil(n / thread_n) entries a slice, worked out by hand.
    const slice_case cases[] = {
        {100, 64, 50, 2, 2}, {65, 64, 33, 2, 1}, {1000, 64, 63, 16, 8},
        {5000, 64, 64, 79, 23}, {10, 64, 10, 1, 1}, {1, 64, 1, 1, 1}, {7, 1, 1, 7, 7},
    };
    for (const slice_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " entries, thread_n " + std::to_string(c.thread_n));
        const std::vector<range> s = slices_of(c.n, c.thread_n);
        ASSERT_EQ(s.size(), c.slices);
        for (size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].first, static_cast<int>(i) * c.size);
            EXPECT_EQ(s[i].second - s[i].first, i + 1 == s.size() ? c.last : c.size);
        }
        EXPECT_EQ(s.back().second, c.n);
    }
    EXPECT_TRUE(slices_of(0, 64).empty());
}

// The CPUs of the calling thread's affinity mask, not those of the machine.
TEST(ThreadRunner, MachineCoresAreThoseOfTheAffinityMask) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
    EXPECT_LE(machine_cores(), static_cast<int>(cpus.size()));
    for (const size_t n : {size_t{1}, size_t{2}}) {
        if (n > cpus.size()) break;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &fewer);
        ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
        const int seen = machine_cores();
        ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
        // A CPU quota may allow fewer still.
        EXPECT_GE(seen, 1);
        EXPECT_LE(seen, static_cast<int>(n));
        if (n == 1) {
            EXPECT_EQ(seen, 1);
        }
    }
}

TEST(ThreadRunner, HelperWorkersNeverExceedThreadN) {
    const int cores = machine_cores();
    EXPECT_EQ(helper_workers(1000000, 1, 256), 1);
    EXPECT_EQ(helper_workers(1000000, 2, 256), std::min(2, cores));
    EXPECT_EQ(helper_workers(1000000, 64, 256), std::min(64, cores));
    EXPECT_EQ(helper_workers(600, 64, 256), std::min(2, cores));  // 256 rows a worker at least
    EXPECT_EQ(helper_workers(100, 64, 256), 1);
    EXPECT_EQ(helper_workers(0, 64, 256), 1);
}

TEST(ThreadRunner, OneWorkerStaysOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<range> seen;
    bool elsewhere = false;
    spread_rows(100000, 1, [&](int begin, int end) {
        seen.emplace_back(begin, end);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(seen, (std::vector<range>{{0, 100000}}));
    EXPECT_FALSE(elsewhere);
}

// What a part throws on its worker reaches the caller after every thread has
// been joined: the slow parts have all finished by then. Of several, the
// lowest part's is thrown, however early a higher part failed.
TEST(ThreadRunner, WhatAPartThrowsReachesTheCallerAfterEveryJoin) {
    struct throw_case {
        std::vector<size_t> throwing;  // parts that throw, each its own number
        size_t expected;               // the part whose exception arrives
    };
    const throw_case cases[] = {{{3}, 3}, {{0}, 0}, {{7}, 7}, {{6, 2}, 2}, {{1, 4, 5}, 1}};
    for (const throw_case& c : cases) {
        SCOPED_TRACE("lowest throwing part " + std::to_string(c.expected));
        const size_t parts = 8;
        std::vector<std::atomic<int>> finished(parts);
        std::atomic<int> elsewhere{0};
        const std::thread::id caller = std::this_thread::get_id();
        size_t caught_part = parts;
        bool caught_bad_alloc = false;
        try {
            run_parts(parts, [&](size_t part) {
                if (std::this_thread::get_id() != caller) ++elsewhere;
                if (std::find(c.throwing.begin(), c.throwing.end(), part) != c.throwing.end()) {
                    // The lower a throwing part, the later it throws.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5 * static_cast<int>(parts - part)));
                    if (part == c.expected) throw std::bad_alloc();
                    throw std::runtime_error(std::to_string(part));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                finished[part] = 1;
            });
        } catch (const std::bad_alloc&) {
            caught_bad_alloc = true;
            caught_part = c.expected;
        } catch (const std::runtime_error& e) {
            caught_part = static_cast<size_t>(std::stoul(e.what()));
        }
        EXPECT_TRUE(caught_bad_alloc);
        EXPECT_EQ(caught_part, c.expected);
        EXPECT_EQ(elsewhere.load(), static_cast<int>(parts));  // every part on a worker
        for (size_t part = 0; part < parts; ++part) {
            const bool throws = std::find(c.throwing.begin(), c.throwing.end(), part) != c.throwing.end();
            EXPECT_EQ(finished[part].load(), throws ? 0 : 1) << "part " << part;
        }
    }
}

// Parts taken by a few threads: each part worked once, never more threads
// at once than asked (nor than parts), each thread taking part after part,
// and the lowest throwing part's exception arriving once all are done.
TEST(ThreadRunner, PartsTakenInTurnByAFewThreads) {
    struct pull_case {
        size_t threads, parts;
    };
    for (const pull_case c : {pull_case{3, 20}, pull_case{1, 5}, pull_case{8, 2}, pull_case{0, 4}, pull_case{4, 0}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts");
        std::vector<std::atomic<int>> worked(c.parts);
        std::atomic<int> running{0}, most{0};
        std::mutex lock;
        std::vector<std::thread::id> ids;
        run_parts_on(c.threads, c.parts, [&](size_t part) {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++worked[part];
            {
                std::lock_guard<std::mutex> guard(lock);
                if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end())
                    ids.push_back(std::this_thread::get_id());
            }
            --running;
        });
        for (size_t part = 0; part < c.parts; ++part) EXPECT_EQ(worked[part].load(), 1) << "part " << part;
        const size_t allowed = std::min(std::max<size_t>(c.threads, 1), c.parts);
        EXPECT_LE(static_cast<size_t>(most.load()), allowed);
        EXPECT_LE(ids.size(), allowed);
    }
    // Parts 9 and 4 throw, the higher one first; every other part still runs.
    std::vector<std::atomic<int>> worked(12);
    std::string caught;
    try {
        run_parts_on(3, 12, [&](size_t part) {
            if (part == 9) throw std::runtime_error("9");
            if (part == 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                throw std::runtime_error("4");
            }
            ++worked[part];
        });
    } catch (const std::runtime_error& e) {
        caught = e.what();
    }
    EXPECT_EQ(caught, "4");
    for (size_t part = 0; part < 12; ++part) EXPECT_EQ(worked[part].load(), part == 4 || part == 9 ? 0 : 1) << part;
}

// A crew's passes, many in a row as the analysis makes them: every chunk of
// each pass worked once, on a worker below workers() (the caller being 0),
// the pass over before run returns, a pass of one chunk on the caller, and
// the lowest throwing chunk's exception arriving once every chunk is done,
// the crew working on after it.
TEST(WorkerCrew, EveryChunkOfEveryPassOnceAndThePassOverOnReturn) {
    for (const size_t workers : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        worker_crew crew(workers);
        ASSERT_GE(crew.workers(), size_t{1});
        ASSERT_LE(crew.workers(), workers);
        const std::thread::id caller = std::this_thread::get_id();
        for (int pass = 0; pass < 300; ++pass) {
            const size_t chunks = static_cast<size_t>(pass % 37);
            std::vector<int> worked(chunks, 0);  // each chunk's own entry, no lock
            std::atomic<bool> bad_worker{false}, caller_missed{false};
            crew.run(chunks, [&](size_t chunk, size_t worker) {
                if (worker >= crew.workers()) bad_worker = true;
                if ((worker == 0) != (std::this_thread::get_id() == caller)) caller_missed = true;
                ++worked[chunk];
            });
            ASSERT_EQ(std::count(worked.begin(), worked.end(), 1), static_cast<long>(chunks)) << "pass " << pass;
            ASSERT_FALSE(bad_worker.load());
            ASSERT_FALSE(caller_missed.load());
        }
        bool on_caller = false;
        crew.run(1, [&](size_t, size_t) { on_caller = std::this_thread::get_id() == caller; });
        EXPECT_TRUE(on_caller);

        // Chunks 9 and 4 throw, the higher one first; every other chunk runs.
        std::vector<int> worked(12, 0);
        std::string caught;
        try {
            crew.run(12, [&](size_t chunk, size_t) {
                if (chunk == 9) throw std::runtime_error("9");
                if (chunk == 4) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    throw std::runtime_error("4");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++worked[chunk];
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "4");
        for (size_t chunk = 0; chunk < 12; ++chunk)
            EXPECT_EQ(worked[chunk], chunk == 4 || chunk == 9 ? 0 : 1) << chunk;
        std::atomic<int> after{0};
        crew.run(5, [&](size_t, size_t) { ++after; });
        EXPECT_EQ(after.load(), 5);
    }
}

// A worker held up inside its chunk holds up that chunk alone: the others
// take the rest of the pass meanwhile. The first chunk taken, by whichever
// worker, waits until every other chunk is done, which without the others
// would never come.
TEST(WorkerCrew, AWorkerHeldUpLeavesTheRestOfThePassToTheOthers) {
    worker_crew crew(4);
    if (crew.workers() < 2) GTEST_SKIP() << "no thread could be started";
    std::atomic<int> others{0};
    std::atomic<bool> held{false}, waited_out{false};
    crew.run(40, [&](size_t, size_t) {
        if (!held.exchange(true)) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (others.load() < 39) {
                if (std::chrono::steady_clock::now() > give_up) {
                    waited_out = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return;
        }
        ++others;
    });
    EXPECT_FALSE(waited_out.load());
    EXPECT_EQ(others.load(), 39);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's mapped bytes, from /proc.
long long mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kb) return kb * 1024;
    return 0;
}

// A thread with a worker's stack that waits until hold is unlocked.
pthread_t start_holder(std::mutex& hold) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, worker_stack_bytes);
    pthread_t t{};
    const int started = pthread_create(
        &t, &attr,
        [](void* arg) -> void* {
            std::lock_guard<std::mutex> wait(*static_cast<std::mutex*>(arg));
            return nullptr;
        },
        &hold);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(started, 0);
    return t;
}

// Threads with a worker's stack, started until one has to map a new stack:
// they hold the stacks that earlier threads left for reuse, waiting until
// hold is unlocked.
std::vector<pthread_t> hold_kept_stacks(std::mutex& hold) {
    std::vector<pthread_t> holders;
    for (long long before = mapped_bytes(); holders.size() < 1000;) {
        holders.push_back(start_holder(hold));
        const long long after = mapped_bytes();
        if (after > before) break;
        before = after;
    }
    return holders;
}

// The memory check counts each worker as mapping worker_stack_bytes and
// worker_stack_slack at most: the runner's workers get a stack of that size,
// and while all of them are alive the process maps no more for them. The
// stacks left for reuse are held first, as below, so that each worker maps
// its own. As in a run, every thread allocates from the one arena.
TEST(ThreadRunner, AWorkerMapsNoMoreThanTheStackItIsPlannedFor) {
    SKIP_UNDER_EMULATOR("the emulator's own mappings are counted with the program's");
    const child_result r = run_in_child([] {
        mallopt(M_ARENA_MAX, 1);
        std::mutex hold;
        hold.lock();
        const std::vector<pthread_t> holders = hold_kept_stacks(hold);
        constexpr size_t workers = 16;
        std::atomic<size_t> arrived{0};
        std::atomic<bool> measured{false};
        std::atomic<size_t> small_stacks{0};
        long long during = 0;
        const long long before = mapped_bytes();
        run_parts(workers, [&](size_t part) {
            pthread_attr_t attr;
            size_t stack = 0;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &stack);
                pthread_attr_destroy(&attr);
            }
            if (stack < worker_stack_bytes) ++small_stacks;
            ++arrived;
            while (arrived.load() < workers) std::this_thread::yield();
            if (part == 0) {
                during = mapped_bytes();
                measured = true;
            }
            while (!measured.load()) std::this_thread::yield();
        });
        hold.unlock();
        for (pthread_t t : holders) pthread_join(t, nullptr);
        const long long grown = during - before;
        std::printf("small %zu, fresh %s, within %s\n", small_stacks.load(),
                    grown >= static_cast<long long>(workers * worker_stack_bytes) ? "yes" : "no",
                    grown <= static_cast<long long>(workers * (worker_stack_bytes + worker_stack_slack)) ? "yes"
                                                                                                          : "no");
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "small 0, fresh yes, within yes\n");
}

TEST(ThreadRunner, ASliceOrAChunkWithoutAThreadIsWorkedByTheCaller) {
    SKIP_UNDER_EMULATOR("an address-space cap does not limit the thread stacks");
    // An address-space limit just above what the process maps leaves no room
    // for a thread's stack: every slice is then worked on the calling thread,
    // each once. The stacks that earlier threads of the process left for
    // reuse (earlier tests of this binary leave many) would start threads
    // without mapping anything, so threads with a worker's stack are held
    // waiting first, until one of them has to map a new stack.
    const child_result r = run_in_child([] {
        std::vector<int> done(10, 0);
        bool elsewhere = false;
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex hold;
        hold.lock();
        const std::vector<pthread_t> holders = hold_kept_stacks(hold);
        const rlim_t cap = static_cast<rlim_t>(mapped_bytes()) + worker_stack_bytes / 2;
        const struct rlimit lim = {cap, cap};
        if (setrlimit(RLIMIT_AS, &lim) != 0) return;
        run_slices(10, 64, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) ++done[static_cast<size_t>(i)];
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        });
        // A crew that starts no thread has one worker, the caller.
        bool crew_alone = false;
        {
            worker_crew crew(8);
            crew_alone = crew.workers() == 1;
            crew.run(10, [&](size_t chunk, size_t worker) {
                ++done[chunk];
                elsewhere = elsewhere || worker != 0 || std::this_thread::get_id() != caller;
            });
        }
        hold.unlock();
        for (pthread_t t : holders) pthread_join(t, nullptr);
        std::printf("%s %s %s\n", std::count(done.begin(), done.end(), 2) == 10 ? "all-twice" : "missing",
                    elsewhere ? "threads" : "caller", crew_alone ? "crew-alone" : "crew-threads");
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "all-twice caller crew-alone\n");
}
#endif

}  // namespace
