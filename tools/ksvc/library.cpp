#include "library.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "ksvc_options.h"
#include "location.h"

namespace ksvc {

namespace {

struct Registry {
    std::unordered_map<SessionHandle, std::shared_ptr<Session>> sessions;
    std::shared_ptr<const LookupTable> table;
    Pool pool;
};

// Both locks and the pointer are constant-initialised and trivially destructible: loading and
// unloading the library run no code of ours.
//
// registryLock guards the pointer and the session map. Asks hold it shared only to find their
// session (and to queue an asynchronous ask), never while they wait.
constinit std::shared_mutex registryLock;
constinit Registry* registry = nullptr;
// lifecycleLock serialises what waits for the pool and may give the registry back (StopPool and
// the closing of sessions outside a completion), so that the registry outlives their waits.
// It is never taken on a worker thread: a completion's own calls must not wait for the waiters.
constinit std::shared_mutex lifecycleLock;
// Handles are never reused, not even by a later registry, so a stale handle is refused.
constinit std::atomic<SessionHandle> nextHandle{0x4B530001};

std::shared_ptr<const LookupTable> LoadTable() {
    auto table = std::make_shared<LookupTable>();
    const std::filesystem::path folder = LibraryFolder();
    if (folder.empty() || !table->Load(folder / kLookupTableFile)) {
        return nullptr;
    }
    return table;
}

// Gives the registry back once no session is open and no worker runs. Called under
// lifecycleLock, so no one else is waiting on its pool.
void RetireIfUnused(Registry* candidate) {
    {
        std::unique_lock lock(registryLock);
        if (registry != candidate || !candidate->sessions.empty() || candidate->pool.Workers() != 0) {
            return;
        }
        registry = nullptr;
    }
    delete candidate;
}

Registry* CurrentRegistry() {
    std::shared_lock lock(registryLock);
    return registry;
}

// True inside a completion. The registry cannot go while the lock is held.
bool OnWorkerThread() {
    std::shared_lock lock(registryLock);
    return registry != nullptr && registry->pool.OnWorkerThread();
}

}  // namespace

int32_t OpenSession(SessionHandle* handle) {
    if (handle == nullptr) {
        return KSVC_E_INVALID_ARGUMENT;
    }
    std::unique_lock lock(registryLock);
    if (registry == nullptr) {
        auto made = std::make_unique<Registry>();
        made->table = LoadTable();
        registry = made.release();
    }
    const SessionHandle made = nextHandle.fetch_add(1);
    registry->sessions.emplace(made, std::make_shared<Session>(made, registry->table));
    *handle = made;
    return KSVC_OK;
}

int32_t CloseSession(SessionHandle handle) {
    if (OnWorkerThread()) {
        // Inside a completion: close the handle, but wait for nothing, or the worker would wait
        // for itself. The session's queued asks still complete; the pool stays until the next
        // stop or the next last close made outside a completion. (A worker keeps the registry.)
        std::unique_lock lock(registryLock);
        return registry->sessions.erase(handle) == 1 ? KSVC_OK : KSVC_E_BAD_HANDLE;
    }
    std::unique_lock lifecycle(lifecycleLock);
    Registry* owner = nullptr;
    std::shared_ptr<Session> session;
    bool last = false;
    {
        std::unique_lock lock(registryLock);
        if (registry == nullptr) {
            return KSVC_E_BAD_HANDLE;
        }
        const auto found = registry->sessions.find(handle);
        if (found == registry->sessions.end()) {
            return KSVC_E_BAD_HANDLE;
        }
        owner = registry;
        session = std::move(found->second);
        owner->sessions.erase(found);
        last = owner->sessions.empty();
    }
    owner->pool.WaitFor(*session);
    if (last) {
        owner->pool.Stop();
        RetireIfUnused(owner);
    }
    return KSVC_OK;
}

std::shared_ptr<Session> FindSession(SessionHandle handle) {
    std::shared_lock lock(registryLock);
    if (registry == nullptr) {
        return nullptr;
    }
    const auto found = registry->sessions.find(handle);
    return found == registry->sessions.end() ? nullptr : found->second;
}

int32_t Submit(Task task) {
    std::shared_lock lock(registryLock);
    // The registry cannot go while this lock is held; the session must still be open in it.
    if (registry == nullptr || registry->sessions.count(task.session->handle) == 0) {
        return KSVC_E_BAD_HANDLE;
    }
    return registry->pool.Submit(std::move(task)) ? KSVC_OK : KSVC_E_NO_RESOURCES;
}

int32_t StopPool() {
    if (OnWorkerThread()) {
        return KSVC_E_IN_COMPLETION;
    }
    std::unique_lock lifecycle(lifecycleLock);
    Registry* owner = CurrentRegistry();
    if (owner != nullptr) {
        owner->pool.Stop();
        RetireIfUnused(owner);
    }
    return KSVC_OK;
}

std::size_t OpenSessions() {
    std::shared_lock lock(registryLock);
    return registry == nullptr ? 0 : registry->sessions.size();
}

std::size_t PendingAsks() {
    std::shared_lock lock(registryLock);
    return registry == nullptr ? 0 : registry->pool.Pending();
}

std::size_t RunningWorkers() {
    std::shared_lock lock(registryLock);
    return registry == nullptr ? 0 : registry->pool.Workers();
}

}  // namespace ksvc
