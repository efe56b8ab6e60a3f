// The worker threads that serve asynchronous asks. They start with the first ask after the pool
// was made or stopped, never when the library is loaded, and are joined by Stop, never by a
// static destructor or the library's entry point.
#pragma once

#include <kscloud/kscloud.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "session.h"

namespace ksvc {

using Clock = std::chrono::steady_clock;

// One accepted asynchronous ask: its response is made when the ask is accepted and handed to
// the completion when it is due.
struct Task {
    Clock::time_point due;
    uint64_t order = 0;  // keeps asks that are due at the same time in the order they came
    std::shared_ptr<Session> session;
    ResponseRecord* response = nullptr;
    KsCompletion completion = nullptr;
    void* context = nullptr;
};

class Pool {
public:
    Pool() = default;
    ~Pool();  // the pool is stopped before it goes
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues the task, starting the workers when none run. False, with nothing queued, when not
    // one worker could be started or no memory could be had.
    bool Submit(Task task);

    // Waits until every accepted task has completed, then joins the workers. Tasks submitted
    // meanwhile are waited for too; tasks submitted afterwards start a new set of workers.
    void Stop();

    // Waits until every task of the session has completed.
    void WaitFor(const Session& session);

    // True on one of this pool's worker threads (that is, inside a completion).
    bool OnWorkerThread();

    std::size_t Pending();
    std::size_t Workers();

private:
    void Work(uint64_t crew);

    std::mutex _lock;
    std::condition_variable _wake;  // a task came, or the crew was retired
    std::condition_variable _done;  // a task completed
    std::vector<Task> _queue;       // a heap, earliest due first
    std::vector<std::thread> _threads;
    uint64_t _crew = 0;  // workers of an older crew leave
    uint64_t _order = 0;
    std::size_t _pending = 0;
};

}  // namespace ksvc
