#pragma once
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "slicing.h"

// The one place where the program starts threads, for the engine and the
// reader alike.

// The workers of a run: the most threads any step starts at once.
inline constexpr int worker_count = 64;
// Each worker's stack. A fixed size, rather than the system's default of
// several megabytes, so that the memory a run plans for its threads is known.
// The steps' workers keep their working data on the heap: the deepest any of
// them reaches, the thread's own storage at the top of its stack included, is
// under 9 KiB (measured by painting the stacks, on every seeding method and
// measure, and on the reader's workers from a file and a pipe). A quarter of a
// megabyte leaves that many times over, for the sanitizers' larger frames too,
// while a run's 64 workers map 16 MiB of stacks rather than 64.
inline constexpr size_t worker_stack_bytes = size_t(256) << 10;
// What a thread maps beyond its stack: the guard page, and room for the
// allocator's rounding.
inline constexpr size_t worker_stack_slack = size_t(64) << 10;

namespace thread_runner_detail {

template <typename Guarded>
struct start {
    Guarded* guarded;
    size_t part;
};

template <typename Guarded>
void* enter(void* arg) {
    const start<Guarded>* s = static_cast<const start<Guarded>*>(arg);
    (*s->guarded)(s->part);
    return nullptr;
}

}  // namespace thread_runner_detail

// Runs work(part) for part = 0 .. parts-1, one thread per part, all started
// before the first join and joined in creation order. A part whose thread
// cannot be started is worked on the calling thread at once; every threaded
// step gives the same result whichever thread works a part. What a part
// throws (an allocation that fails, for instance) is kept until every thread
// is joined and then thrown on the calling thread: that of the lowest part,
// so that the outcome does not hang on which thread failed first.
template <typename Work>
void run_parts(size_t parts, Work work) {
    std::vector<std::exception_ptr> thrown(parts);
    auto guarded = [&work, &thrown](size_t part) {
        try {
            work(part);
        } catch (...) {
            thrown[part] = std::current_exception();
        }
    };
    using guarded_type = decltype(guarded);
    std::vector<thread_runner_detail::start<guarded_type>> starts(parts);
    std::vector<pthread_t> threads;
    threads.reserve(parts);
    pthread_attr_t attr;
    const bool sized = pthread_attr_init(&attr) == 0;
    if (sized) pthread_attr_setstacksize(&attr, worker_stack_bytes);
    for (size_t part = 0; part < parts; ++part) {
        starts[part] = {&guarded, part};
        pthread_t t;
        if (sized && pthread_create(&t, &attr, &thread_runner_detail::enter<guarded_type>, &starts[part]) == 0)
            threads.push_back(t);
        else
            guarded(part);
    }
    if (sized) pthread_attr_destroy(&attr);
    for (pthread_t t : threads) pthread_join(t, nullptr);
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

// Workers that stay for a whole step made of many short passes, woken for
// each pass instead of started: a step that would start threads hundreds of
// times a second (the principal component analysis' products) pays for
// their start once. run(chunks, work) runs work(chunk, worker) for chunk =
// 0 .. chunks-1, each chunk taken by whichever worker is free first (the
// calling thread is worker 0 and takes chunks too; worker < workers(), for
// scratch of each worker's own), and returns once every chunk is done: a
// worker the system keeps waiting holds up no more than the chunk it has
// taken. A pass of one chunk runs on the calling thread and wakes nobody.
// What the chunks throw is kept as in run_parts: that of the lowest chunk is
// thrown once every chunk is done. One thread calls run at a time; the
// workers end with the crew. Where a thread cannot be started, the crew has
// one worker fewer.
class worker_crew {
public:
    explicit worker_crew(size_t workers);
    ~worker_crew();
    worker_crew(const worker_crew&) = delete;
    worker_crew& operator=(const worker_crew&) = delete;

    size_t workers() const { return threads_.size() + 1; }

    template <typename Work>
    void run(size_t chunks, Work&& work) {
        using work_type = std::remove_reference_t<Work>;
        run_erased(chunks,
                   [](void* w, size_t chunk, size_t worker) { (*static_cast<work_type*>(w))(chunk, worker); },
                   const_cast<void*>(static_cast<const void*>(&work)));
    }

private:
    struct member {
        worker_crew* crew;
        size_t worker;
    };
    static void* serve(void* arg);
    void take_chunks(uint32_t pass, size_t worker);
    void run_erased(size_t chunks, void (*call)(void*, size_t, size_t), void* work);

    std::vector<member> members_;     // each worker's own entry
    std::vector<pthread_t> threads_;  // the workers 1 .. started
    // The pass's work, set by run before the pass is published and read by
    // a worker only once it holds one of the pass's chunks.
    void (*call_)(void*, size_t, size_t) = nullptr;
    void* work_ = nullptr;
    size_t chunks_ = 0;
    std::vector<std::exception_ptr> thrown_;  // chunks_
    uint32_t pass_ = 0;                       // the calling thread's count of passes
    // The pass (high 32 bits) and its chunks not yet taken (low 32 bits),
    // taken from the top down.
    std::atomic<uint64_t> untaken_{0};
    std::atomic<uint32_t> woken_{0};  // the last pass the workers were woken for
    std::atomic<size_t> done_{0};     // the pass's chunks done
    std::atomic<bool> stop_{false};
};

// Runs work(part) for part = 0 .. parts-1 on up to threads threads (through
// run_parts), each taking the lowest part not yet taken when it is free, so
// that parts of uneven cost keep every thread busy. What parts throw is kept
// as in run_parts: that of the lowest part is thrown once all are joined.
template <typename Work>
void run_parts_on(size_t threads, size_t parts, Work work) {
    std::vector<std::exception_ptr> thrown(parts);
    std::atomic<size_t> next{0};
    run_parts(std::min(std::max<size_t>(threads, 1), parts), [&](size_t) {
        for (size_t part; (part = next.fetch_add(1)) < parts;) {
            try {
                work(part);
            } catch (...) {
                thrown[part] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

// Runs work(begin, end) over the slices of the entries 0 .. n-1 as the run
// cuts them (ceil(n / thread_n) consecutive entries each), one thread per slice.
template <typename Work>
void run_slices(int n, int thread_n, Work work) {
    if (n <= 0) return;
    const int size = slice_size(n, thread_n);
    const size_t parts = static_cast<size_t>((n + size - 1) / size);
    run_parts(parts, [&](size_t part) {
        const int begin = static_cast<int>(part) * size;
        work(begin, std::min(n, begin + size));
    });
}

// The CPUs this process may run on: its affinity mask, and no more than a
// cgroup CPU quota allows. At least 1.
int machine_cores();

// How many workers a helper step spreads n rows over: at most the run's
// thread_n and the machine's cores, and no more than leaves each worker
// min_rows rows, fewer costing more to start than they save. At least 1.
inline int helper_workers(int n, int thread_n, int min_rows) {
    return std::max(1, std::min({thread_n, machine_cores(), n / std::max(1, min_rows)}));
}

// The rows a helper worker takes at least, unless a step says otherwise.
inline constexpr int helper_min_rows = 256;

// A helper step over the rows 0 .. n-1 whose result for each row is its own,
// so that the split changes nothing but the time: on the calling thread when
// it gets one worker, else on the slices of helper_workers.
template <typename Work>
void spread_rows(int n, int thread_n, Work work, int min_rows = helper_min_rows) {
    const int workers = helper_workers(n, thread_n, min_rows);
    if (workers <= 1) {
        if (n > 0) work(0, n);
        return;
    }
    run_slices(n, workers, work);
}
