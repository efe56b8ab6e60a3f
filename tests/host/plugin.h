// The module loaded by path, as the host service loads it: plug-in objects made through its
// exports, their sessions, and asks in every form. Every ask carries the service "svc.fault"
// (until Service names another) and one question, the text "q".
#pragma once

#include <kscloud/kscloud.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_ksvc.h"
#include "platform/platform.h"

namespace ks::host {

class Plugin {
public:
    // Throws ModuleUnusable when the module cannot be loaded or lacks its exports.
    explicit Plugin(const std::filesystem::path& module);
    // What a host leaves behind it: its sessions released, its objects destroyed, the module
    // unloaded (and the host's own reference on the fake let go last).
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // id names a plug-in object; each says "<step> ID ..." as host_main.cpp lists.
    void New(const std::string& id);
    void Init(const std::string& id);
    void Start(const std::string& id);
    void Uninit(const std::string& id);
    void Destroy(const std::string& id);
    void Session(const std::string& id);
    void Release();

    void Timeout(int32_t ms) { _timeout = ms; }
    void Service(const std::string& name) { _service = name; }

    // Asks go to the session made last.
    void Ask(int count);
    void Async(int count);
    void Dispose(int count);
    void Push(int count);
    void Threads(int threads, int count);
    void WaitAsync();

    // The fake client library beside the host, scripted and read back.
    void FakeResult(const std::string& entry, int32_t code);
    void FakeText(int32_t code, const std::string& text);
    void Counters();

private:
    class HostObject final : public IKsHost {
    public:
        void Reserved() override {}
        uintptr_t Value() override { return 0xFA17; }
    };

    ICloud* Object(const std::string& id) const;
    IVelion& Current() const;
    KsRequest* MakeRequest(IVelion& session) const;
    int32_t AskOnce(int& bad);
    int32_t AskWithCallback();
    int32_t AskToDispose();
    void PushOnce();
    static void OnAnswer(ResponseRecord* response, void* context);
    const FakeControl* Fake();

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

}  // namespace ks::host
