// A stand-in for the host executable: loads the client library as the plug-in does, with the
// log on the console, and prints what it got. The loader tests run copies of it laid out in
// temporary folders, because the loader looks beside the executable of the process.
//
//   load_host [--log-off] command...
//     load           VelionDll::Load; prints "load 1" or "load 0"
//     unload         VelionDll::Unload
//     state          "state empty", "state loaded", or "state mixed <n>" (n of the ten set)
//     module         "module <path>": where the loaded fake says it was loaded from
//     lasterror      "lasterror <code>"
//     seterror <n>   sets the thread's last-error code
//
// The first line is always "exe <path of this executable>"; with the log on, the last one is
// the log's report line.
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/velion_dll.h"
#include "fake_ksvc.h"
#include "log/dump_log.h"
#include "members.h"
#include "platform/platform.h"

namespace {

void Say(const std::string& line) {
    ks::platform::WriteConsoleLine(line.data(), line.size());
}

std::string Utf8(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    std::string out(ks::platform::Utf16ToUtf8(text, length, nullptr, 0), '\0');
    ks::platform::Utf16ToUtf8(text, length, out.data(), out.size());
    return out;
}

std::string State(const ks::VelionDll& dll) {
    const int set = ks::test::MembersSet(dll);
    if (set == 0) {
        return "state empty";
    }
    if (set == 10) {
        return "state loaded";
    }
    return "state mixed " + std::to_string(set);
}

std::string Module(const ks::VelionDll& dll) {
    if (dll._hDll == nullptr) {
        return "module none";
    }
    const auto control =
        reinterpret_cast<fake_control_fn>(ks::platform::ResolveSymbol(dll._hDll, "fake_control"));
    return control == nullptr ? "module unknown" : std::string("module ") + control()->module_path();
}

}  // namespace

int main(int argc, char** argv) {
    char16_t self[ks::platform::kMaxPath * 4] = {};
    const std::size_t length = ks::platform::ExecutablePath(self, std::size(self));
    Say("exe " + (length == 0 || length >= std::size(self) ? std::string("?") : Utf8(self)));

    int first = 1;
    const bool logOn = !(argc > 1 && std::strcmp(argv[1], "--log-off") == 0);
    if (!logOn) {
        first = 2;
    }
    if (logOn) {
        ks::DumpMode = ks::kDumpConsole;
        std::memcpy(ks::DumpPrefix, u"[CLD][-SRV-]", sizeof u"[CLD][-SRV-]");
        ks::DumpLog::Instance(ks::DumpLog::kCreate)->SetLevel(ks::LogLevel::kTrace);
    }

    ks::VelionDll dll{};
    for (int i = first; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "load") {
            Say(std::string("load ") + (dll.Load() ? "1" : "0"));
        } else if (command == "unload") {
            dll.Unload();
        } else if (command == "state") {
            Say(State(dll));
        } else if (command == "module") {
            Say(Module(dll));
        } else if (command == "lasterror") {
            Say("lasterror " + std::to_string(ks::platform::LastError()));
        } else if (command == "seterror" && i + 1 < argc) {
            ks::platform::SetLastError(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        } else {
            Say("unknown command " + command);
            return 2;
        }
    }
    dll.Unload();
    ks::DumpLog::Instance(ks::DumpLog::kDestroy);
    return 0;
}
