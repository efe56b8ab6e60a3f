// kshost load: the same request asked many times from several threads on one session, every
// answer checked, with throughput and latency percentiles at the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "commands.h"
#include "common/window.h"
#include "failure.h"
#include "ksvc_options.h"
#include "latency.h"
#include "os.h"
#include "output.h"
#include "request.h"

namespace kshost {

namespace {

using Clock = std::chrono::steady_clock;

// Pending asynchronous asks per asking thread: enough to keep the client library busy,
// bounded so that a slow library does not make kshost hold every request at once.
constexpr int kPendingPerThread = 256;

// The bytes the module hands over for each question, which "echo" must give back.
std::vector<std::string> QuestionBytes(const std::vector<PreparedQuestion>& questions) {
    std::vector<std::string> bytes;
    for (const PreparedQuestion& question : questions) {
        switch (question.kind) {
            case Question::kText:
                bytes.emplace_back(question.text.c_str(), question.text.size() + 1);
                break;
            case Question::kWide: {
                std::string utf16le;
                for (const char16_t unit : question.wide) {
                    utf16le.push_back(static_cast<char>(unit & 0xFF));
                    utf16le.push_back(static_cast<char>(unit >> 8));
                }
                utf16le.append(2, '\0');
                bytes.push_back(std::move(utf16le));
                break;
            }
            default:
                bytes.push_back(question.bytes);
                break;
        }
    }
    return bytes;
}

// What a load run came to.
struct LoadResult {
    uint64_t back = 0;  // asks made and come back (all of them once the run has ended)
    uint64_t answered = 0;
    uint64_t wrong = 0;
    bool interrupted = false;
    double seconds = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;  // latencies in ms
    std::map<int32_t, uint64_t> failedCodes;    // asks that failed, by the ask's code
    std::map<int32_t, uint64_t> statuses;       // responses with a status other than 0
    std::string error;                          // what stopped the run early, or empty
    // The reference client library's counters, when it reports them.
    std::optional<intptr_t> responsesOut, responsesFreed, asksServed;

    double rate() const { return seconds > 0 ? static_cast<double>(back) / seconds : 0.0; }
};

class LoadRun {
public:
    LoadRun(const Options& options, Session& session, std::vector<PreparedQuestion> questions)
        : _options(options),
          _owner(session),
          _session(session.get()),
          _questions(std::move(questions)),
          _expected(QuestionBytes(_questions)),
          _echo(options.service == "echo") {}

    // Runs the asks on the threads, showing progress on a terminal; returns when every ask has
    // come back (every accepted completion included).
    void Run() {
        _start = Clock::now();
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < _options.threads; ++t) {
            _windows.push_back(std::make_unique<kstools::Window>(kPendingPerThread));
        }
        try {
            for (uint32_t t = 0; t < _options.threads; ++t) {
                kstools::Window* window = _windows[t].get();
                threads.emplace_back([this, window] { Ask(*window); });
            }
        } catch (const std::system_error& error) {
            // No ask is taken any more; the threads that run finish theirs.
            _next.store(_options.count);
            for (std::thread& thread : threads) {
                thread.join();
            }
            throw Failure(kExitAsk, "cannot start " + std::to_string(_options.threads) +
                                        " asking threads: " + error.what());
        }
        const bool terminal = IsTerminal(stderr);
        Clock::time_point lastNote = Clock::now();
        std::unique_lock lock(_lock);
        while (!_finished.wait_for(lock, std::chrono::milliseconds(250), [&] { return Done(); })) {
            if (Interrupted() && !_interrupted) {
                // No ask is taken any more; those in flight still come back and are counted.
                _interrupted = true;
                _next.store(_options.count);
            }
            if (terminal) {
                std::fprintf(stderr, "\r  %s\x1b[K", Progress().c_str());
                std::fflush(stderr);
            } else if (Clock::now() - lastNote > std::chrono::seconds(10)) {
                std::fprintf(stderr, "kshost: %s\n", Progress().c_str());
                lastNote = Clock::now();
            }
        }
        _elapsed = Clock::now() - _start;
        lock.unlock();
        if (terminal) {
            std::fprintf(stderr, "\r\x1b[K");
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    // What the run came to, once it has ended.
    LoadResult Result() const {
        LoadResult result;
        result.back = _back.load();
        result.answered = _answered.load();
        result.wrong = _wrong.load();
        result.interrupted = _interrupted;
        result.seconds = std::chrono::duration<double>(_elapsed).count();
        result.p50 = Ms(_latency.Percentile(0.50));
        result.p90 = Ms(_latency.Percentile(0.90));
        result.p99 = Ms(_latency.Percentile(0.99));
        result.max = Ms(_latency.max());
        result.failedCodes = _failedCodes;
        result.statuses = _statuses;
        result.error = error();
        return result;
    }

    // What stopped the run early, or empty.
    std::string error() const {
        std::lock_guard lock(_lock);
        return _error;
    }

private:
    static double Ms(int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

    // "5234 of 10000 asks back, 1.2 s, 4361 asks/s, 1.1 s left".
    std::string Progress() const {
        const uint64_t back = _back.load();
        const double seconds = std::chrono::duration<double>(Clock::now() - _start).count();
        const double rate = seconds > 0 ? static_cast<double>(back) / seconds : 0.0;
        char line[160];
        if (_interrupted) {
            std::snprintf(line, sizeof line, "stopping: %llu asks back, waiting for those in flight",
                          static_cast<unsigned long long>(back));
        } else if (rate > 0) {
            std::snprintf(line, sizeof line, "%llu of %llu asks back, %.1f s, %.0f asks/s, %.1f s left",
                          static_cast<unsigned long long>(back),
                          static_cast<unsigned long long>(_options.count), seconds, rate,
                          static_cast<double>(_options.count - back) / rate);
        } else {
            std::snprintf(line, sizeof line, "%llu of %llu asks back, %.1f s",
                          static_cast<unsigned long long>(back),
                          static_cast<unsigned long long>(_options.count), seconds);
        }
        return line;
    }

    // Every asking thread has ended, which each does once all its asks are back.
    bool Done() const { return _ended == _options.threads; }

    // Takes the index of the next ask; false when all have been taken.
    bool Take() { return _next.fetch_add(1) < _options.count; }

    // One asking thread. Whatever stops it (no request to be had) stops the others from taking
    // more asks; the asks it has made still come back before it ends.
    void Ask(kstools::Window& window) {
        try {
            _options.async ? AskAsynchronously(window) : AskSynchronously();
        } catch (const std::exception& error) {
            _next.store(_options.count);
            {
                std::lock_guard lock(_lock);
                if (_error.empty()) {
                    _error = error.what();
                }
            }
            window.WaitEmpty();
        }
        std::lock_guard lock(_lock);
        ++_ended;
        _finished.notify_all();
    }

    void AskSynchronously() {
        Request request(_owner, _options, _questions);
        while (Take()) {
            const Clock::time_point start = Clock::now();
            auto asked = _owner.sdk().Ask(request.sdk());
            Back(start, asked ? 0 : asked.error().value(), asked ? asked->release() : nullptr);
        }
    }

    void AskAsynchronously(kstools::Window& window) {
        while (Take()) {
            Request request(_owner, _options, _questions);
            window.Enter();
            const Clock::time_point start = Clock::now();
            const std::error_code refused = _owner.sdk().AskAsync(
                std::move(request.sdk()),
                [this, &window, start](kscloud::Response response, kscloud::Request asked) {
                    Back(start, 0, response.release());
                    // The request goes back to the session before the place in the window.
                    asked.reset();
                    window.Leave();
                });
            if (refused) {
                Back(start, refused.value(), nullptr);
                window.Leave();
            }
        }
        window.WaitEmpty();
    }

    // One ask came back: its latency, its check, and the response given back.
    void Back(Clock::time_point start, int32_t code, ResponseRecord* response) {
        _latency.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        if (code != 0) {
            Tally(_failedCodes, code);
        } else {
            const int32_t status = _session.GetStatus(response);
            if (status != 0) {
                Tally(_statuses, status);
            } else if (_echo && !EchoedBack(response)) {
                _wrong.fetch_add(1);
            } else {
                _answered.fetch_add(1);
            }
            _session.FreeResponse(response);
        }
        _back.fetch_add(1);
    }

    bool EchoedBack(ResponseRecord* response) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        for (std::size_t i = 0; i < _expected.size(); ++i) {
            if (_session.GetAnswer(response, static_cast<int32_t>(i), &data, &length) !=
                    static_cast<int32_t>(i) ||
                std::string_view(reinterpret_cast<const char*>(data), length) != _expected[i]) {
                return false;
            }
        }
        return _session.GetAnswer(response, static_cast<int32_t>(_expected.size()), &data, &length) == -1;
    }

    void Tally(std::map<int32_t, uint64_t>& tally, int32_t value) {
        std::lock_guard lock(_lock);
        ++tally[value];
    }

    const Options& _options;
    Session& _owner;
    IVelion& _session;
    const std::vector<PreparedQuestion> _questions;
    const std::vector<std::string> _expected;
    const bool _echo;

    std::vector<std::unique_ptr<kstools::Window>> _windows;
    std::atomic<uint64_t> _next{0};
    std::atomic<uint64_t> _back{0};
    std::atomic<uint64_t> _answered{0};
    std::atomic<uint64_t> _wrong{0};
    uint32_t _ended = 0;  // asking threads that have ended; under _lock
    std::string _error;   // what stopped the run early, if anything; under _lock
    LatencyHistogram _latency;
    mutable std::mutex _lock;
    std::condition_variable _finished;
    std::map<int32_t, uint64_t> _failedCodes;
    std::map<int32_t, uint64_t> _statuses;
    Clock::time_point _start;
    Clock::duration _elapsed{};
    bool _interrupted = false;  // Ctrl-C stopped the taking of asks; under _lock
};

std::string Form(const Options& options) {
    return options.async ? "asynchronous" : "synchronous";
}

void PrintText(const Options& options, const LoadResult& result, const ClientLibrary& library) {
    if (result.interrupted) {
        std::printf("stopped by Ctrl-C after %llu of %llu asks\n",
                    static_cast<unsigned long long>(result.back),
                    static_cast<unsigned long long>(options.count));
    }
    std::printf("answered %llu of %llu\n", static_cast<unsigned long long>(result.answered),
                static_cast<unsigned long long>(result.interrupted ? result.back : options.count));
    for (const auto& [code, times] : result.failedCodes) {
        std::printf("  failed %llu times with %s\n", static_cast<unsigned long long>(times),
                    DescribeAskCode(code, library).c_str());
    }
    for (const auto& [status, times] : result.statuses) {
        const std::string text = library.Text(status);
        std::printf("  status %d%s %llu times\n", status, text.empty() ? "" : (" (" + text + ")").c_str(),
                    static_cast<unsigned long long>(times));
    }
    if (result.wrong != 0) {
        std::printf("  %llu answers differ from their questions\n",
                    static_cast<unsigned long long>(result.wrong));
    }
    std::printf("throughput: %.0f asks/s (%.3f s)\n", result.rate(), result.seconds);
    std::printf("latency: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", result.p50, result.p90,
                result.p99, result.max);
    if (result.responsesOut && result.responsesFreed && result.asksServed) {
        std::printf("client library: responses out %lld, freed %lld; asks served %lld\n",
                    static_cast<long long>(*result.responsesOut),
                    static_cast<long long>(*result.responsesFreed),
                    static_cast<long long>(*result.asksServed));
    }
}

void PrintJson(const Options& options, const LoadResult& result) {
    const auto counter = [](const std::optional<intptr_t>& value) {
        return value ? nlohmann::ordered_json(static_cast<long long>(*value)) : nlohmann::ordered_json();
    };
    const auto tally = [](const std::map<int32_t, uint64_t>& counts) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& [code, times] : counts) {
            object[std::to_string(code)] = times;
        }
        return object;
    };
    nlohmann::ordered_json json;
    json["service"] = options.service;
    json["count"] = options.count;
    json["threads"] = options.threads;
    json["async"] = options.async;
    json["back"] = result.back;
    json["answered"] = result.answered;
    json["wrong"] = result.wrong;
    json["interrupted"] = result.interrupted;
    json["seconds"] = result.seconds;
    json["rate"] = result.rate();
    json["latency_ms"] = {{"p50", result.p50}, {"p90", result.p90}, {"p99", result.p99}, {"max", result.max}};
    json["failed"] = tally(result.failedCodes);
    json["statuses"] = tally(result.statuses);
    json["responses_out"] = counter(result.responsesOut);
    json["responses_freed"] = counter(result.responsesFreed);
    json["asks_served"] = counter(result.asksServed);
    json["error"] = result.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(result.error);
    // Text that is not UTF-8 (an error message in the system's code page) is shown, not refused.
    std::printf("%s\n", json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

}  // namespace

int RunLoad(const Options& options) {
    std::vector<PreparedQuestion> questions = PrepareQuestions(options.questions);
    if (questions.empty()) {
        questions.push_back({Question::kText, "hello", {}, {}});
    }
    ModuleHost host(ModuleToLoad(options));
    host.Bind();
    LoadResult result;
    {
        const ClientLibrary library;
        {
            // The run outlives the session, whose release waits for the last completions to return.
            std::unique_ptr<LoadRun> run;
            Session session(host.plugin());
            ApplySessionOptions(session, options, library);
            run = std::make_unique<LoadRun>(options, session, std::move(questions));
            // With --json the standard output holds the result alone.
            std::fprintf(options.json ? stderr : stdout,
                         "load: %llu asks of \"%s\" on %u threads, %s; %zu question(s), timeout %s\n",
                         static_cast<unsigned long long>(options.count), options.service.c_str(),
                         options.threads, Form(options).c_str(),
                         options.questions.empty() ? std::size_t{1} : options.questions.size(),
                         options.timeout ? (std::to_string(*options.timeout) + " ms").c_str()
                                         : "the module's (2000 ms)");
            std::fflush(stdout);
            CatchInterrupt();
            run->Run();
            result = run->Result();
        }
        // The session is gone: every response should be back with the client library.
        result.responsesOut = library.Get(KSVC_OPTION_RESPONSES_OUT);
        result.responsesFreed = library.Get(KSVC_OPTION_RESPONSES_FREED);
        result.asksServed = library.Get(KSVC_OPTION_ASKS_SERVED);
        options.json ? PrintJson(options, result) : PrintText(options, result, library);
    }
    if (!result.error.empty()) {
        throw Failure(kExitAsk, "the load run stopped early: " + result.error);
    }
    if (result.responsesOut && result.responsesFreed && *result.responsesOut != *result.responsesFreed) {
        throw Failure(kExitAsk, "the client library still holds " +
                                    std::to_string(*result.responsesOut - *result.responsesFreed) +
                                    " responses that were not freed");
    }
    if (result.interrupted) {
        throw Failure(kExitInterrupted, "the load run was stopped by Ctrl-C");
    }
    if (result.answered != options.count) {
        throw Failure(kExitAsk, "not every ask was answered");
    }
    return kExitSuccess;
}

}  // namespace kshost
