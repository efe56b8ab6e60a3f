// A module of its own around the console's writes, for the test of a host that unloads it
// while the console's thread waits for a reader that stopped (Windows).
#include <cstddef>

#include "platform/platform.h"

namespace {

constexpr char kLine[] = "[----------] [CLD][-SRV-] a line for a reader that never reads\r\n";

}  // namespace

// Writes count lines; the lines lost.
extern "C" __declspec(dllexport) std::size_t ConsoleLines(int count) {
    std::size_t lost = 0;
    for (int i = 0; i < count; ++i) {
        lost += ks::platform::WriteConsoleText(kLine, sizeof kLine - 1, nullptr);
    }
    return lost;
}

// What the log does when it is taken down.
extern "C" __declspec(dllexport) std::size_t ConsoleFinish() {
    return ks::platform::FinishConsole();
}
