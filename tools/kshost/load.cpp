// kshost load: the same request asked many times from several threads on one session, every
// answer checked, with throughput and latency percentiles at the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands.h"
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

// The pending asks of one asking thread. Completions give their place back under the lock, so
// the window may go as soon as the waiter has seen it empty.
class Window {
public:
    void Enter() {
        std::unique_lock lock(_lock);
        _changed.wait(lock, [&] { return _pending < kPendingPerThread; });
        ++_pending;
    }
    void Leave() {
        std::lock_guard lock(_lock);
        // Only a full window or an empty one has someone to wake.
        if (_pending-- == kPendingPerThread || _pending == 0) {
            _changed.notify_all();
        }
    }
    void WaitEmpty() {
        std::unique_lock lock(_lock);
        _changed.wait(lock, [&] { return _pending == 0; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    int _pending = 0;
};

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

class LoadRun {
public:
    LoadRun(const Options& options, IVelion& session, std::vector<PreparedQuestion> questions)
        : _options(options),
          _session(session),
          _questions(std::move(questions)),
          _expected(QuestionBytes(_questions)),
          _echo(options.service == "echo") {}

    // Runs the asks on the threads, showing progress on a terminal; returns when every ask has
    // come back (every accepted completion included).
    void Run() {
        _start = Clock::now();
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < _options.threads; ++t) {
            _windows.push_back(std::make_unique<Window>());
        }
        try {
            for (uint32_t t = 0; t < _options.threads; ++t) {
                Window* window = _windows[t].get();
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
            if (terminal) {
                std::fprintf(stderr, "\r  %llu of %llu asks back",
                             static_cast<unsigned long long>(_back.load()),
                             static_cast<unsigned long long>(_options.count));
                std::fflush(stderr);
            } else if (Clock::now() - lastNote > std::chrono::seconds(10)) {
                std::fprintf(stderr, "kshost: %llu of %llu asks back so far\n",
                             static_cast<unsigned long long>(_back.load()),
                             static_cast<unsigned long long>(_options.count));
                lastNote = Clock::now();
            }
        }
        _elapsed = Clock::now() - _start;
        lock.unlock();
        if (terminal) {
            std::fprintf(stderr, "\r%60s\r", "");
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    // Prints the summary; true when every ask was answered as it should be.
    bool Report(const ClientLibrary& library) const {
        const uint64_t count = _options.count;
        std::printf("load: %llu asks of \"%s\" on %u threads, %s\n", static_cast<unsigned long long>(count),
                    _options.service.c_str(), _options.threads,
                    _options.async ? "asynchronous" : "synchronous");
        std::printf("answered %llu of %llu\n", static_cast<unsigned long long>(_answered.load()),
                    static_cast<unsigned long long>(count));
        for (const auto& [code, times] : _failedCodes) {
            std::printf("  failed %llu times with %s\n", static_cast<unsigned long long>(times),
                        DescribeAskCode(code, library).c_str());
        }
        for (const auto& [status, times] : _statuses) {
            const std::string text = library.Text(status);
            std::printf("  status %d%s %llu times\n", status, text.empty() ? "" : (" (" + text + ")").c_str(),
                        static_cast<unsigned long long>(times));
        }
        if (_wrong.load() != 0) {
            std::printf("  %llu answers differ from their questions\n",
                        static_cast<unsigned long long>(_wrong.load()));
        }
        const double seconds = std::chrono::duration<double>(_elapsed).count();
        std::printf("throughput: %.0f asks/s (%.3f s)\n",
                    seconds > 0 ? static_cast<double>(_back.load()) / seconds : 0.0, seconds);
        std::printf("latency: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    Ms(_latency.Percentile(0.50)), Ms(_latency.Percentile(0.90)),
                    Ms(_latency.Percentile(0.99)), Ms(_latency.max()));
        return _answered.load() == count;
    }

    // What stopped the run early, or empty.
    std::string error() const {
        std::lock_guard lock(_lock);
        return _error;
    }

private:
    struct AsyncAsk {
        LoadRun* run;
        Window* window;
        std::unique_ptr<Request> request;
        Clock::time_point start;
    };

    static double Ms(int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

    // Every asking thread has ended, which each does once all its asks are back.
    bool Done() const { return _ended == _options.threads; }

    // Takes the index of the next ask; false when all have been taken.
    bool Take() { return _next.fetch_add(1) < _options.count; }

    // One asking thread. Whatever stops it (no request to be had) stops the others from taking
    // more asks; the asks it has made still come back before it ends.
    void Ask(Window& window) {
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
        Request request(_session, _options, _questions);
        while (Take()) {
            ResponseRecord* response = nullptr;
            const Clock::time_point start = Clock::now();
            const int32_t code = _session.Ask(request.get(), &response);
            Back(start, code, response);
        }
    }

    void AskAsynchronously(Window& window) {
        while (Take()) {
            auto ask = std::make_unique<AsyncAsk>(AsyncAsk{this, &window, nullptr, {}});
            ask->request = std::make_unique<Request>(_session, _options, _questions);
            window.Enter();
            _session.SetCallback(ask->request->get(), &LoadRun::OnAnswer, ask.get());
            ask->start = Clock::now();
            const int32_t code = _session.Ask(ask->request->get());
            if (code == 0) {
                ask.release();  // the completion has it now
            } else {
                Back(ask->start, code, nullptr);
                window.Leave();
            }
        }
        window.WaitEmpty();
    }

    static void OnAnswer(ResponseRecord* response, void* context) {
        std::unique_ptr<AsyncAsk> ask(static_cast<AsyncAsk*>(context));
        Window* window = ask->window;
        ask->run->Back(ask->start, 0, response);
        ask.reset();  // the request goes back to the session before the place in the window
        window->Leave();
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
    IVelion& _session;
    const std::vector<PreparedQuestion> _questions;
    const std::vector<std::string> _expected;
    const bool _echo;

    std::vector<std::unique_ptr<Window>> _windows;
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
};

}  // namespace

int RunLoad(const Options& options) {
    std::vector<PreparedQuestion> questions = PrepareQuestions(options.questions);
    if (questions.empty()) {
        questions.push_back({Question::kText, "hello", {}, {}});
    }
    ModuleHost host(ModuleToLoad(options));
    host.Bind();
    bool answered = false;
    std::optional<intptr_t> out;
    std::optional<intptr_t> freed;
    {
        const ClientLibrary library;
        // The run outlives the session, whose release waits for the last completions to return.
        std::unique_ptr<LoadRun> run;
        {
            Session session(host.cloud());
            ApplySessionOptions(session, options, library);
            run = std::make_unique<LoadRun>(options, session.get(), std::move(questions));
            std::fflush(stdout);
            run->Run();
            answered = run->Report(library);
            if (const std::string error = run->error(); !error.empty()) {
                throw Failure(kExitAsk, "the load run stopped early: " + error);
            }
        }
        run.reset();
        // The session is gone: every response should be back with the client library.
        out = library.Get(KSVC_OPTION_RESPONSES_OUT);
        freed = library.Get(KSVC_OPTION_RESPONSES_FREED);
        const std::optional<intptr_t> served = library.Get(KSVC_OPTION_ASKS_SERVED);
        if (out && freed && served) {
            std::printf("client library: responses out %lld, freed %lld; asks served %lld\n",
                        static_cast<long long>(*out), static_cast<long long>(*freed),
                        static_cast<long long>(*served));
        }
    }
    if (out && freed && *out != *freed) {
        throw Failure(kExitAsk, "the client library still holds " + std::to_string(*out - *freed) +
                                    " responses that were not freed");
    }
    if (!answered) {
        throw Failure(kExitAsk, "not every ask was answered");
    }
    return kExitSuccess;
}

}  // namespace kshost
