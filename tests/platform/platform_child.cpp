// A second process for the platform tests:
//   platform_child echo ARGS...     prints each argument on a line of its own
//   platform_child env NAME         prints the variable's value, or "<unset>"
//   platform_child exit CODE        ends with that exit code
//   platform_child sleep MS         sleeps, then ends with 0
//   platform_child console          writes console text between two lines of the runtime
//   platform_child hold-log PATH    opens the log file, says "opened" (or "failed CODE") and
//                                   holds it until it is killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/system.h"
#include "platform/platform.h"
#include "test_text.h"

namespace {

namespace platform = ks::platform;

// The text the console mode writes, with a character outside the Basic Multilingual Plane.
constexpr char16_t kConsoleText[] = u"h\u00e9llo \U0001F600 w\u00f6rld";

int Console() {
    std::printf("before\n");
    const std::string line = ks::test::Utf8(kConsoleText) + platform::kLineEnd;
    platform::WriteConsoleText(line.data(), line.size(), nullptr);
    std::printf("after\n");
    return 0;
}

int HoldLog(const std::string& path) {
    const std::u16string widePath = ks::test::Utf16(path);
    platform::LogFile* file = platform::OpenLogFile(widePath.c_str());
    if (file == nullptr) {
        std::printf("failed %u\n", static_cast<unsigned>(platform::LastError()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    platform::CloseLogFile(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = kstools::Arguments(argc, argv);
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "echo") {
        for (std::size_t i = 2; i < args.size(); ++i) {
            std::printf("%s\n", args[i].c_str());
        }
        return 0;
    }
    if (mode == "env" && args.size() == 3) {
        const char* value = std::getenv(args[2].c_str());
        std::printf("%s\n", value != nullptr ? value : "<unset>");
        return 0;
    }
    if (mode == "exit" && args.size() == 3) {
        return std::atoi(args[2].c_str());
    }
    if (mode == "sleep" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[2].c_str())));
        return 0;
    }
    if (mode == "console") {
        return Console();
    }
    if (mode == "hold-log" && args.size() == 3) {
        return HoldLog(args[2]);
    }
    std::fprintf(stderr, "usage: platform_child echo|env|exit|sleep|console|hold-log ...\n");
    return 2;
}
