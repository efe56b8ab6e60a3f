// The test host's command line: steps run in order, each step's words after its name.
//
//   test_host STEP...
//
// The host itself:
//   exe             -> "exe PATH", this program's path as the loader sees it ("exe ?" when it
//                   does not fit)
//   wait FILE       -> "waiting", then waits until FILE exists -> "resumed"
//   fsize BYTES     caps the size of the files this process writes -> "fsize set" or
//                   "fsize unsupported"
//   mode FOLDER     -> "mode BITS", the folder's mode bits (see FolderMode), or "mode unknown"
//   hold FILE RELEASE  opens FILE as the log opens its file -> "held" (or "failed CODE", and
//                   the host fails), and keeps it open until RELEASE exists
//   lasterror       -> "lasterror CODE", the thread's last-error code
//   seterror CODE   sets it
//
// The client library bound in this process as the plug-in binds it (client.h):
//   log-console     the binding's log on the console at the trace level; at the end it
//                   writes its report line
//   load            -> "load 1" or "load 0"
//   unload
//   state           -> "state empty", "state loaded" or "state mixed N"
//   module          -> "module PATH", where the loaded fake was loaded from
//
// The module loaded by path as the host service loads it (plugin.h); ID names a plug-in
// object, and asks go to the session made last:
//   plugin FILE     loads the module; the steps below need it
//   new ID          KsCreateObject                      -> "new ID CODE"
//   init ID         Init with a host object             -> "init ID CODE"
//   start ID        Start                               -> "start ID CODE"
//   uninit ID       Uninit                              -> "uninit ID"
//   destroy ID      KsDestroyObject                     -> "destroy ID"
//   session ID      CreateSession("ivelion.1")          -> "session ID ok" or "session ID null"
//   release         Release of every session            -> "release N"
//   timeout MS      the timeout of the requests made from then on
//   service NAME    the service of the requests made from then on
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
//   fake-result ENTRY CODE   the fake beside the host returns CODE from ENTRY (init, ask,
//                   ask_async, push_info, ...)
//   fake-text CODE TEXT      the fake's text for CODE becomes TEXT -> "fake-text CODE"
//   counters        the fake's counters -> "counters init=N uninit=N ... done=N changed_reads=N"
//
// Exit status: 0 when every step ran; 1 when a step failed; 2 for a command line it cannot
// read (checked whole before the first step runs); 3 when the module cannot be loaded or
// lacks its exports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client.h"
#include "common/system.h"
#include "host.h"
#include "host_os.h"
#include "platform/platform.h"
#include "plugin.h"
#include "test_text.h"

namespace ks::host {

void Say(const std::string& line) {
    const uint32_t lastError = platform::LastError();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    platform::SetLastError(lastError);
}

std::u16string ExecutablePath() {
    // Room for the paths longer than a path buffer that the loader tests make.
    char16_t self[platform::kMaxPath * 4] = {};
    const std::size_t length = platform::ExecutablePath(self, std::size(self));
    return length == 0 || length >= std::size(self) ? std::u16string() : std::u16string(self, length);
}

namespace {

using Words = std::vector<std::string>;

// One step: its name, how many words follow it, and what it does with them.
struct Step {
    std::string_view name;
    std::size_t words;
    std::function<void(const Words&)> run;
};

int Number(const std::string& word) {
    return std::stoi(word);
}

bool WaitForFile(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Hold(const std::filesystem::path& file, const std::filesystem::path& release) {
    platform::LogFile* held = platform::OpenLogFile(file.u16string().c_str());
    Say(held != nullptr ? "held" : "failed " + std::to_string(platform::LastError()));
    if (held == nullptr) {
        throw StepFailed("cannot open " + test::PathUtf8(file));
    }
    const bool released = WaitForFile(release);
    platform::CloseLogFile(held);
    if (!released) {
        throw StepFailed("never released: " + test::PathUtf8(release));
    }
}

// The steps of a command line, each with its words, checked against the table.
std::vector<std::pair<const Step*, Words>> Parse(const std::vector<Step>& table, const Words& args) {
    std::vector<std::pair<const Step*, Words>> script;
    for (std::size_t at = 1; at < args.size();) {
        const std::string& name = args[at++];
        const auto found =
            std::find_if(table.begin(), table.end(), [&](const Step& s) { return s.name == name; });
        if (found == table.end()) {
            throw std::invalid_argument("unknown step " + name);
        }
        const Step* step = &*found;
        if (args.size() - at < step->words) {
            throw std::invalid_argument("the step " + name + " lacks its words");
        }
        script.emplace_back(step, Words(args.begin() + static_cast<std::ptrdiff_t>(at),
                                        args.begin() + static_cast<std::ptrdiff_t>(at + step->words)));
        at += step->words;
    }
    return script;
}

int Run(const Words& args) {
    Client client;
    std::optional<Plugin> plugin;
    const auto loaded = [&]() -> Plugin& {
        if (!plugin) {
            throw std::invalid_argument("a step of the module before the plugin step");
        }
        return *plugin;
    };
    const std::vector<Step> table = {
        {"exe", 0,
         [](const Words&) {
             const std::u16string self = ExecutablePath();
             Say("exe " + (self.empty() ? std::string("?") : test::Utf8(self)));
         }},
        {"wait", 1,
         [](const Words& w) {
             Say("waiting");
             Say(WaitForFile(test::Utf8Path(w[0])) ? "resumed" : "wait timed out");
         }},
        {"fsize", 1,
         [](const Words& w) { Say(LimitFileSize(std::stoull(w[0])) ? "fsize set" : "fsize unsupported"); }},
        {"mode", 1,
         [](const Words& w) {
             const std::string mode = FolderMode(test::Utf8Path(w[0]));
             Say("mode " + (mode.empty() ? std::string("unknown") : mode));
         }},
        {"hold", 2, [](const Words& w) { Hold(test::Utf8Path(w[0]), test::Utf8Path(w[1])); }},
        {"lasterror", 0, [](const Words&) { Say("lasterror " + std::to_string(platform::LastError())); }},
        {"seterror", 1,
         [](const Words& w) { platform::SetLastError(static_cast<uint32_t>(std::stoul(w[0]))); }},

        {"log-console", 0, [&](const Words&) { client.LogOnConsole(); }},
        {"load", 0, [&](const Words&) { client.Load(); }},
        {"unload", 0, [&](const Words&) { client.Unload(); }},
        {"state", 0, [&](const Words&) { client.State(); }},
        {"module", 0, [&](const Words&) { client.Module(); }},

        {"plugin", 1, [&](const Words& w) { plugin.emplace(test::Utf8Path(w[0])); }},
        {"new", 1, [&](const Words& w) { loaded().New(w[0]); }},
        {"init", 1, [&](const Words& w) { loaded().Init(w[0]); }},
        {"start", 1, [&](const Words& w) { loaded().Start(w[0]); }},
        {"uninit", 1, [&](const Words& w) { loaded().Uninit(w[0]); }},
        {"destroy", 1, [&](const Words& w) { loaded().Destroy(w[0]); }},
        {"session", 1, [&](const Words& w) { loaded().Session(w[0]); }},
        {"release", 0, [&](const Words&) { loaded().Release(); }},
        {"timeout", 1, [&](const Words& w) { loaded().Timeout(Number(w[0])); }},
        {"service", 1, [&](const Words& w) { loaded().Service(w[0]); }},
        {"ask", 1, [&](const Words& w) { loaded().Ask(Number(w[0])); }},
        {"async", 1, [&](const Words& w) { loaded().Async(Number(w[0])); }},
        {"dispose", 1, [&](const Words& w) { loaded().Dispose(Number(w[0])); }},
        {"push", 1, [&](const Words& w) { loaded().Push(Number(w[0])); }},
        {"threads", 2, [&](const Words& w) { loaded().Threads(Number(w[0]), Number(w[1])); }},
        {"wait-async", 0, [&](const Words&) { loaded().WaitAsync(); }},
        {"fake-result", 2, [&](const Words& w) { loaded().FakeResult(w[0], Number(w[1])); }},
        {"fake-text", 2, [&](const Words& w) { loaded().FakeText(Number(w[0]), w[1]); }},
        {"counters", 0, [&](const Words&) { loaded().Counters(); }},
    };
    for (const auto& [step, words] : Parse(table, args)) {
        step->run(words);
    }
    return 0;
}

}  // namespace
}  // namespace ks::host

int main(int argc, char** argv) {
    try {
        return ks::host::Run(kstools::Arguments(argc, argv));
    } catch (const ks::host::StepFailed& error) {
        std::fprintf(stderr, "test_host: %s\n", error.what());
        return 1;
    } catch (const ks::host::ModuleUnusable& error) {
        std::fprintf(stderr, "test_host: %s\n", error.what());
        return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test_host: %s\n", error.what());
        return 2;
    }
}
