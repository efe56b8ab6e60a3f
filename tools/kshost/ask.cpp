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

// The one completion of an asynchronous ask.
struct Completion {
    std::mutex lock;
    std::condition_variable arrived;
    ResponseRecord* response = nullptr;
    bool done = false;

    static void OnAnswer(ResponseRecord* response, void* context) {
        auto* completion = static_cast<Completion*>(context);
        std::lock_guard guard(completion->lock);
        completion->response = response;
        completion->done = true;
        completion->arrived.notify_all();
    }

    // Waits however long it takes (the client library completes every accepted ask), saying so
    // now and then on a slow one.
    ResponseRecord* Wait() {
        std::unique_lock guard(lock);
        while (!arrived.wait_for(guard, std::chrono::seconds(10), [&] { return done; })) {
            std::fprintf(stderr, "kshost: still waiting for the completion\n");
        }
        return response;
    }
};

// A response that carries a failure rather than answers: a status other than 0 and no answer.
bool Unanswered(IVelion& session, ResponseRecord* response) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    return response != nullptr && session.GetStatus(response) != 0 &&
           session.GetAnswer(response, 0, &data, &length) != 0;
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
    Session session(host.cloud());
    ApplySessionOptions(session, options, library);
    Request request(session.get(), options, questions);
    std::fflush(stdout);

    if (options.command == Command::kPush) {
        session->PushInfo(request.get());
        std::printf("pushed to \"%s\": %zu question(s), no answer comes back\n", options.service.c_str(),
                    questions.size());
        return kExitSuccess;
    }

    ResponseRecord* response = nullptr;
    int32_t code = 0;
    Completion completion;
    if (options.async) {
        session->SetCallback(request.get(), &Completion::OnAnswer, &completion);
        code = session->Ask(request.get());
        if (code == 0) {
            response = completion.Wait();
        }
    } else {
        code = session->Ask(request.get(), &response);
    }
    if (code == 0 && options.async && Unanswered(session.get(), response)) {
        // The completion's way of telling that the ask failed: its code as the status.
        code = session->GetStatus(response);
        session->FreeResponse(response);
    }
    if (code != 0) {
        throw Failure(kExitAsk, "the ask failed with " + DescribeAskCode(code, library));
    }
    std::fflush(stdout);
    PrintResponse(session.get(), response, library);
    session->FreeResponse(response);
    return kExitSuccess;
}

}  // namespace kshost
