/*
 * Runs delayed completions on a set of threads that share one mutex and one heap ordered by due
 * time. Submit starts the threads if there are none, queues the task and raises the pending
 * counts; a worker sleeps until the front task is due, delivers it unlocked, then lowers the
 * counts. Stop and WaitFor sleep on those counts. A crew number tells workers that have been
 * retired to leave, while a later Submit can already start new ones.
 */
#include "pool.h"

#include <algorithm>
#include <exception>
#include <new>

#include "counters.h"
#include "ksvc_options.h"

namespace ksvc {

namespace {

// Orders the heap so that its front is the earliest task.
bool Later(const Task& a, const Task& b) {
    // The standard heap keeps its greatest element in front, so "greater" must mean later. With
    // equal due times, order 3 comes out before order 5.
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

void Deliver(Task& task) {
    // Read before the completion runs, since the completion may free the response.
    const int32_t status = task.response->status;
    auto& counter =
        status == KSVC_OK || status == KSVC_STATUS_NOT_FOUND ? Counters::asksServed : Counters::asksFailed;
    counter.fetch_add(1, std::memory_order_relaxed);
    try {
        task.completion(task.response, task.context);
    } catch (...) {
        // A host's completion that throws must not take the worker down with it.
    }
}

}  // namespace

Pool::~Pool() {
    Stop();
}

bool Pool::Submit(Task task) {
    std::unique_lock lock(_lock);
    if (_threads.empty()) {
        const int32_t workers = Defaults::workers.load();
        for (int32_t i = 0; i < workers; ++i) {
            try {
                _threads.emplace_back(&Pool::Work, this, _crew);
            } catch (const std::exception&) {
                break;  // as many as the system gives (threads, memory); one is enough
            }
        }
        if (_threads.empty()) {
            return false;
        }
    }
    task.order = _order++;
    Session& session = *task.session;
    try {
        _queue.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::push_heap(_queue.begin(), _queue.end(), Later);
    // Raised under the same lock as the push, so no worker can finish the task and lower the
    // counts first.
    ++session.pendingAsks;
    ++_pending;
    lock.unlock();
    _wake.notify_one();
    return true;
}

void Pool::Stop() {
    std::vector<std::thread> retired;
    {
        std::unique_lock lock(_lock);
        _done.wait(lock, [&] { return _pending == 0; });
        // Done in one locked step with the swap: a Submit that follows finds no threads and starts
        // workers with the new number. The joins come after unlocking, because a worker needs the
        // lock to see that its crew is over.
        ++_crew;
        retired.swap(_threads);
    }
    _wake.notify_all();
    for (std::thread& thread : retired) {
        thread.join();
    }
}

void Pool::WaitFor(const Session& session) {
    std::unique_lock lock(_lock);
    _done.wait(lock, [&] { return session.pendingAsks == 0; });
}

bool Pool::OnWorkerThread() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(_lock);
    return std::any_of(_threads.begin(), _threads.end(),
                       [&](const std::thread& thread) { return thread.get_id() == self; });
}

std::size_t Pool::Pending() {
    std::lock_guard lock(_lock);
    return _pending;
}

std::size_t Pool::Workers() {
    std::lock_guard lock(_lock);
    return _threads.size();
}

void Pool::Work(uint64_t crew) {
    std::unique_lock lock(_lock);
    for (;;) {
        if (crew != _crew) {
            return;
        }
        if (_queue.empty()) {
            _wake.wait(lock);
            continue;
        }
        // Copied, not referenced: the queue may change while the wait has released the lock. After
        // waking, the loop looks at the front again, as an earlier task may have arrived.
        const Clock::time_point due = _queue.front().due;
        if (due > Clock::now()) {
            _wake.wait_until(lock, due);
            continue;
        }
        std::pop_heap(_queue.begin(), _queue.end(), Later);
        Task task = std::move(_queue.back());
        _queue.pop_back();
        // Completions run unlocked, so they can call back into the pool and other workers can go
        // on.
        lock.unlock();
        Deliver(task);
        lock.lock();
        // Lowered only once the completion has returned, so WaitFor and Stop also cover a
        // completion that is still running.
        --task.session->pendingAsks;
        --_pending;
        _done.notify_all();
        // The task, and perhaps its session with it, goes here, under the lock: a session's
        // end touches nothing of the pool.
    }
}

}  // namespace ksvc
