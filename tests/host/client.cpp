/*
 * Drives one client library binding in the host's own process and reports each outcome through
 * Say, while load, unload and the state queries share the single _dll.
 */
#include "client.h"

#include <cstring>
#include <string>

#include "fake_library.h"
#include "host.h"
#include "log/dump_log.h"
#include "members.h"

namespace ks::host {

Client::~Client() {
    // Unloaded explicitly because the member's own destructor runs only after this body, when the
    // log has already ended.
    _dll.Unload();
    DumpLog::Instance(DumpLog::kDestroy);
}

void Client::LogOnConsole() {
    DumpMode = kDumpConsole;
    // The size is in bytes and includes the terminating null: 13 UTF-16 units, 26 bytes.
    std::memcpy(DumpPrefix, u"[CLD][-SRV-]", sizeof u"[CLD][-SRV-]");
    if (DumpLog* log = DumpLog::Instance(DumpLog::kCreate)) {
        log->SetLevel(LogLevel::kTrace);
    }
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
