/*
 * Turns option numbers into reads and writes of atomic settings, counters and live pool state.
 * Both entry points first resolve the handle, so a closed handle is refused before the option
 * number is looked at. Writable settings go through one helper that picks the atomic to use,
 * either the session's own or the library's default. What that helper does not know is either the
 * stop request, when setting, or a read-only figure, when getting.
 */
#include "options.h"

#include "counters.h"
#include "ksvc_options.h"
#include "library.h"

namespace ksvc {

namespace {

constexpr intptr_t kMaxLatencyMs = 3600000;
constexpr intptr_t kMaxWorkers = 64;

// A setting of the library's defaults (handle 0) or of one session.
std::atomic<int32_t>* Setting(Session* session, intptr_t option) {
    switch (option) {
        case KSVC_OPTION_LATENCY_MS:
            return session != nullptr ? &session->latencyMs : &Defaults::latencyMs;
        case KSVC_OPTION_FAILURE_PERCENT:
            return session != nullptr ? &session->failurePercent : &Defaults::failurePercent;
        case KSVC_OPTION_WORKERS:
            // The session is ignored here: the worker count is shared, and the pool reads it only
            // when it starts threads.
            return &Defaults::workers;
        default:
            return nullptr;
    }
}

bool InRange(intptr_t option, intptr_t value) {
    switch (option) {
        case KSVC_OPTION_LATENCY_MS:
            return value >= 0 && value <= kMaxLatencyMs;
        case KSVC_OPTION_FAILURE_PERCENT:
            return value >= 0 && value <= 100;
        default:
            // Only the worker count gets here, because SetOption has already refused numbers that
            // Setting does not know. A new setting needs its own case, or it would be held to 1 to
            // 64.
            return value >= 1 && value <= kMaxWorkers;
    }
}

// The session of a non-zero handle; error set when it is not open.
std::shared_ptr<Session> SessionOf(SessionHandle handle, int32_t& error) {
    // A null result has two meanings, the defaults (handle 0) or a handle that is not open, so
    // callers must test error and not the pointer.
    std::shared_ptr<Session> session;
    error = KSVC_OK;
    if (handle != 0) {
        session = FindSession(handle);
        if (session == nullptr) {
            error = KSVC_E_BAD_HANDLE;
        }
    }
    return session;
}

}  // namespace

int32_t SetOption(SessionHandle handle, intptr_t option, intptr_t value) {
    int32_t error = KSVC_OK;
    const std::shared_ptr<Session> session = SessionOf(handle, error);
    if (error != KSVC_OK) {
        return error;
    }
    // Handled before Setting, which would report it as unknown. The value is not read, and the
    // call blocks until the pending asks have completed.
    if (option == KSVC_OPTION_STOP) {
        return StopPool();
    }
    std::atomic<int32_t>* setting = Setting(session.get(), option);
    if (setting == nullptr) {
        return KSVC_E_UNKNOWN_OPTION;
    }
    // Checked before the store, which narrows to 32 bits: the largest accepted value, 3600000,
    // fits.
    if (!InRange(option, value)) {
        return KSVC_E_BAD_OPTION_VALUE;
    }
    setting->store(static_cast<int32_t>(value));
    return KSVC_OK;
}

int32_t GetOption(SessionHandle handle, intptr_t option, intptr_t* value) {
    if (value == nullptr) {
        return KSVC_E_INVALID_ARGUMENT;
    }
    int32_t error = KSVC_OK;
    const std::shared_ptr<Session> session = SessionOf(handle, error);
    if (error != KSVC_OK) {
        return error;
    }
    // Settings are tried first; the numbers left are the read-only figures. The stop option can
    // only be set, so reading it ends in the default case as unknown.
    if (const std::atomic<int32_t>* setting = Setting(session.get(), option)) {
        *value = setting->load();
        return KSVC_OK;
    }
    switch (option) {
        case KSVC_OPTION_RESPONSES_OUT:
            *value = static_cast<intptr_t>(Counters::responsesOut.load());
            return KSVC_OK;
        case KSVC_OPTION_RESPONSES_FREED:
            *value = static_cast<intptr_t>(Counters::responsesFreed.load());
            return KSVC_OK;
        case KSVC_OPTION_ASKS_SERVED:
            *value = static_cast<intptr_t>(Counters::asksServed.load());
            return KSVC_OK;
        case KSVC_OPTION_ASKS_FAILED:
            *value = static_cast<intptr_t>(Counters::asksFailed.load());
            return KSVC_OK;
        case KSVC_OPTION_PUSHES:
            *value = static_cast<intptr_t>(Counters::pushes.load());
            return KSVC_OK;
        case KSVC_OPTION_SESSIONS:
            *value = static_cast<intptr_t>(OpenSessions());
            return KSVC_OK;
        case KSVC_OPTION_PENDING:
            *value = static_cast<intptr_t>(PendingAsks());
            return KSVC_OK;
        case KSVC_OPTION_WORKERS_RUNNING:
            *value = static_cast<intptr_t>(RunningWorkers());
            return KSVC_OK;
        default:
            return KSVC_E_UNKNOWN_OPTION;
    }
}

}  // namespace ksvc
