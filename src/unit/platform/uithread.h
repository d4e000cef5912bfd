// SPDX-License-Identifier: Apache-2.0
// The unit's main thread: a thread of its own, started on first use, on which
// every window operation runs. Work from other threads is posted to it. Its loop
// runs posted work, timers and (while a display is open) window-system events,
// and can be entered again from inside (a modal window).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace q9 {

/// Window-system events, pumped by the loop while installed.
class EventSource {
public:
    virtual ~EventSource() = default;
    /// Waits up to timeout seconds for events (0: only what is pending), handles them.
    virtual void pump(double timeout) = 0;
    /// Any thread: ends a pump's wait early.
    virtual void wake() = 0;
};

class UiThread {
public:
    /// Starts the thread on first use; throws std::system_error when it cannot.
    static UiThread& get();

    bool isCurrent() const { return std::this_thread::get_id() == m_id.load(); }
    /// Any thread: queue work; it runs in order on the UI thread. False when the
    /// thread has stopped (process exit) and the work was dropped.
    bool post(std::function<void()> task);
    /// Any thread: run work on the UI thread and wait for it (in place when already there).
    void runAndWait(const std::function<void()>& task);

    // UI thread only.
    /// Runs the loop until done() is true (checked after each piece of work).
    void runUntil(const std::function<bool()>& done);
    int addTimer(double seconds, std::function<void()> fire);
    void removeTimer(int id);
    void setEventSource(EventSource* source);

private:
    UiThread();
    ~UiThread() = default;
    /// Stops the thread; true when it has ended (joined).
    bool stop();
    /// Stops the thread and, once it has ended, destroys the object.
    static void shutdown(UiThread* t);
    void main();
    bool runOneTask();
    void fireTimers();
    double secondsToNextTimer() const;

    struct Timer {
        int id;
        double interval;
        std::chrono::steady_clock::time_point next;
        std::function<void()> fire;
    };

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    EventSource* m_source = nullptr; // under m_mutex: post wakes it
    bool m_quit = false;             // under m_mutex
    bool m_exited = false;           // under m_mutex
    std::atomic<int> m_depth{0};     // nested loops running now
    std::vector<Timer> m_timers;     // UI thread only
    int m_nextTimer = 1;
    std::atomic<std::thread::id> m_id;
    std::thread m_thread;
};

} // namespace q9
