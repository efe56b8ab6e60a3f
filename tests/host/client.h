// The client library bound in the host's own process, as the plug-in binds it (VelionDll),
// with the binding's log on the console when asked. The loader looks beside the executable of
// its process, so the tests run copies of the host from the folders they lay out.
#pragma once

#include <optional>

#include "client/velion_dll.h"
#include "log_scope.h"

namespace ks::host {

class Client {
public:
    Client() = default;
    // Releases the library and ends the log, which writes its report line.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The log on the console, at the trace level, with the plug-in's prefix.
    void LogOnConsole();
    void Load();    // "load 1" or "load 0"
    void Unload();  // says nothing
    // "state empty", "state loaded", or "state mixed N" (N of the ten members set).
    void State() const;
    // "module PATH": where the loaded fake says it was loaded from ("module none" when nothing
    // is loaded, "module unknown" when the library is no fake).
    void Module() const;

private:
    VelionDll _dll{};
    std::optional<test::LogScope> _log;  // after _dll: it ends once the library is released
};

}  // namespace ks::host
