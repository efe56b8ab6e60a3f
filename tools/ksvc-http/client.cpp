#include "client.h"

#include <kscloud/ksvc.hpp>

#include <mutex>

#include "batch_body.h"
#include "ksvc_http.h"

namespace ksvchttp {

// One ask on its way. Only the event thread touches it once the first transfer has started.
struct Client::Gather {
    const ServiceConfig* service = nullptr;
    Clock::time_point deadline;
    std::vector<std::string> urls;  // lookup: one per question
    std::vector<std::string> answers;
    std::size_t left = 0;
    int32_t error = KSVCH_OK;
    bool notFound = false;
    OutcomeDone done;
};

int32_t FailureCode(Failure failure) {
    switch (failure) {
        case Failure::kNone:
            return KSVCH_OK;
        case Failure::kTimeout:
            return KSVCH_E_TIMEOUT;
        case Failure::kConnect:
            return KSVCH_E_CONNECT;
        case Failure::kReset:
            return KSVCH_E_RESET;
        case Failure::kTruncated:
            return KSVCH_E_TRUNCATED;
        case Failure::kTls:
            return KSVCH_E_TLS;
        case Failure::kTooLarge:
            return KSVCH_E_TOO_LARGE;
        case Failure::kCancelled:
            return KSVCH_E_CANCELLED;
        case Failure::kOther:
            break;
    }
    return KSVCH_E_TRANSPORT;
}

namespace {

int32_t HttpCode(long status) {
    return status >= 100 && status <= 999 ? KSVCH_E_HTTP(static_cast<int32_t>(status)) : KSVCH_E_TRANSPORT;
}

EngineSettings SettingsOf(const Config& config) {
    EngineSettings settings;
    settings.connectTimeoutMs = config.connectTimeoutMs;
    settings.connectionsPerHost = config.connectionsPerHost;
    settings.maxBodyBytes = config.maxAnswerBytes;
    settings.caFile = config.caFile;
    settings.verifyTls = config.verifyTls;
    settings.proxy = config.proxy;
    settings.proxyUrl = config.proxyUrl;
    return settings;
}

}  // namespace

Client::Client(Config config, std::unique_ptr<Engine> engine)
    : _config(std::move(config)), _engine(std::move(engine)) {}

Client::~Client() = default;

std::unique_ptr<Client> Client::Open(Config config, int32_t& code, std::string& error) {
    std::unique_ptr<Engine> engine = MakeEngine(SettingsOf(config), code, error);
    if (engine == nullptr) {
        return nullptr;
    }
    code = KSVCH_OK;
    return std::make_unique<Client>(std::move(config), std::move(engine));
}

int32_t Client::Ask(std::string_view serviceName, const std::vector<std::string_view>& questions,
                    int32_t timeoutMs, OutcomeDone done) {
    const ServiceConfig* service = _config.Find(serviceName);
    if (service == nullptr) {
        return KSVCH_E_UNKNOWN_SERVICE;
    }
    if (_inFlight.fetch_add(1, std::memory_order_relaxed) >= _config.maxInFlight) {
        _inFlight.fetch_sub(1, std::memory_order_relaxed);
        return KSVCH_E_BUSY;
    }
    auto gather = std::make_shared<Gather>();
    gather->service = service;
    gather->deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? _config.timeoutMs : timeoutMs);
    gather->done = std::move(done);
    if (service->form == Form::kBatch) {
        gather->left = 1;
        gather->urls.push_back(service->url.Expand(serviceName, {}));
        StartBatch(gather, questions);
        return KSVCH_OK;
    }
    if (questions.empty()) {
        Finish(*gather);
        return KSVCH_OK;
    }
    // Everything the transfers need is made before the first starts: from then on the event
    // thread may be finishing the ask.
    gather->left = questions.size();
    gather->answers.resize(questions.size());
    gather->urls.reserve(questions.size());
    for (const std::string_view question : questions) {
        gather->urls.push_back(service->url.Expand(serviceName, question));
    }
    for (std::size_t i = 0; i < questions.size(); ++i) {
        StartLookup(gather, i, false);
    }
    return KSVCH_OK;
}

void Client::StartLookup(const std::shared_ptr<Gather>& gather, std::size_t index, bool retried) {
    Transfer transfer;
    transfer.url = gather->urls[index];
    transfer.headers = &gather->service->headers;
    transfer.deadline = gather->deadline;
    _engine->Start(std::move(transfer), [this, gather, index, retried](Reply&& reply) {
        FinishQuestion(gather, index, retried, std::move(reply));
    });
}

void Client::FinishQuestion(const std::shared_ptr<Gather>& gather, std::size_t index, bool retried,
                            Reply&& reply) {
    // A GET asks again without harm; a connection the server had closed while it sat idle in
    // the pool is the usual reason for a reset, and a fresh one then serves.
    if (reply.failure == Failure::kReset && !retried && Clock::now() < gather->deadline) {
        StartLookup(gather, index, true);
        return;
    }
    int32_t code = FailureCode(reply.failure);
    if (code == KSVCH_OK) {
        if (reply.status == 200) {
            gather->answers[index] = std::move(reply.body);
        } else if (reply.status == 404) {
            gather->notFound = true;
        } else {
            code = HttpCode(reply.status);
        }
    }
    if (code != KSVCH_OK && gather->error == KSVCH_OK) {
        gather->error = code;
    }
    if (--gather->left == 0) {
        Finish(*gather);
    }
}

void Client::StartBatch(const std::shared_ptr<Gather>& gather,
                        const std::vector<std::string_view>& questions) {
    Transfer transfer;
    transfer.url = gather->urls[0];
    transfer.post = true;
    transfer.body = EncodeBatch(questions);
    transfer.headers = &gather->service->headers;
    transfer.deadline = gather->deadline;
    const std::size_t expected = questions.size();
    _engine->Start(std::move(transfer), [this, gather, expected](Reply&& reply) {
        int32_t code = FailureCode(reply.failure);
        if (code == KSVCH_OK && reply.status != 200) {
            code = HttpCode(reply.status);
        }
        if (code == KSVCH_OK) {
            const std::optional<BatchAnswer> answer = DecodeBatchAnswer(reply.body, expected);
            if (!answer) {
                code = KSVCH_E_BAD_BATCH;
            } else {
                gather->answers.assign(answer->items.begin(), answer->items.end());
                gather->notFound = answer->anyNotFound;
            }
        }
        gather->error = code;
        gather->left = 0;
        Finish(*gather);
    });
}

void Client::Finish(Gather& gather) {
    Outcome outcome;
    if (gather.error != KSVCH_OK) {
        outcome.status = gather.error;
    } else {
        outcome.status = gather.notFound ? KSVCH_STATUS_NOT_FOUND : KSVCH_OK;
        outcome.answers = std::move(gather.answers);
    }
    // Out of the count first, so that the completion may ask again at the bound.
    _inFlight.fetch_sub(1, std::memory_order_relaxed);
    OutcomeDone done = std::move(gather.done);
    done(std::move(outcome));
}

int32_t Client::AskAndWait(std::string_view service, const std::vector<std::string_view>& questions,
                           int32_t timeoutMs, Outcome& outcome) {
    if (_engine->OnEventThread()) {
        return KSVCH_E_IN_COMPLETION;
    }
    struct Waiter {
        ksvc::Mutex lock;
        ksvc::CondVar done;
        bool finished = false;
        Outcome outcome;
    };
    auto waiter = std::make_shared<Waiter>();
    const int32_t code = Ask(service, questions, timeoutMs, [waiter](Outcome&& result) {
        std::lock_guard<ksvc::Mutex> lock(waiter->lock);
        waiter->outcome = std::move(result);
        waiter->finished = true;
        waiter->done.notify_one();
    });
    if (code != KSVCH_OK) {
        return code;
    }
    std::unique_lock<ksvc::Mutex> lock(waiter->lock);
    waiter->done.wait(lock, [&] { return waiter->finished; });
    outcome = std::move(waiter->outcome);
    return IsError(outcome.status) ? outcome.status : KSVCH_OK;
}

int32_t Client::CancelAll() {
    if (_engine->OnEventThread()) {
        return KSVCH_E_IN_COMPLETION;
    }
    _engine->CancelAll();
    return KSVCH_OK;
}

}  // namespace ksvchttp
