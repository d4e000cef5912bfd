// SPDX-License-Identifier: Apache-2.0
// A serial background queue with a group: jobs run one at a time, in order, on a
// thread of the queue's own (started with the first job), and wait() returns once
// every job submitted so far has run.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace q9 {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    /// Lets queued jobs run, then joins the thread (or lets it go when called on it).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    /// False when no thread could be started; the job is then dropped.
    bool async(std::function<void()> job);
    /// Blocks, without a time limit, until every submitted job has run.
    void wait();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace q9
