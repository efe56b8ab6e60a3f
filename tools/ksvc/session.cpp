#include "session.h"

#include <chrono>

#include "counters.h"
#include "location.h"

namespace ksref {

namespace {

constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15u;
constexpr intptr_t kMaxLatencyMs = 3600000;
constexpr intptr_t kMaxWorkers = 64;

// splitmix64's output function: a well-mixed value from each step of a Weyl sequence.
uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Each session's sequence starts from a seed of its own, the same in every run.
constinit std::atomic<uint64_t> nextSeed{0x4B530001};

bool InRange(intptr_t option, intptr_t value) {
    switch (option) {
        case KSVC_OPTION_LATENCY_MS:
            return value >= 0 && value <= kMaxLatencyMs;
        case KSVC_OPTION_FAILURE_PERCENT:
            return value >= 0 && value <= 100;
        default:
            return value >= 1 && value <= kMaxWorkers;
    }
}

// A setting of the library's defaults or of one session; null for another option.
std::atomic<int32_t>* Setting(std::atomic<int32_t>& latency, std::atomic<int32_t>& failure, intptr_t option) {
    switch (option) {
        case KSVC_OPTION_LATENCY_MS:
            return &latency;
        case KSVC_OPTION_FAILURE_PERCENT:
            return &failure;
        default:
            return nullptr;
    }
}

}  // namespace

// What an ask does, decided when it is made: how long it takes and how it ends.
struct Session::Plan {
    std::chrono::milliseconds wait;
    int32_t outcome;  // KSVC_OK to answer, or KSVC_E_TIMEOUT / KSVC_E_CLOUD_FAILURE
};

Session::Session()
    : _latencyMs(Defaults::latencyMs.load()),
      _failurePercent(Defaults::failurePercent.load()),
      _random(nextSeed.fetch_add(1)) {}

int32_t Session::Open() {
    std::FILE* file = OpenBesideLibrary(kLookupTableFile);
    if (file == nullptr) {
        return KSVC_OK;
    }
    auto table = std::make_unique<LookupTable>();
    if (table->Load(file)) {
        _table = std::move(table);
    }
    std::fclose(file);
    return KSVC_OK;
}

int32_t Session::Accept(const ksvc::Request& request, Service& service) const {
    const std::optional<Service> found = FindService(request.service());
    if (!found) {
        return KSVC_E_UNKNOWN_SERVICE;
    }
    service = *found;
    return service == Service::kLookup && _table == nullptr ? KSVC_E_NO_TABLE : KSVC_OK;
}

Session::Plan Session::MakePlan(int32_t timeout) {
    const std::chrono::milliseconds latency(_latencyMs.load(std::memory_order_relaxed));
    if (timeout >= 0 && latency > std::chrono::milliseconds(timeout)) {
        return {std::chrono::milliseconds(timeout), KSVC_E_TIMEOUT};
    }
    return {latency, DrawFailure() ? KSVC_E_CLOUD_FAILURE : KSVC_OK};
}

bool Session::DrawFailure() {
    const int32_t percent = _failurePercent.load(std::memory_order_relaxed);
    if (percent <= 0) {
        return false;
    }
    const uint64_t draw = Mix(_random.fetch_add(kGoldenGamma, std::memory_order_relaxed) + kGoldenGamma);
    return draw % 100 < static_cast<uint64_t>(percent);
}

int32_t Session::Ask(const ksvc::Request& request, ksvc::Response& response) {
    Service service = Service::kEcho;
    if (const int32_t code = Accept(request, service); code != KSVC_OK) {
        return code;
    }
    const Plan plan = MakePlan(request.timeout());
    if (plan.wait.count() > 0) {
        ksvc::SleepFor(plan.wait);
    }
    if (plan.outcome != KSVC_OK) {
        Counters::asksFailed.fetch_add(1, std::memory_order_relaxed);
        return plan.outcome;
    }
    response = Answer(service, _table.get(), request);
    if (response) {
        Counters::asksServed.fetch_add(1, std::memory_order_relaxed);
    }
    return KSVC_OK;
}

int32_t Session::AskAsync(const ksvc::Request& request, ksvc::Completion& done) {
    Service service = Service::kEcho;
    if (const int32_t code = Accept(request, service); code != KSVC_OK) {
        return code;
    }
    // The response is made now, while the request can be read; the pool hands it over when due.
    const Plan plan = MakePlan(request.timeout());
    const bool answered = plan.outcome == KSVC_OK;
    ksvc::Response response =
        answered ? Answer(service, _table.get(), request) : ksvc::Response::Make(plan.outcome);
    if (!response) {
        return KSVC_E_NO_RESOURCES;
    }
    const ksvc::Clock::time_point due =
        plan.wait.count() > 0 ? ksvc::Clock::now() + plan.wait : ksvc::Clock::time_point{};
    if (ksvc::Pool::Deliver(done, std::move(response), due) != 0) {
        return KSVC_E_NO_RESOURCES;
    }
    (answered ? Counters::asksServed : Counters::asksFailed).fetch_add(1, std::memory_order_relaxed);
    return KSVC_OK;
}

int32_t Session::Push(const ksvc::Request& request) {
    Service service = Service::kEcho;
    const int32_t code = Accept(request, service);
    if (code == KSVC_OK) {
        Counters::pushes.fetch_add(1, std::memory_order_relaxed);
    }
    return code;
}

int32_t Session::SetOption(intptr_t option, intptr_t value, intptr_t extra) {
    std::atomic<int32_t>* setting = Setting(_latencyMs, _failurePercent, option);
    if (setting == nullptr) {
        // The pool's size is library-wide whatever the handle.
        return option == KSVC_OPTION_WORKERS ? SetLibraryOption(option, value, extra) : KSVC_E_UNKNOWN_OPTION;
    }
    if (!InRange(option, value)) {
        return KSVC_E_BAD_OPTION_VALUE;
    }
    setting->store(static_cast<int32_t>(value));
    return KSVC_OK;
}

int32_t Session::GetOption(intptr_t option, intptr_t& value) {
    if (const std::atomic<int32_t>* setting = Setting(_latencyMs, _failurePercent, option)) {
        value = setting->load();
        return KSVC_OK;
    }
    return GetLibraryOption(option, value);
}

int32_t Session::SetLibraryOption(intptr_t option, intptr_t value, intptr_t /*extra*/) {
    std::atomic<int32_t>* setting = Setting(Defaults::latencyMs, Defaults::failurePercent, option);
    if (setting == nullptr && option != KSVC_OPTION_WORKERS) {
        return KSVC_E_UNKNOWN_OPTION;
    }
    if (!InRange(option, value)) {
        return KSVC_E_BAD_OPTION_VALUE;
    }
    if (setting == nullptr) {
        ksvc::Pool::SetWorkers(static_cast<int32_t>(value));
    } else {
        setting->store(static_cast<int32_t>(value));
    }
    return KSVC_OK;
}

int32_t Session::GetLibraryOption(intptr_t option, intptr_t& value) {
    if (const std::atomic<int32_t>* setting =
            Setting(Defaults::latencyMs, Defaults::failurePercent, option)) {
        value = setting->load();
        return KSVC_OK;
    }
    switch (option) {
        case KSVC_OPTION_WORKERS:
            value = ksvc::Pool::Workers();
            return KSVC_OK;
        case KSVC_OPTION_RESPONSES_OUT:
            value = static_cast<intptr_t>(ksvc::Response::MadeCount());
            return KSVC_OK;
        case KSVC_OPTION_RESPONSES_FREED:
            value = static_cast<intptr_t>(ksvc::Response::FreedCount());
            return KSVC_OK;
        case KSVC_OPTION_ASKS_SERVED:
            value = static_cast<intptr_t>(Counters::asksServed.load());
            return KSVC_OK;
        case KSVC_OPTION_ASKS_FAILED:
            value = static_cast<intptr_t>(Counters::asksFailed.load());
            return KSVC_OK;
        case KSVC_OPTION_PUSHES:
            value = static_cast<intptr_t>(Counters::pushes.load());
            return KSVC_OK;
        case KSVC_OPTION_SESSIONS:
            value = static_cast<intptr_t>(ksvc::OpenSessions());
            return KSVC_OK;
        case KSVC_OPTION_PENDING:
            value = static_cast<intptr_t>(ksvc::Pool::Pending());
            return KSVC_OK;
        case KSVC_OPTION_WORKERS_RUNNING:
            value = static_cast<intptr_t>(ksvc::Pool::Running());
            return KSVC_OK;
        default:
            return KSVC_E_UNKNOWN_OPTION;
    }
}

}  // namespace ksref

KSVC_LIBRARY(ksref::Session)
