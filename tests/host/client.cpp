#include "client.h"

#include <string>

#include "fake_library.h"
#include "host.h"
#include "members.h"

namespace ks::host {

Client::~Client() {
    _dll.Unload();
}

void Client::LogOnConsole() {
    _log.emplace(kDumpConsole);
}

void Client::Load() {
    Say(std::string("load ") + (_dll.Load() ? "1" : "0"));
}

void Client::Unload() {
    _dll.Unload();
}

void Client::State() const {
    const int set = test::MembersSet(_dll);
    // A partial binding shows its count: 3 members set gives "state mixed 3".
    Say(set == 0 ? "state empty" : set == 10 ? "state loaded" : "state mixed " + std::to_string(set));
}

void Client::Module() const {
    if (_dll._hDll == nullptr) {
        Say("module none");
        return;
    }
    const FakeControl* fake = test::FakeControlOf(_dll._hDll);
    Say(fake == nullptr ? "module unknown" : std::string("module ") + fake->module_path());
}

}  // namespace ks::host
