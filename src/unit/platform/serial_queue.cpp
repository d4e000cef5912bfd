// SPDX-License-Identifier: Apache-2.0
#include "platform/serial_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace q9 {

// The worker holds the shared state too, so a queue destroyed from one of its own
// jobs (the last owner going away there) does not pull the state from under it.
struct SerialQueue::Shared {
    std::string label;
    std::mutex mutex;
    std::condition_variable work, idle;
    std::deque<std::function<void()>> jobs;
    int pending = 0; // submitted and not yet finished (the group)
    bool stop = false;
    bool started = false;
    std::thread thread;
};

namespace {

void workerMain(std::shared_ptr<SerialQueue::Shared> s) {
    std::string name = s->label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            s->work.wait(lock, [&] { return s->stop || !s->jobs.empty(); });
            if (s->jobs.empty()) return;
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
        job = nullptr; // whatever the job held goes before the group is told
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            --s->pending;
        }
        s->idle.notify_all();
    }
}

} // namespace

SerialQueue::SerialQueue(std::string label) : m_shared(std::make_shared<Shared>()) {
    m_shared->label = std::move(label);
}

SerialQueue::~SerialQueue() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
        t = std::move(m_shared->thread);
    }
    m_shared->work.notify_all();
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
}

bool SerialQueue::async(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->stop) return false;
    if (!m_shared->started) {
        try {
            m_shared->thread = std::thread(workerMain, m_shared);
        } catch (const std::system_error&) {
            return false;
        }
        m_shared->started = true;
    }
    m_shared->jobs.push_back(std::move(job));
    ++m_shared->pending;
    m_shared->work.notify_one();
    return true;
}

void SerialQueue::wait() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->idle.wait(lock, [&] { return m_shared->pending == 0; });
}

} // namespace q9
