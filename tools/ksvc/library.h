// The library's sessions and its worker pool: made by the first ksvelion_init, and given back
// when the last session has closed and the pool has been joined, so that nothing is left behind
// when the host unloads the library.
#pragma once

#include <kscloud/kscloud.h>

#include <cstddef>
#include <memory>

#include "pool.h"
#include "session.h"

namespace ksvc {

// Makes a session and stores its handle.
int32_t OpenSession(SessionHandle* handle);

// Closes a session after its asynchronous asks have completed (without waiting when called
// from a completion); the last one also stops the pool.
int32_t CloseSession(SessionHandle handle);

// The open session of handle, or null.
std::shared_ptr<Session> FindSession(SessionHandle handle);

// Queues an accepted asynchronous ask of an open session. KSVC_E_BAD_HANDLE when the session
// has closed meanwhile, KSVC_E_NO_RESOURCES when no worker could be started.
int32_t Submit(Task task);

// Waits for every accepted asynchronous ask, then joins the workers. KSVC_E_IN_COMPLETION on a
// worker thread, where waiting would wait for itself.
int32_t StopPool();

// The state now, for the read-only options.
std::size_t OpenSessions();
std::size_t PendingAsks();
std::size_t RunningWorkers();

}  // namespace ksvc
