// The asks one thread keeps pending at once, for the programs that ask from several threads
// and wait for their completions (kshost load, the asynchronous benchmark).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kstools {

// Up to a size of asks pending; the asking thread enters before each ask, a completion leaves
// on whatever thread it runs. A full window waits until half of it is back, so the asking
// thread sleeps once per half window, not once for every completion (a wake-up costs more than
// an ask). A completion takes the lock only to make the count one a waiter waits for (half the
// window, or none), so completions on several threads do not queue on it; and since it gives
// its place back under the lock then, the window may go as soon as WaitEmpty has returned.
class Window {
public:
    explicit Window(int size) : _size(size) {}
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void Enter() {
        if (_pending.load(std::memory_order_acquire) >= _size) {
            std::unique_lock lock(_lock);
            _changed.wait(lock, [&] { return _pending.load(std::memory_order_acquire) <= _size / 2; });
        }
        _pending.fetch_add(1, std::memory_order_acq_rel);
    }

    void Leave() {
        int pending = _pending.load(std::memory_order_relaxed);
        while (!WakesWaiter(pending - 1)) {
            if (_pending.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
                return;
            }
        }
        std::lock_guard lock(_lock);
        if (WakesWaiter(_pending.fetch_sub(1, std::memory_order_acq_rel) - 1)) {
            _changed.notify_all();
        }
    }

    void WaitEmpty() {
        std::unique_lock lock(_lock);
        _changed.wait(lock, [&] { return _pending.load(std::memory_order_acquire) == 0; });
    }

private:
    bool WakesWaiter(int pending) const { return pending == _size / 2 || pending == 0; }

    const int _size;
    std::atomic<int> _pending{0};
    std::mutex _lock;
    std::condition_variable _changed;
};

}  // namespace kstools
