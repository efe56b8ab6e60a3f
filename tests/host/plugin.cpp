/*
 * Drives the loaded module through the two functions it exports and turns the result codes into
 * short text lines given to Say. Objects are kept by id and sessions in a list; asks go to the
 * list's last session. AskOnce, AskWithCallback, AskToDispose and PushOnce each build a request
 * with MakeRequest and settle who destroys it, while Ask, Async, Dispose, Push and Threads repeat
 * them and tally the codes. An object must be made before its sessions, and a session before an
 * ask. Callbacks meet WaitAsync through the atomic counters and the condition variable.
 */
#include "plugin.h"

#include <chrono>
#include <thread>

#include "fake_library.h"
#include "host.h"
#include "test_text.h"

namespace ks::host {
namespace {

// Bounds each of the two waits in WaitAsync separately, so that step can take up to two minutes.
constexpr auto kPatience = std::chrono::seconds(60);
// Written into each AsyncAsk and compared in OnAnswer, so a context that comes back altered is not
// counted as intact.
constexpr uint32_t kIntact = 0x51A7E;

using Codes = std::map<int32_t, int>;

// "CODExCOUNT" for each code, in ascending order of the codes.
std::string Tally(const Codes& codes) {
    std::string text;
    for (const auto& [code, count] : codes) {
        // Codes 0, 0, 0 and 5 give "0x3 5x1": decimal code, an x, then the count.
        text += (text.empty() ? "" : " ") + std::to_string(code) + "x" + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}

void Add(Codes& into, const Codes& from) {
    for (const auto& [code, count] : from) {
        // A code not yet in the target starts from zero, so tallies with different codes merge
        // without a lookup first.
        into[code] += count;
    }
}

// The codes of count asks of one form.
template <class AskFn>
Codes Repeat(int count, AskFn ask) {
    Codes codes;
    for (int i = 0; i < count; ++i) {
        ++codes[ask()];
    }
    return codes;
}

// Empty when nothing was bad, so the line gains a " bad N" part only when there is something to
// report.
std::string Bad(int bad) {
    return bad != 0 ? " bad " + std::to_string(bad) : "";
}

// The context of one asynchronous ask with a callback.
struct AsyncAsk {
    Plugin* host;
    IVelion* session;
    KsRequest* request;
    std::thread::id asker;
    uint32_t intact;
};

}  // namespace

Plugin::Plugin(const std::filesystem::path& module) {
    _module = platform::LoadModule(module.u16string().c_str());
    if (_module == nullptr) {
        throw ModuleUnusable("cannot load the module " + test::PathUtf8(module) + ": " +
                             std::to_string(platform::LastError()));
    }
    _create = reinterpret_cast<KsCreateObjectFn>(platform::ResolveSymbol(_module, "KsCreateObject"));
    _destroy = reinterpret_cast<KsDestroyObjectFn>(platform::ResolveSymbol(_module, "KsDestroyObject"));
    if (_create == nullptr || _destroy == nullptr) {
        // The destructor does not run when a constructor throws, so the module has to be let go
        // here.
        platform::FreeModule(_module);
        throw ModuleUnusable("the module lacks its exports");
    }
}

// Sessions and objects run code that lives in the module, so both must be given back before it is
// unloaded.
Plugin::~Plugin() {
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

void Plugin::New(const std::string& id) {
    void* object = nullptr;
    const uint32_t code = _create(KS_WIDE("icloud"), &CloudCreateIdA, &object);
    // On a failing code nothing is stored, but the code is still reported.
    if (code == 0) {
        _objects[id] = static_cast<ICloud*>(object);
    }
    Say("new " + id + " " + std::to_string(code));
}

void Plugin::Init(const std::string& id) {
    Say("init " + id + " " + std::to_string(Object(id)->Init(&_hostObject)));
}

void Plugin::Start(const std::string& id) {
    Say("start " + id + " " + std::to_string(Object(id)->Start()));
}

void Plugin::Uninit(const std::string& id) {
    Object(id)->Uninit();
    Say("uninit " + id);
}

void Plugin::Destroy(const std::string& id) {
    _destroy(0, Object(id));
    // Erased so that the destructor does not destroy the same object again. An unknown id has
    // already thrown in Object.
    _objects.erase(id);
    Say("destroy " + id);
}

void Plugin::Session(const std::string& id) {
    IVelion* session = Object(id)->CreateSession(u"ivelion.1");
    // A null session is reported but not kept, so asks continue on the session made before it.
    if (session != nullptr) {
        _sessions.push_back(session);
    }
    Say("session " + id + (session != nullptr ? " ok" : " null"));
}

void Plugin::Release() {
    const std::size_t count = _sessions.size();
    for (IVelion* session : _sessions) {
        session->Release();
    }
    // Emptied so that the destructor does not release these sessions a second time; the count was
    // taken beforehand for the report.
    _sessions.clear();
    Say("release " + std::to_string(count));
}

void Plugin::Ask(int count) {
    int bad = 0;
    const Codes codes = Repeat(count, [&] { return AskOnce(bad); });
    Say("ask " + Tally(codes) + Bad(bad));
}

void Plugin::Async(int count) {
    // The difference from this value is the number of callbacks that finished while the asks were
    // being made, including late ones from an earlier step.
    const int before = _callbacks.load();
    const Codes codes = Repeat(count, [&] { return AskWithCallback(); });
    Say("async " + Tally(codes) + " early " + std::to_string(_callbacks.load() - before));
}

void Plugin::Dispose(int count) {
    Say("dispose " + Tally(Repeat(count, [&] { return AskToDispose(); })));
}

void Plugin::Push(int count) {
    for (int i = 0; i < count; ++i) {
        PushOnce();
    }
    Say("push " + std::to_string(count));
}

// Many threads asking at once, each going through the four forms in turn.
void Plugin::Threads(int threads, int count) {
    struct Tallies {
        Codes sync, async, dispose;
        int pushes = 0;
        int bad = 0;
    };
    // Sized before the threads start: each worker writes only to its own slot and the vector does
    // not move, so no lock is needed.
    std::vector<Tallies> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t, count, &tallies] {
            Tallies& mine = tallies[static_cast<std::size_t>(t)];
            for (int i = 0; i < count; ++i) {
                // Adding t staggers the forms across threads. Thread 0 begins with a synchronous
                // ask, while thread 1 goes async, dispose, push, sync.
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
    // The tallies may be read only after the joins, which also keep the captured references valid
    // while the workers run.
    for (std::thread& worker : workers) {
        worker.join();
    }
    Tallies total;
    for (const Tallies& one : tallies) {
        Add(total.sync, one.sync);
        Add(total.async, one.async);
        Add(total.dispose, one.dispose);
        total.pushes += one.pushes;
        total.bad += one.bad;
    }
    Say("threads sync " + Tally(total.sync) + " async " + Tally(total.async) + " dispose " +
        Tally(total.dispose) + " push " + std::to_string(total.pushes) + Bad(total.bad));
    WaitAsync();
}

void Plugin::WaitAsync() {
    {
        std::unique_lock lock(_lock);
        // On a timeout the wait simply ends, and the counts below are reported as they stand, so a
        // missing callback shows up in the line.
        _answered.wait_for(lock, kPatience, [&] { return _callbacks.load() == _accepted.load(); });
    }
    // Asks made by AskToDispose have no callback and are not in _accepted, so the wait above does
    // not cover them.
    if (const FakeControl* fake = Fake()) {
        fake->wait_idle(static_cast<uint32_t>(std::chrono::milliseconds(kPatience).count()));
    }
    // Running totals since this Plugin was made; they are not reset between steps.
    Say("callbacks " + std::to_string(_callbacks.load()) + " elsewhere " + std::to_string(_elsewhere.load()) +
        " intact " + std::to_string(_intact.load()));
}

void Plugin::FakeResult(const std::string& entry, int32_t code) {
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
        throw std::invalid_argument("fake-result: no fake beside the host, or no entry " + entry);
    }
    fake->set_result(found->second, code);
    Say("fake-result " + entry + " " + std::to_string(code));
}

void Plugin::FakeText(int32_t code, const std::string& text) {
    const FakeControl* fake = Fake();
    if (fake == nullptr) {
        throw std::invalid_argument("fake-text: no fake beside the host");
    }
    fake->set_text(code, text.c_str());
    Say("fake-text " + std::to_string(code));
}

void Plugin::Counters() {
    const FakeControl* fake = Fake();
    // Unlike the scripting steps, which throw without a fake, this one reports "none".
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

ICloud* Plugin::Object(const std::string& id) const {
    const auto found = _objects.find(id);
    if (found == _objects.end()) {
        throw std::invalid_argument("no object " + id);
    }
    return found->second;
}

IVelion& Plugin::Current() const {
    if (_sessions.empty()) {
        throw std::invalid_argument("no session to ask on");
    }
    return *_sessions.back();
}

// The caller must destroy the request, unless an accepted asynchronous ask has taken it over.
KsRequest* Plugin::MakeRequest(IVelion& session) const {
    KsRequest* request = session.CreateRequest();
    session.SetService(request, _service.c_str());
    session.SetTimeout(request, _timeout);
    session.AddQuestion(request, "q");
    return request;
}

// One synchronous ask; bad counts outcomes a host could not rely on (a success without a
// readable response, or a failure that left a response behind).
int32_t Plugin::AskOnce(int& bad) {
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
        // GetAnswer returns the index it was asked for while there is an answer. With two answers
        // it matches at 0 and 1, and the loop ends at 2.
        for (int32_t i = 0; session.GetAnswer(response, i, &data, &length) == i; ++i) {
        }
        session.FreeResponse(response);
    } else if (response != nullptr) {
        ++bad;
    }
    session.DestroyRequest(request);
    return code;
}

int32_t Plugin::AskWithCallback() {
    IVelion& session = Current();
    KsRequest* request = MakeRequest(session);
    auto* ask = new AsyncAsk{this, &session, request, std::this_thread::get_id(), kIntact};
    session.SetCallback(request, &Plugin::OnAnswer, ask);
    // Counted before the ask because the callback may run before Ask returns; counting afterwards
    // could let _callbacks overtake _accepted.
    _accepted.fetch_add(1);
    const int32_t code = session.Ask(request);
    // After a zero code the callback may already have freed both the request and the context, so
    // neither may be touched here.
    if (code != 0) {
        // Refused: no completion follows, and the request is still ours.
        _accepted.fetch_sub(1);
        session.DestroyRequest(request);
        delete ask;
    }
    return code;
}

int32_t Plugin::AskToDispose() {
    IVelion& session = Current();
    KsRequest* request = MakeRequest(session);
    const int32_t code = session.Ask(request);
    // Only a refused request is destroyed here; once accepted, it is not touched again.
    if (code != 0) {
        session.DestroyRequest(request);
    }
    return code;
}

void Plugin::PushOnce() {
    IVelion& session = Current();
    KsRequest* request = MakeRequest(session);
    session.PushInfo(request);
    session.DestroyRequest(request);
}

// The callback owns the response and the request: it gives both back.
void Plugin::OnAnswer(ResponseRecord* response, void* context) {
    auto* ask = static_cast<AsyncAsk*>(context);
    // Copied out because the context is deleted before the counters below are used.
    Plugin* host = ask->host;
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
    // The count rises last and under the lock, so WaitAsync cannot miss the wake-up between its
    // check and its sleep. When it sees equal counts, the accepted callbacks have already given
    // back their responses and requests.
    std::lock_guard lock(host->_lock);
    host->_callbacks.fetch_add(1);
    host->_answered.notify_all();
}

// The fake beside the host, reached through a reference of the host's own (the module's own
// load of the same file shares it); null when the library there is no fake.
const FakeControl* Plugin::Fake() {
    // A failed load is tried again on the next call, but a library that loaded and proved to be no
    // fake is not loaded twice.
    if (_fake == nullptr && _fakeModule == nullptr) {
        const std::u16string self = ExecutablePath();
        if (self.empty()) {
            return nullptr;
        }
        const std::filesystem::path file =
            std::filesystem::path(self).parent_path() / test::FakeLibraryPath().filename();
        _fakeModule = platform::LoadModule(file.u16string().c_str());
        _fake = test::FakeControlOf(_fakeModule);
    }
    return _fake;
}

}  // namespace ks::host
