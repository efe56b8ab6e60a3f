// kshost info: where things were found, and the log's settings as the module reads them.
#include <cstdio>
#include <initializer_list>

#include "commands.h"
#include "config/host_config.h"
#include "errors.h"
#include "failure.h"
#include "os.h"
#include "platform/platform.h"
#include "text.h"

namespace kshost {

namespace {

using ks::platform::kMaxPath;

// CommonAppData joined with names, as the module builds its paths; empty when it cannot be had.
std::u16string CommonAppDataPath(std::initializer_list<const char16_t*> names) {
    char16_t buffer[kMaxPath] = {};
    if (!ks::platform::CommonAppData(buffer, kMaxPath) || buffer[0] == u'\0') {
        return {};
    }
    for (const char16_t* name : names) {
        if (!ks::platform::PathAppend(buffer, kMaxPath, name)) {
            return {};
        }
    }
    return buffer;
}

// The log file as the module's Init sets it: "dump.dir" (even empty) plus the file name, else
// the default folder under CommonAppData.
std::u16string LogFile(const ks::HostConfig& config) {
    constexpr char16_t kLogFileName[] = u"cloud-srv.log";
    if (const char16_t* folder = config.Find(u"dump.dir")) {
        std::u16string configured = folder;
        char16_t buffer[kMaxPath] = {};
        if (configured.size() < kMaxPath) {
            configured.copy(buffer, configured.size());
            if (ks::platform::PathAddSeparator(buffer, kMaxPath) &&
                ks::platform::PathAppend(buffer, kMaxPath, kLogFileName)) {
                return buffer;
            }
        }
    }
    return CommonAppDataPath({u"Kestrune", u"Logs", kLogFileName});
}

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

    const std::u16string configPath = CommonAppDataPath({u"Kestrune", u"kshost.ini"});
    ks::HostConfig config;
    config.Load(configPath.c_str());
    std::printf("configuration: %s (%s)\n", Utf16ToUtf8(configPath).c_str(), Existence(configPath).c_str());
    const int32_t enabled = config.GetInt(u"dump.enabled");
    const int32_t mode = config.GetInt(u"dump.mode");
    std::printf("log: dump.enabled %d (%s), dump.mode %s\n", enabled, enabled != 0 ? "on" : "off",
                Sinks(mode).c_str());
    if (const char16_t* folder = config.Find(u"dump.dir")) {
        std::printf("log folder: dump.dir \"%s\"\n", Utf16ToUtf8(folder).c_str());
    }
    const std::u16string logFile = LogFile(config);
    std::printf("log file: %s (%s)\n", Utf16ToUtf8(logFile).c_str(), Existence(logFile).c_str());

    if (code != 0) {
        throw Failure(kExitInit, "the module's Init failed with " + DescribeSystemError(code) + ": " +
                                     ExplainInitFailure(code));
    }
    return kExitSuccess;
}

}  // namespace kshost
