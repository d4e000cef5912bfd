// SPDX-License-Identifier: Apache-2.0
// The thread pool behind the multi-thread suite. One per process, because the suite's
// calls carry no handle: a plug-in's multiThread call reaches whichever host loaded it.
#pragma once

#include "ofx_capi.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dovedadi::host {

class ThreadPool {
public:
    static ThreadPool& shared();

    /// Worker count (0 picks the hardware count). Waits for running batches first.
    void setThreadCount(unsigned count);
    unsigned threadCount() const;

    /// Runs fn(i, n, arg) for i in [0, n) and waits for all of them. From the caller's
    /// thread the calls run on the workers, up to threadCount at once; a call made from
    /// a worker (a nested multiThread) runs its n calls one after another on that worker.
    OfxStatus run(OfxThreadFunctionV1* fn, unsigned n, void* arg);

    /// True on a worker while it runs a batch call; the index is the call's i, 0 elsewhere.
    static bool isSpawnedThread();
    static unsigned threadIndex();

    /// Calls made through run since start, for tests.
    uint64_t callCount() const;

    ~ThreadPool();

private:
    ThreadPool();
    struct Batch;
    void start(unsigned count);
    void stop();
    void workerLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Batch*> m_queue;
    std::vector<std::thread> m_workers;
    unsigned m_running = 0; ///< batches in flight
    bool m_stopping = false;
    uint64_t m_calls = 0;
    std::mutex m_resize; ///< one resize at a time
};

/// The multi-thread suite, version 1, over ThreadPool::shared().
const OfxMultiThreadSuiteV1* multiThreadSuiteV1();

} // namespace dovedadi::host
