// kshost info: where things were found, and the log's settings as the module reads them.
#include <cstdio>

#include "commands.h"
#include "config/host_config.h"
#include "errors.h"
#include "failure.h"
#include "os.h"
#include "platform/platform.h"
#include "plugin/host_paths.h"
#include "text.h"

namespace kshost {

namespace {

using ks::platform::kMaxPath;

std::string Sinks(int32_t mode) {
    if (mode == -1) {
        return "-1: keeps the mode it had, none at the first Init";
    }
    const uint32_t bits = static_cast<uint32_t>(mode) & 7u;
    std::string sinks;
    for (const auto& [bit, name] :
         {std::pair{1u, "console"}, std::pair{2u, "debugger"}, std::pair{4u, "file"}}) {
        if (bits & bit) {
            sinks += sinks.empty() ? name : std::string(", ") + name;
        }
    }
    return std::to_string(mode) + ": " + (sinks.empty() ? "no sink, nothing is written" : sinks);
}

std::string Existence(const std::u16string& path) {
    return ks::platform::PathFileExists(path.c_str()) ? "exists" : "missing";
}

}  // namespace

int RunInfo(const Options& options) {
    ModuleHost host(ModuleToLoad(options));
    const uint32_t code = host.Init();
    const std::optional<std::filesystem::path> library = ClientLibrary::Find();

    std::printf("kshost %s: %s\n", KSHOST_VERSION, PathToUtf8(ProgramFolder()).c_str());
    std::printf("module: %s\n", PathToUtf8(host.path()).c_str());
    const std::string version = FileVersion(host.path());
    std::printf("module version: %s\n", version.empty() ? "none recorded in the file" : version.c_str());
    if (code == 0 && library) {
        std::printf("client library: %s\n", PathToUtf8(*library).c_str());
    } else {
        std::printf("client library: not bound (Init returned %s)\n", DescribeSystemError(code).c_str());
    }

    char16_t configPath[kMaxPath];
    ks::ConfigFilePath(configPath);
    ks::HostConfig config;
    config.Load(configPath);
    std::printf("configuration: %s (%s)\n", Utf16ToUtf8(configPath).c_str(), Existence(configPath).c_str());
    const int32_t enabled = config.GetInt(u"dump.enabled");
    const int32_t mode = config.GetInt(u"dump.mode");
    std::printf("log: dump.enabled %d (%s), dump.mode %s\n", enabled, enabled != 0 ? "on" : "off",
                Sinks(mode).c_str());
    if (const char16_t* folder = config.Find(u"dump.dir")) {
        std::printf("log folder: dump.dir \"%s\"\n", Utf16ToUtf8(folder).c_str());
    }
    char16_t logFile[kMaxPath];
    ks::LogFilePath(config.Find(u"dump.dir"), logFile);
    std::printf("log file: %s (%s)\n", Utf16ToUtf8(logFile).c_str(), Existence(logFile).c_str());

    if (code != 0) {
        throw Failure(kExitInit, InitFailure(code));
    }
    return kExitSuccess;
}

}  // namespace kshost
