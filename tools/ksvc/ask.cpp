/*
 * Serves a request as a blocking ask, an asynchronous ask or a push. The record is checked by
 * Accept, which also finds the session and the service. The two asks then take a Plan that fixes
 * both the wait and the outcome. Ask sleeps through the wait on the caller's thread and answers
 * afterwards, while AskAsync builds the response first and passes it to Submit with the time it is
 * due.
 */
#include "ask.h"

#include <chrono>
#include <thread>

#include "counters.h"
#include "ksvc_options.h"
#include "library.h"
#include "response.h"
#include "services.h"

namespace ksvc {

namespace {

// What an ask does, decided when it is made: how long it takes and how it ends.
struct Plan {
    std::chrono::milliseconds wait;
    int32_t outcome;  // KSVC_OK to answer, or KSVC_E_TIMEOUT / KSVC_E_CLOUD_FAILURE
};

Plan MakePlan(Session& session, int32_t timeout) {
    const std::chrono::milliseconds latency(session.latencyMs.load(std::memory_order_relaxed));
    // A negative timeout means no limit. With a latency of 200 and a timeout of 50 the ask waits
    // 50 ms and ends in KSVC_E_TIMEOUT; a latency equal to the timeout is still in time. No
    // failure is drawn for an ask that times out.
    if (timeout >= 0 && latency > std::chrono::milliseconds(timeout)) {
        return {std::chrono::milliseconds(timeout), KSVC_E_TIMEOUT};
    }
    return {latency, session.DrawFailure() ? KSVC_E_CLOUD_FAILURE : KSVC_OK};
}

// The checks every form of asking makes before it accepts a request.
struct Accepted {
    int32_t code = KSVC_OK;
    std::shared_ptr<Session> session;
    Service service = Service::kEcho;
    // The views own no bytes, so they must be used while the text they point to still exists.
    std::vector<std::string_view> questions;
};

Accepted Accept(SessionHandle handle, const RequestRecord* request) {
    Accepted accepted;
    // The order of the tests decides which code a request with several faults gets: a bad handle,
    // for example, is reported before an unknown service.
    if (request == nullptr || request->service == nullptr) {
        accepted.code = KSVC_E_INVALID_ARGUMENT;
        return accepted;
    }
    // The shared pointer keeps the session object alive through the sleep in Ask, even if other
    // references to it go away meanwhile.
    accepted.session = FindSession(handle);
    if (accepted.session == nullptr) {
        accepted.code = KSVC_E_BAD_HANDLE;
        return accepted;
    }
    const std::optional<Service> service = FindService(request->service);
    if (!service) {
        accepted.code = KSVC_E_UNKNOWN_SERVICE;
        return accepted;
    }
    accepted.service = *service;
    if (!ReadQuestions(*request, accepted.questions)) {
        accepted.code = KSVC_E_INVALID_ARGUMENT;
        return accepted;
    }
    // Only a lookup needs a table. For other services the table may be null, and the asks pass it
    // to Answer as it is.
    if (accepted.service == Service::kLookup && accepted.session->table == nullptr) {
        accepted.code = KSVC_E_NO_TABLE;
    }
    return accepted;
}

}  // namespace

int32_t Ask(SessionHandle handle, const RequestRecord* request, ResponseRecord** response) {
    if (response == nullptr) {
        return KSVC_E_INVALID_ARGUMENT;
    }
    *response = nullptr;
    Accepted accepted = Accept(handle, request);
    if (accepted.code != KSVC_OK) {
        return accepted.code;
    }
    const Plan plan = MakePlan(*accepted.session, request->timeout);
    if (plan.wait.count() > 0) {
        std::this_thread::sleep_for(plan.wait);
    }
    if (plan.outcome != KSVC_OK) {
        Counters::asksFailed.fetch_add(1, std::memory_order_relaxed);
        return plan.outcome;
    }
    const int32_t code =
        Answer(accepted.service, accepted.session->table.get(), accepted.questions, response);
    if (code == KSVC_OK) {
        Counters::asksServed.fetch_add(1, std::memory_order_relaxed);
    }
    return code;
}

int32_t AskAsync(SessionHandle handle, const RequestRecord* request, KsCompletion completion, void* context) {
    if (completion == nullptr) {
        return KSVC_E_INVALID_ARGUMENT;
    }
    Accepted accepted = Accept(handle, request);
    if (accepted.code != KSVC_OK) {
        return accepted.code;
    }
    const Plan plan = MakePlan(*accepted.session, request->timeout);
    Task task;
    // Taken before the answer is built, so that work counts towards the wait instead of being
    // added to it.
    task.due = Clock::now() + plan.wait;
    if (plan.outcome == KSVC_OK) {
        const int32_t code =
            Answer(accepted.service, accepted.session->table.get(), accepted.questions, &task.response);
        if (code != KSVC_OK) {
            return code;
        }
    } else {
        // A planned timeout or failure is not returned to the caller but travels as the status of
        // a response without answers, which goes to Submit like any other.
        task.response = MakeResponse(plan.outcome, {});
        if (task.response == nullptr) {
            return KSVC_E_NO_RESOURCES;
        }
    }
    // Copied out because task is moved into Submit. The pointer is used again only when Submit
    // refuses; after a success the response belongs to the task.
    ResponseRecord* response = task.response;
    task.session = std::move(accepted.session);
    task.completion = completion;
    task.context = context;
    const int32_t code = Submit(std::move(task));
    if (code != KSVC_OK) {
        FreeResponse(response);  // refused: no completion, so the response is ours to drop
    }
    return code;
}

int32_t PushInfo(SessionHandle handle, const RequestRecord* request) {
    const Accepted accepted = Accept(handle, request);
    // A push is checked like an ask but gets no plan and no response; an accepted one is only
    // counted.
    if (accepted.code == KSVC_OK) {
        Counters::pushes.fetch_add(1, std::memory_order_relaxed);
    }
    return accepted.code;
}

}  // namespace ksvc
