// The host of the fault tests: loads the module by path, as the host service does, and runs
// the steps of its command line in order, one line of output per step, for the test to read
// beside the lines that the module's log writes to the console.
//
//   fault_host MODULE STEP...
//   fault_host mode FOLDER         says "mode BITS", the folder's mode bits (see FolderMode),
//                                  or "mode unknown"
//   fault_host hold FILE RELEASE   opens FILE as the log opens its file, says "held" (or
//                                  "failed CODE") and keeps it open until RELEASE exists
//
// Steps (ID names a plug-in object; asks go to the session made last):
//   new ID          KsCreateObject                      -> "new ID CODE"
//   init ID         Init with a host object             -> "init ID CODE"
//   start ID        Start                               -> "start ID CODE"
//   uninit ID       Uninit                              -> "uninit ID"
//   destroy ID      KsDestroyObject                     -> "destroy ID"
//   session ID      CreateSession("ivelion.1")          -> "session ID ok" or "session ID null"
//   release         Release of every session            -> "release N"
//   timeout MS      the timeout of the requests made from then on
//   ask N           N synchronous asks                  -> "ask CODExCOUNT..." [" bad N"]
//   async N         N asynchronous asks with a callback -> "async CODExCOUNT... early K", K the
//                   callbacks that had run by the time the last of the N asks returned
//   dispose N       N asynchronous asks without a callback (the module disposes of the answer)
//                                                       -> "dispose CODExCOUNT..."
//   push N          N pushes                            -> "push N"
//   threads T N     T threads at once, each N asks of the four forms in turn, then wait-async
//                   -> "threads sync CODExCOUNT... async ... dispose ... push N"
//   wait-async      waits for every callback and every completion of the fake
//                   -> "callbacks N elsewhere N intact N" (run on another thread than the
//                   ask's; with their context intact)
//   wait FILE       says "waiting", then waits until FILE exists -> "resumed"
//   fsize BYTES     caps the size of the files this process writes -> "fsize set" or
//                   "fsize unsupported"
//   fake-result ENTRY CODE   the fake client library beside the host returns CODE from ENTRY
//                   (init, ask, ask_async, push_info, ...)
//   fake-text CODE TEXT      the fake's text for CODE becomes TEXT -> "fake-text CODE"
//   service NAME    the service of the requests made from then on
//   counters        the fake's counters -> "counters init=N uninit=N ... done=N changed_reads=N"
// Every ask carries the service "svc.fault" (unless a service step says otherwise) and one
// question, the text "q".
// Exit status: 0 when every step ran; 2 for a command line it cannot read; 3 when the module
// cannot be loaded or lacks its exports.
#include <kscloud/kscloud.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_ksvc.h"
#include "fault_support.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace platform = ks::platform;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr uint32_t kIntact = 0x51A7E;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// "CODExCOUNT" for each code, in ascending order of the codes.
std::string Tally(const std::map<int32_t, int>& codes) {
    std::string text;
    for (const auto& [code, count] : codes) {
        text += (text.empty() ? "" : " ") + std::to_string(code) + "x" + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}

class HostObject final : public IKsHost {
public:
    void Reserved() override {}
    uintptr_t Value() override { return 0xFA17; }
};

class Host;

// The context of one asynchronous ask with a callback.
struct AsyncAsk {
    Host* host;
    IVelion* session;
    KsRequest* request;
    std::thread::id asker;
    uint32_t intact;
};

class Host {
public:
    explicit Host(const fs::path& module) {
        _module = platform::LoadModule(module.u16string().c_str());
        if (_module == nullptr) {
            throw std::runtime_error("cannot load the module " + module.string() + ": " +
                                     std::to_string(platform::LastError()));
        }
        _create = reinterpret_cast<KsCreateObjectFn>(platform::ResolveSymbol(_module, "KsCreateObject"));
        _destroy = reinterpret_cast<KsDestroyObjectFn>(platform::ResolveSymbol(_module, "KsDestroyObject"));
        if (_create == nullptr || _destroy == nullptr) {
            throw std::runtime_error("the module lacks its exports");
        }
    }

    // What a host leaves behind it: its sessions released, its objects destroyed, the module
    // unloaded (and the host's own reference on the fake let go last).
    ~Host() {
        for (IVelion* session : _sessions) {
            session->Release();
        }
        for (auto& [id, cloud] : _objects) {
            _destroy(0, cloud);
        }
        platform::FreeModule(_module);
        if (_fakeModule != nullptr) {
            platform::FreeModule(_fakeModule);
        }
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void New(const std::string& id) {
        void* object = nullptr;
        const uint32_t code = _create(KS_WIDE("icloud"), &CloudCreateIdA, &object);
        if (code == 0) {
            _objects[id] = static_cast<ICloud*>(object);
        }
        Say("new " + id + " " + std::to_string(code));
    }

    void Init(const std::string& id) {
        Say("init " + id + " " + std::to_string(Object(id)->Init(&_hostObject)));
    }
    void Start(const std::string& id) { Say("start " + id + " " + std::to_string(Object(id)->Start())); }

    void Uninit(const std::string& id) {
        Object(id)->Uninit();
        Say("uninit " + id);
    }

    void Destroy(const std::string& id) {
        _destroy(0, Object(id));
        _objects.erase(id);
        Say("destroy " + id);
    }

    void Session(const std::string& id) {
        IVelion* session = Object(id)->CreateSession(u"ivelion.1");
        if (session != nullptr) {
            _sessions.push_back(session);
        }
        Say("session " + id + (session != nullptr ? " ok" : " null"));
    }

    void Release() {
        const std::size_t count = _sessions.size();
        for (IVelion* session : _sessions) {
            session->Release();
        }
        _sessions.clear();
        Say("release " + std::to_string(count));
    }

    void Timeout(int32_t ms) { _timeout = ms; }
    void Service(const std::string& name) { _service = name; }

    void Ask(int count) {
        std::map<int32_t, int> codes;
        int bad = 0;
        for (int i = 0; i < count; ++i) {
            const int32_t code = AskOnce(bad);
            ++codes[code];
        }
        Say("ask " + Tally(codes) + (bad != 0 ? " bad " + std::to_string(bad) : ""));
    }

    void Async(int count) {
        const int before = _callbacks.load();
        std::map<int32_t, int> codes;
        for (int i = 0; i < count; ++i) {
            ++codes[AskWithCallback()];
        }
        Say("async " + Tally(codes) + " early " + std::to_string(_callbacks.load() - before));
    }

    void Dispose(int count) {
        std::map<int32_t, int> codes;
        for (int i = 0; i < count; ++i) {
            ++codes[AskToDispose()];
        }
        Say("dispose " + Tally(codes));
    }

    void Push(int count) {
        for (int i = 0; i < count; ++i) {
            PushOnce();
        }
        Say("push " + std::to_string(count));
    }

    // Many threads asking at once, each going through the four forms in turn.
    void Threads(int threads, int count) {
        struct Tallies {
            std::map<int32_t, int> sync, async, dispose;
            int pushes = 0;
            int bad = 0;
        };
        std::vector<Tallies> tallies(static_cast<std::size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this, t, count, &tallies] {
                Tallies& mine = tallies[static_cast<std::size_t>(t)];
                for (int i = 0; i < count; ++i) {
                    switch ((i + t) % 4) {
                        case 0:
                            ++mine.sync[AskOnce(mine.bad)];
                            break;
                        case 1:
                            ++mine.async[AskWithCallback()];
                            break;
                        case 2:
                            ++mine.dispose[AskToDispose()];
                            break;
                        default:
                            PushOnce();
                            ++mine.pushes;
                            break;
                    }
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        const auto add = [](std::map<int32_t, int>& into, const std::map<int32_t, int>& from) {
            for (const auto& [code, n] : from) {
                into[code] += n;
            }
        };
        Tallies total;
        for (const Tallies& one : tallies) {
            add(total.sync, one.sync);
            add(total.async, one.async);
            add(total.dispose, one.dispose);
            total.pushes += one.pushes;
            total.bad += one.bad;
        }
        Say("threads sync " + Tally(total.sync) + " async " + Tally(total.async) + " dispose " +
            Tally(total.dispose) + " push " + std::to_string(total.pushes) +
            (total.bad != 0 ? " bad " + std::to_string(total.bad) : ""));
        WaitAsync();
    }

    void WaitAsync() {
        {
            std::unique_lock lock(_lock);
            _answered.wait_for(lock, kPatience, [&] { return _callbacks.load() == _accepted.load(); });
        }
        if (const FakeControl* fake = Fake()) {
            fake->wait_idle(static_cast<uint32_t>(std::chrono::milliseconds(kPatience).count()));
        }
        Say("callbacks " + std::to_string(_callbacks.load()) + " elsewhere " +
            std::to_string(_elsewhere.load()) + " intact " + std::to_string(_intact.load()));
    }

    void FakeResult(const std::string& entry, int32_t code) {
        static const std::map<std::string, int32_t> kEntries = {
            {"init", FAKE_INIT},
            {"uninit", FAKE_UNINIT},
            {"push_info", FAKE_PUSH_INFO},
            {"ask", FAKE_ASK},
            {"ask_async", FAKE_ASK_ASYNC},
            {"free_response", FAKE_FREE_RESPONSE},
            {"set_option", FAKE_SET_OPTION},
        };
        const FakeControl* fake = Fake();
        const auto found = kEntries.find(entry);
        if (fake == nullptr || found == kEntries.end()) {
            throw std::runtime_error("fake-result: no fake beside the host, or no entry " + entry);
        }
        fake->set_result(found->second, code);
        Say("fake-result " + entry + " " + std::to_string(code));
    }

    void FakeText(int32_t code, const std::string& text) {
        const FakeControl* fake = Fake();
        if (fake == nullptr) {
            throw std::runtime_error("fake-text: no fake beside the host");
        }
        fake->set_text(code, text.c_str());
        Say("fake-text " + std::to_string(code));
    }

    void Counters() {
        const FakeControl* fake = Fake();
        if (fake == nullptr) {
            Say("counters none");
            return;
        }
        FakeCounters c{};
        fake->counters(&c);
        auto n = [](uint64_t value) { return std::to_string(value); };
        Say("counters init=" + n(c.calls[FAKE_INIT]) + " uninit=" + n(c.calls[FAKE_UNINIT]) +
            " push_info=" + n(c.calls[FAKE_PUSH_INFO]) + " ask=" + n(c.calls[FAKE_ASK]) +
            " ask_async=" + n(c.calls[FAKE_ASK_ASYNC]) + " free_response=" + n(c.calls[FAKE_FREE_RESPONSE]) +
            " text=" + n(c.calls[FAKE_TEXT]) + " set_option=" + n(c.calls[FAKE_SET_OPTION]) +
            " out=" + n(c.responses_out) + " freed=" + n(c.responses_freed) + " bad_frees=" + n(c.bad_frees) +
            " queued=" + n(c.completions_queued) + " done=" + n(c.completions_done) +
            " changed_reads=" + n(c.changed_reads));
    }

private:
    ICloud* Object(const std::string& id) const {
        const auto found = _objects.find(id);
        if (found == _objects.end()) {
            throw std::runtime_error("no object " + id);
        }
        return found->second;
    }

    IVelion& Current() const {
        if (_sessions.empty()) {
            throw std::runtime_error("no session to ask on");
        }
        return *_sessions.back();
    }

    KsRequest* MakeRequest(IVelion& session) const {
        KsRequest* request = session.CreateRequest();
        session.SetService(request, _service.c_str());
        session.SetTimeout(request, _timeout);
        session.AddQuestion(request, "q");
        return request;
    }

    // One synchronous ask; bad counts outcomes a host could not rely on (a success without a
    // readable response, or a failure that left a response behind).
    int32_t AskOnce(int& bad) {
        IVelion& session = Current();
        KsRequest* request = MakeRequest(session);
        ResponseRecord* response = nullptr;
        const int32_t code = session.Ask(request, &response);
        if (code == 0) {
            if (response == nullptr || session.GetStatus(response) < 0) {
                ++bad;
            }
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            for (int32_t i = 0; session.GetAnswer(response, i, &data, &length) == i; ++i) {
            }
            session.FreeResponse(response);
        } else if (response != nullptr) {
            ++bad;
        }
        session.DestroyRequest(request);
        return code;
    }

    int32_t AskWithCallback() {
        IVelion& session = Current();
        KsRequest* request = MakeRequest(session);
        auto* ask = new AsyncAsk{this, &session, request, std::this_thread::get_id(), kIntact};
        session.SetCallback(request, &Host::OnAnswer, ask);
        _accepted.fetch_add(1);
        const int32_t code = session.Ask(request);
        if (code != 0) {
            // Refused: no completion follows, and the request is still ours.
            _accepted.fetch_sub(1);
            session.DestroyRequest(request);
            delete ask;
        }
        return code;
    }

    int32_t AskToDispose() {
        IVelion& session = Current();
        KsRequest* request = MakeRequest(session);
        const int32_t code = session.Ask(request);
        if (code != 0) {
            session.DestroyRequest(request);
        }
        return code;
    }

    void PushOnce() {
        IVelion& session = Current();
        KsRequest* request = MakeRequest(session);
        session.PushInfo(request);
        session.DestroyRequest(request);
    }

    // The callback owns the response and the request: it gives both back.
    static void OnAnswer(ResponseRecord* response, void* context) {
        auto* ask = static_cast<AsyncAsk*>(context);
        Host* host = ask->host;
        if (ask->intact == kIntact) {
            host->_intact.fetch_add(1);
        }
        if (ask->asker != std::this_thread::get_id()) {
            host->_elsewhere.fetch_add(1);
        }
        ask->session->GetStatus(response);
        ask->session->FreeResponse(response);
        ask->session->DestroyRequest(ask->request);
        delete ask;
        std::lock_guard lock(host->_lock);
        host->_callbacks.fetch_add(1);
        host->_answered.notify_all();
    }

    // The fake beside the host, reached through a reference of the host's own (the module's
    // own load of the same file shares it); null when the library there is no fake.
    const FakeControl* Fake() {
        if (_fake == nullptr && _fakeModule == nullptr) {
            char16_t self[platform::kMaxPath] = {};
            if (platform::ExecutablePath(self, platform::kMaxPath) == 0) {
                return nullptr;
            }
            const fs::path file = fs::path(std::u16string(self)).parent_path() / KS_FAULT_CLIENT_FILE;
            _fakeModule = platform::LoadModule(file.u16string().c_str());
            if (_fakeModule != nullptr) {
                const auto control =
                    reinterpret_cast<fake_control_fn>(platform::ResolveSymbol(_fakeModule, "fake_control"));
                _fake = control != nullptr ? control() : nullptr;
            }
        }
        return _fake;
    }

    platform::ModuleHandle _module = nullptr;
    KsCreateObjectFn _create = nullptr;
    KsDestroyObjectFn _destroy = nullptr;
    HostObject _hostObject;
    std::map<std::string, ICloud*> _objects;
    std::vector<IVelion*> _sessions;
    int32_t _timeout = 2000;
    std::string _service = "svc.fault";

    std::mutex _lock;
    std::condition_variable _answered;
    std::atomic<int> _accepted{0};
    std::atomic<int> _callbacks{0};
    std::atomic<int> _elsewhere{0};
    std::atomic<int> _intact{0};

    platform::ModuleHandle _fakeModule = nullptr;
    const FakeControl* _fake = nullptr;
};

bool WaitForFile(const fs::path& file) {
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (!fs::exists(file)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int Hold(const fs::path& file, const fs::path& release) {
    platform::LogFile* held = platform::OpenLogFile(file.u16string().c_str());
    Say(held != nullptr ? "held" : "failed " + std::to_string(platform::LastError()));
    if (held == nullptr) {
        return 1;
    }
    const bool released = WaitForFile(release);
    platform::CloseLogFile(held);
    return released ? 0 : 1;
}

int Number(const std::vector<std::string>& args, std::size_t at) {
    if (at >= args.size()) {
        throw std::invalid_argument("a step lacks its number");
    }
    return std::stoi(args[at]);
}

const std::string& Word(const std::vector<std::string>& args, std::size_t at) {
    if (at >= args.size()) {
        throw std::invalid_argument("a step lacks its argument");
    }
    return args[at];
}

int RunSteps(Host& host, const std::vector<std::string>& args) {
    for (std::size_t at = 2; at < args.size(); ++at) {
        const std::string& step = args[at];
        if (step == "new") {
            host.New(Word(args, ++at));
        } else if (step == "init") {
            host.Init(Word(args, ++at));
        } else if (step == "start") {
            host.Start(Word(args, ++at));
        } else if (step == "uninit") {
            host.Uninit(Word(args, ++at));
        } else if (step == "destroy") {
            host.Destroy(Word(args, ++at));
        } else if (step == "session") {
            host.Session(Word(args, ++at));
        } else if (step == "release") {
            host.Release();
        } else if (step == "timeout") {
            host.Timeout(Number(args, ++at));
        } else if (step == "ask") {
            host.Ask(Number(args, ++at));
        } else if (step == "async") {
            host.Async(Number(args, ++at));
        } else if (step == "dispose") {
            host.Dispose(Number(args, ++at));
        } else if (step == "push") {
            host.Push(Number(args, ++at));
        } else if (step == "threads") {
            const int threads = Number(args, ++at);
            host.Threads(threads, Number(args, ++at));
        } else if (step == "wait-async") {
            host.WaitAsync();
        } else if (step == "wait") {
            const fs::path file = PathOf(Word(args, ++at));
            Say("waiting");
            Say(WaitForFile(file) ? "resumed" : "wait timed out");
        } else if (step == "fsize") {
            const std::string& bytes = Word(args, ++at);
            Say(ks::faults::LimitFileSize(std::stoull(bytes)) ? "fsize set" : "fsize unsupported");
        } else if (step == "fake-result") {
            const std::string& entry = Word(args, ++at);
            host.FakeResult(entry, Number(args, ++at));
        } else if (step == "fake-text") {
            const int code = Number(args, ++at);
            host.FakeText(code, Word(args, ++at));
        } else if (step == "service") {
            host.Service(Word(args, ++at));
        } else if (step == "counters") {
            host.Counters();
        } else {
            throw std::invalid_argument("unknown step " + step);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = ks::test::MainArguments(argc, argv);
    if (args.size() == 3 && args[1] == "mode") {
        const std::string mode = ks::faults::FolderMode(PathOf(args[2]));
        Say("mode " + (mode.empty() ? std::string("unknown") : mode));
        return 0;
    }
    if (args.size() == 4 && args[1] == "hold") {
        return Hold(PathOf(args[2]), PathOf(args[3]));
    }
    if (args.size() < 2) {
        std::fprintf(
            stderr,
            "usage: fault_host MODULE STEP... | fault_host hold FILE RELEASE | fault_host mode FOLDER\n");
        return 2;
    }
    std::optional<Host> host;
    try {
        host.emplace(PathOf(args[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fault_host: %s\n", error.what());
        return 3;
    }
    try {
        return RunSteps(*host, args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fault_host: %s\n", error.what());
        return 2;
    }
}
