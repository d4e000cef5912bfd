// SPDX-License-Identifier: Apache-2.0
#include "host/thread_pool.h"

#include <atomic>
#include <new>

namespace dovedadi::host {

namespace {
// Set only around a batch call, so a worker that is waiting for work does not count as spawned.
// run tests it to recognise a nested call.
thread_local bool t_spawned = false;
// The i of the call running on this thread. A nested run changes it for a while and puts it back.
thread_local unsigned t_index = 0;
} // namespace

// One run call's work, shared between the caller and the workers that join. It lives on the
// caller's stack, so the caller may not return while a worker can still reach it.
struct ThreadPool::Batch {
    OfxThreadFunctionV1* fn = nullptr;
    unsigned n = 0;
    void* arg = nullptr;
    // The next call to hand out. It is atomic because workers take numbers from it without holding
    // the mutex.
    std::atomic<unsigned> next{0};
    unsigned done = 0;      ///< guarded by the pool's mutex
    unsigned takers = 0;    ///< workers still allowed to join this batch
    unsigned active = 0;    ///< workers inside the batch's loop
    std::condition_variable finished;
};

ThreadPool& ThreadPool::shared()
{
    // Built on the first use, which C++ makes once only even when several threads arrive together.
    static ThreadPool pool;
    return pool;
}

ThreadPool::ThreadPool() { start(0); }

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::start(unsigned count)
{
    // hardware_concurrency may answer 0 when it cannot tell, hence the floor of one worker.
    if (count == 0)
        count = std::max(1u, std::thread::hardware_concurrency());
    m_stopping = false;
    for (unsigned i = 0; i < count; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

// Lets running batches finish, then ends and joins the workers. Once m_stopping is set, run
// refuses new batches until start clears it.
void ThreadPool::stop()
{
    {
        std::unique_lock lock(m_mutex);
        // Waiting and setting m_stopping happen under one lock, so no batch can be queued between
        // the two.
        m_idle.wait(lock, [this] { return m_running == 0; });
        m_stopping = true;
    }
    // Idle workers sleep on m_wake and must be woken to see m_stopping, or join would wait
    // forever.
    m_wake.notify_all();
    for (auto& t : m_workers)
        t.join();
    m_workers.clear();
}

// Must not change the count from inside a batch call: stop would wait for the very batch that is
// calling.
void ThreadPool::setThreadCount(unsigned count)
{
    std::lock_guard resize(m_resize);
    unsigned want = count ? count : std::max(1u, std::thread::hardware_concurrency());
    {
        std::lock_guard lock(m_mutex);
        if (want == m_workers.size())
            return;
    }
    stop();
    start(want);
}

unsigned ThreadPool::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return unsigned(m_workers.size());
}

uint64_t ThreadPool::callCount() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool ThreadPool::isSpawnedThread() { return t_spawned; }
unsigned ThreadPool::threadIndex() { return t_index; }

OfxStatus ThreadPool::run(OfxThreadFunctionV1* fn, unsigned n, void* arg)
{
    if (!fn)
        return kOfxStatErrValue;
    // Zero asks for one call per worker.
    if (n == 0)
        n = threadCount();
    if (t_spawned) {
        // Nested: the workers may all be busy with the outer batch, so waiting on them
        // could deadlock. Run here, keeping this worker's own index afterwards.
        unsigned saved = t_index;
        for (unsigned i = 0; i < n; ++i) {
            t_index = i;
            fn(i, n, arg);
        }
        t_index = saved;
        std::lock_guard lock(m_mutex);
        m_calls += n;
        return kOfxStatOK;
    }
    Batch batch;
    batch.fn = fn;
    batch.n = n;
    batch.arg = arg;
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return kOfxStatFailed;
    // With 8 workers, 3 calls admit 3 workers, and 20 calls admit 8, which share the calls among
    // them.
    batch.takers = std::min<unsigned>(n, unsigned(m_workers.size()));
    ++m_running;
    m_queue.push_back(&batch);
    // Released first, so that woken workers can take the mutex at once.
    lock.unlock();
    m_wake.notify_all();
    lock.lock();
    // The batch lives on this stack: wait until no worker touches it any more, and take
    // it out of the queue if idle workers never got to it.
    batch.finished.wait(lock, [&] { return batch.done == batch.n && batch.active == 0; });
    // The batch is still queued when fewer workers joined than were allowed: with 8 allowed and 5
    // joined, 3 places are left. The queue would otherwise keep a pointer to a dead stack frame.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        if (*it == &batch) {
            m_queue.erase(it);
            break;
        }
    m_calls += n;
    if (--m_running == 0)
        m_idle.notify_all();
    return kOfxStatOK;
}

void ThreadPool::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The queue is tested before m_stopping, so a worker leaves only when no batch is waiting.
        if (m_queue.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        Batch* b = m_queue.front();
        // Each batch takes at most as many workers as it has calls.
        if (--b->takers == 0)
            m_queue.pop_front();
        ++b->active;
        lock.unlock();
        unsigned ran = 0;
        // Each worker takes numbers until they run out, so a slow call does not hold up the rest.
        // The counter goes past n, once per worker: 3 calls and 3 workers leave it at 6.
        for (unsigned i = b->next++; i < b->n; i = b->next++) {
            t_spawned = true;
            t_index = i;
            b->fn(i, b->n, b->arg);
            t_spawned = false;
            t_index = 0;
            ++ran;
        }
        lock.lock();
        b->done += ran;
        // Notified with the mutex held, so the caller cannot wake and destroy the batch while this
        // worker still uses it.
        if (--b->active == 0 && b->done == b->n)
            b->finished.notify_all();
    }
}

// ---- the suite -------------------------------------------------------------------

namespace {

// Recursive, so that a thread can lock it again, as mutexCreate does when lockCount is above 1.
struct HostMutex {
    std::recursive_mutex m;
};

OfxStatus multiThread(OfxThreadFunctionV1 fn, unsigned n, void* arg) { return ThreadPool::shared().run(fn, n, arg); }

OfxStatus multiThreadNumCPUs(unsigned* n)
{
    if (!n)
        return kOfxStatErrValue;
    *n = ThreadPool::shared().threadCount();
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned* index)
{
    if (!index)
        return kOfxStatErrValue;
    *index = ThreadPool::threadIndex();
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return ThreadPool::isSpawnedThread() ? 1 : 0; }

OfxStatus mutexCreate(OfxMutexHandle* out, int lockCount)
{
    if (!out)
        return kOfxStatErrValue;
    auto* m = new (std::nothrow) HostMutex;
    if (!m)
        return kOfxStatErrMemory;
    // A mutex can be created already held lockCount times by the creator.
    for (int i = 0; i < lockCount; ++i)
        m->m.lock();
    *out = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}

// The mutex must not be held by any thread at this point.
OfxStatus mutexDestroy(const OfxMutexHandle h)
{
    if (!h)
        return kOfxStatErrBadHandle;
    delete reinterpret_cast<HostMutex*>(h);
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle h)
{
    if (!h)
        return kOfxStatErrBadHandle;
    reinterpret_cast<HostMutex*>(h)->m.lock();
    return kOfxStatOK;
}

// Must come from the thread that holds the lock, once for each time it was locked.
OfxStatus mutexUnLock(const OfxMutexHandle h)
{
    if (!h)
        return kOfxStatErrBadHandle;
    reinterpret_cast<HostMutex*>(h)->m.unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle h)
{
    if (!h)
        return kOfxStatErrBadHandle;
    return reinterpret_cast<HostMutex*>(h)->m.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

// Filled by position, in the member order of OfxMultiThreadSuiteV1.
const OfxMultiThreadSuiteV1 s_suite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexDestroy, mutexLock, mutexUnLock, mutexTryLock,
};

} // namespace

const OfxMultiThreadSuiteV1* multiThreadSuiteV1() { return &s_suite; }

} // namespace dovedadi::host
