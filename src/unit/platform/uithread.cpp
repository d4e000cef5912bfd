// SPDX-License-Identifier: Apache-2.0
#include "platform/uithread.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <new>

namespace q9 {

namespace {

// Without a window the loop only waits for work; this bounds a wait all the same
// so that a lost wake-up costs a moment, never a hang.
constexpr double kMaxWait = 0.25;

} // namespace

UiThread& UiThread::get() {
    // When the plug-in is unloaded or the process exits, the thread is stopped first
    // and the object goes after it. A thread that cannot be stopped (one running a
    // window while the process ends) keeps the object: it is never destroyed under it.
    alignas(UiThread) static unsigned char storage[sizeof(UiThread)];
    static UiThread* thread = new (storage) UiThread;
    static struct Stop {
        UiThread* t;
        ~Stop() { UiThread::shutdown(t); }
    } stop{thread};
    return *thread;
}

void UiThread::shutdown(UiThread* t) {
    if (t->stop()) t->~UiThread();
}

UiThread::UiThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread = std::thread([this] { main(); });
    m_cv.wait(lock, [this] { return m_id.load() != std::thread::id(); });
}

bool UiThread::stop() {
    // The plug-in is being unloaded or the process ends. The idle thread stops at
    // once; one still running a window cannot be stopped safely and is let go.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        if (m_source) m_source->wake();
    }
    m_cv.notify_all();
    if (!m_thread.joinable()) return true;
    if (m_depth.load() > 1 || isCurrent()) {
        m_thread.detach();
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_cv.wait_for(lock, std::chrono::seconds(2), [this] { return m_exited; })) {
        lock.unlock();
        m_thread.join();
        return true;
    }
    lock.unlock();
    m_thread.detach();
    return false;
}

void UiThread::main() {
    pthread_setname_np(pthread_self(), "dovedadi.ui");
    // Only this thread speaks X. A write to a server that went away must come back as
    // an error for the lost-connection handling, not raise SIGPIPE, whose default ends
    // the host; blocked here, it stays pending on this thread alone.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_id.store(std::this_thread::get_id());
    }
    m_cv.notify_all();
    runUntil([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_quit;
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exited = true;
        m_tasks.clear();
    }
    m_cv.notify_all();
}

bool UiThread::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit) return false;
        m_tasks.push_back(std::move(task));
        if (m_source) m_source->wake();
    }
    m_cv.notify_all();
    return true;
}

void UiThread::runAndWait(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    bool queued = post([&] {
        try {
            task();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    if (!queued) return;
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

bool UiThread::runOneTask() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tasks.empty()) return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    try {
        task();
    } catch (...) {
        // Posted work never takes the loop down.
    }
    return true;
}

int UiThread::addTimer(double seconds, std::function<void()> fire) {
    auto interval = std::max(seconds, 0.001);
    Timer t{m_nextTimer++, interval,
            std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(interval)),
            std::move(fire)};
    m_timers.push_back(std::move(t));
    return m_timers.back().id;
}

void UiThread::removeTimer(int id) {
    for (Timer& t : m_timers)
        if (t.id == id) t.fire = nullptr; // swept after firing, which may be under way
}

void UiThread::fireTimers() {
    auto now = std::chrono::steady_clock::now();
    // By id: a callback may add or remove timers.
    std::vector<int> due;
    for (const Timer& t : m_timers)
        if (t.fire && t.next <= now) due.push_back(t.id);
    for (int id : due) {
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
        if (it == m_timers.end() || !it->fire) continue;
        auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(it->interval));
        it->next += step;
        if (it->next <= now) it->next = now + step; // fell behind: no burst of catch-up ticks
        std::function<void()> fire = it->fire;
        try {
            fire();
        } catch (...) {
        }
    }
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [](const Timer& t) { return !t.fire; }),
                   m_timers.end());
}

double UiThread::secondsToNextTimer() const {
    double wait = kMaxWait;
    auto now = std::chrono::steady_clock::now();
    for (const Timer& t : m_timers) {
        if (!t.fire) continue;
        double s = std::chrono::duration<double>(t.next - now).count();
        wait = std::min(wait, std::max(s, 0.0));
    }
    return wait;
}

void UiThread::setEventSource(EventSource* source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = source;
}

void UiThread::runUntil(const std::function<bool()>& done) {
    ++m_depth;
    while (!done()) {
        bool ranTask = false;
        while (runOneTask()) {
            ranTask = true;
            if (done()) break;
        }
        if (done()) break;
        fireTimers();
        if (done()) break;

        EventSource* source;
        bool pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            source = m_source;
            pending = !m_tasks.empty();
        }
        double wait = (pending || ranTask) ? 0.0 : secondsToNextTimer();
        if (source) {
            source->pump(wait);
        } else if (wait > 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, std::chrono::duration<double>(wait), [this] { return !m_tasks.empty() || m_quit; });
        }
    }
    --m_depth;
}

} // namespace q9
