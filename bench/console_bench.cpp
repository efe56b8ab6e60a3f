// The console sink's cost: one log line handed to platform::WriteConsoleText, side by side with
// what the console did before it guarded the host against its standard output (the line
// written into the runtime's buffer with fwrite, which may wait for the reader for ever or end
// the process with SIGPIPE). Standard output is /dev/null, a pipe that a thread drains as fast
// as it can, and a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_support.h"
#include "platform/platform.h"

namespace ks::bench {
namespace {

// A trace line as the console gets it: prefix, text and line end.
constexpr char kLine[] =
    "[----------] [CLD][-SRV-]     <question   22> 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 "
    "12 13 14 15</question>\n";
constexpr std::size_t kLineLength = sizeof kLine - 1;
constexpr int kLinesPerBatch = 256;

enum class Output { kNull, kPipe, kFile };

// Standard output while a benchmark runs; the report's own output goes to the saved one.
int g_savedOutput = -1;
std::thread g_drain;

void Redirect(Output output) {
    std::fflush(stdout);
    g_savedOutput = dup(STDOUT_FILENO);
    int fd = -1;
    if (output == Output::kNull) {
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    } else if (output == Output::kFile) {
        fd = open((ScratchFolder() / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            fd = ends[1];
            g_drain = std::thread([in = ends[0]] {
                char bytes[64 * 1024];
                while (read(in, bytes, sizeof bytes) > 0) {
                }
                close(in);
            });
        }
    }
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

void Restore() {
    platform::FlushConsole();
    std::fflush(stdout);
    dup2(g_savedOutput, STDOUT_FILENO);  // the pipe's last writer goes: the drain ends
    close(g_savedOutput);
    if (g_drain.joinable()) {
        g_drain.join();
    }
    std::filesystem::remove(ScratchFolder() / "console.txt");
}

template <Output kOutput>
void Start(const benchmark::State&) {
    Redirect(kOutput);
}

void Stop(const benchmark::State&) {
    Restore();
}

void Console(benchmark::State& state) {
    std::size_t lost = 0;
    SideBySide(
        state, kLinesPerBatch, "fwrite_ns",
        [&] {
            for (int i = 0; i < kLinesPerBatch; ++i) {
                lost += platform::WriteConsoleText(kLine, kLineLength, nullptr);
            }
            return lost == 0 ? std::string() : std::to_string(lost) + " line(s) lost";
        },
        [] {
            for (int i = 0; i < kLinesPerBatch; ++i) {
                if (std::fwrite(kLine, 1, kLineLength, stdout) != kLineLength) {
                    return std::string("fwrite failed");
                }
            }
            return std::string();
        });
}

void Register() {
    benchmark::RegisterBenchmark("console/null", Console)
        ->Setup(Start<Output::kNull>)
        ->Teardown(Stop)
        ->UseRealTime();
    benchmark::RegisterBenchmark("console/pipe", Console)
        ->Setup(Start<Output::kPipe>)
        ->Teardown(Stop)
        ->UseRealTime();
    benchmark::RegisterBenchmark("console/file", Console)
        ->Setup(Start<Output::kFile>)
        ->Teardown(Stop)
        ->UseRealTime();
}

}  // namespace
}  // namespace ks::bench

int main(int argc, char** argv) {
    return ks::bench::Main(argc, argv, [] {
        ks::bench::Register();
        return true;
    });
}
