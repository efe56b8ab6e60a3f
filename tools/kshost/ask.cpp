// kshost ask and kshost push.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "commands.h"
#include "failure.h"
#include "output.h"
#include "request.h"

namespace kshost {

namespace {

// The one completion of an asynchronous ask, waited for on the asking thread.
class Completion {
public:
    void Arrived(kscloud::Response response) {
        std::lock_guard guard(_lock);
        _response = std::move(response);
        _done = true;
        _arrived.notify_all();
    }

    // Waits however long it takes (the client library completes every accepted ask), saying so
    // now and then on a slow one.
    kscloud::Response Wait() {
        std::unique_lock guard(_lock);
        while (!_arrived.wait_for(guard, std::chrono::seconds(10), [&] { return _done; })) {
            std::fprintf(stderr, "kshost: still waiting for the completion\n");
        }
        return std::move(_response);
    }

private:
    std::mutex _lock;
    std::condition_variable _arrived;
    kscloud::Response _response;
    bool _done = false;
};

// A response that carries a failure rather than answers: a status other than 0 and no answer.
bool Unanswered(const kscloud::Response& response) {
    return response && response.status() != 0 && response.empty();
}

}  // namespace

std::filesystem::path ModuleToLoad(const Options& options) {
    return options.module.empty() ? DefaultModule() : options.module;
}

void ApplySessionOptions(Session& session, const Options& options, const ClientLibrary& library) {
    for (const auto& [option, value] : options.sessionOptions) {
        const int32_t code = session->SetOption(option, value);
        if (code != 0) {
            throw Failure(kExitSession, "the client library refused option " + std::to_string(option) + "=" +
                                            std::to_string(value) + ": " + DescribeAskCode(code, library));
        }
    }
}

int RunAsk(const Options& options) {
    const std::vector<PreparedQuestion> questions = PrepareQuestions(options.questions);
    ModuleHost host(ModuleToLoad(options));
    host.Bind();
    const ClientLibrary library;
    Session session(host.plugin());
    ApplySessionOptions(session, options, library);
    Request request(session, options, questions);
    std::fflush(stdout);

    if (options.command == Command::kPush) {
        session.sdk().Push(request.sdk());
        std::printf("pushed to \"%s\": %zu question(s), no answer comes back\n", options.service.c_str(),
                    questions.size());
        return kExitSuccess;
    }

    kscloud::Response response;
    int32_t code = 0;
    if (options.async) {
        Completion completion;
        const std::error_code asked = session.sdk().AskAsync(
            std::move(request.sdk()),
            [&completion](kscloud::Response answer) { completion.Arrived(std::move(answer)); });
        code = asked.value();
        if (!asked) {
            response = completion.Wait();
            // The completion's way of telling that the ask failed: its code as the status.
            if (Unanswered(response)) {
                code = response.status();
                response.reset();
            }
        }
    } else {
        auto asked = session.sdk().Ask(request.sdk());
        code = asked.error().value();
        if (asked) {
            response = std::move(*asked);
        }
    }
    if (code != 0) {
        throw Failure(kExitAsk, "the ask failed with " + DescribeAskCode(code, library));
    }
    std::fflush(stdout);
    PrintResponse(session.get(), response.get(), library);
    return kExitSuccess;
}

}  // namespace kshost
