// The workers that stay for a whole step: each sleeps until a pass is
// published, takes the pass's chunks one at a time until none is left, and
// sleeps again; the calling thread takes chunks meanwhile and waits for the
// last one to be done.
#include <cstdint>
#include <stdexcept>

#include "thread_runner.h"

worker_crew::worker_crew(size_t workers) {
    const size_t wanted = std::max<size_t>(workers, 1);
    members_.resize(wanted);
    threads_.reserve(wanted - 1);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, worker_stack_bytes);
    for (size_t w = 1; w < wanted; ++w) {
        // A worker's number is its place among those started.
        members_[w] = {this, threads_.size() + 1};
        pthread_t t;
        if (pthread_create(&t, &attr, &worker_crew::serve, &members_[w]) == 0) threads_.push_back(t);
    }
    pthread_attr_destroy(&attr);
}

worker_crew::~worker_crew() {
    stop_.store(true, std::memory_order_release);
    woken_.fetch_add(1, std::memory_order_release);
    woken_.notify_all();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
}

void* worker_crew::serve(void* arg) {
    const member& m = *static_cast<const member*>(arg);
    worker_crew& crew = *m.crew;
    for (uint32_t seen = 0;;) {
        crew.woken_.wait(seen, std::memory_order_acquire);
        seen = crew.woken_.load(std::memory_order_acquire);
        if (crew.stop_.load(std::memory_order_acquire)) return nullptr;
        crew.take_chunks(seen, m.worker);
    }
}

void worker_crew::take_chunks(uint32_t pass, size_t worker) {
    for (uint64_t state = untaken_.load(std::memory_order_acquire);;) {
        // A pass over, or one not yet this worker's, has nothing for it.
        if (static_cast<uint32_t>(state >> 32) != pass || static_cast<uint32_t>(state) == 0) return;
        if (!untaken_.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // Holding a chunk, the pass cannot end, so its work stays as set.
        const size_t chunk = static_cast<uint32_t>(state) - 1, total = chunks_;
        try {
            call_(work_, chunk, worker);
        } catch (...) {
            thrown_[chunk] = std::current_exception();
        }
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == total) done_.notify_all();
        state = untaken_.load(std::memory_order_acquire);
    }
}

void worker_crew::run_erased(size_t chunks, void (*call)(void*, size_t, size_t), void* work) {
    if (chunks == 0) return;
    if (chunks > UINT32_MAX) throw std::length_error("a pass of more chunks than a crew counts");
    call_ = call;
    work_ = work;
    chunks_ = chunks;
    thrown_.assign(chunks, nullptr);
    done_.store(0, std::memory_order_relaxed);
    ++pass_;
    untaken_.store(static_cast<uint64_t>(pass_) << 32 | chunks, std::memory_order_release);
    if (chunks > 1 && !threads_.empty()) {
        woken_.store(pass_, std::memory_order_release);
        woken_.notify_all();
    }
    take_chunks(pass_, 0);
    for (size_t done; (done = done_.load(std::memory_order_acquire)) != chunks;)
        done_.wait(done, std::memory_order_acquire);
    for (std::exception_ptr& e : thrown_)
        if (e) std::rethrow_exception(e);
}
