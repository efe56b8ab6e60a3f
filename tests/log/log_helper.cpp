// The second process of the log tests.
//   log_helper hold <file> <release>: opens <file> as the log does and keeps it open until the
//     file <release> appears; writes "held" (or "failed") when the opening is done.
//   log_helper print <file> <mode>: writes two lines, one of them with text outside ASCII,
//     through a log of its own (dump_log_test.cpp expects exactly these).
//   log_helper threads <file> <threads> <lines> [trace]: that many threads print at once;
//     thread t writes "thread t line i" at level 3, 4, 5, 3, ... for i = 0, 1, 2, ..., or at
//     level 5 only with "trace" (the file then gets whole buffers of lines, never one at once).
// In the last two the log is destroyed at the end, so its report line comes last.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/dump_log.h"
#include "log/log_file.h"
#include "log_scope.h"

namespace ks {
namespace {

int Hold(const char* file, const char* release) {
    const std::u16string path = std::filesystem::path(file).u16string();
    platform::LogFile* held = OpenLogFile(path.c_str());
    std::printf("%s\n", held != nullptr ? "held" : "failed");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    platform::CloseLogFile(held);
    return held != nullptr ? 0 : 1;
}

int Print(const char* file, uint32_t mode) {
    test::LogScope scope(mode, file);
    Log(LogLevel::kTrace, u"plain %d", 1);
    Log(LogLevel::kError, u"service %hs / %s",
        "Caf\xC3\xA9 \xC3\x91"
        "and\xC3\xBA \xF0\x9F\x98\x80",
        u"\u00e9\U0001F600");
    DumpLog::Instance(DumpLog::kDestroy);
    return 0;
}

int Threads(const char* file, int threads, int lines, bool traceOnly) {
    test::LogScope scope(kDumpConsole | kDumpFile, file);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, lines, traceOnly] {
            for (int i = 0; i < lines; ++i) {
                Log(traceOnly ? LogLevel::kTrace : static_cast<LogLevel>(3 + i % 3), u"thread %d line %d", t,
                    i);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    DumpLog::Instance(DumpLog::kDestroy);
    return 0;
}

}  // namespace
}  // namespace ks

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold" && argc == 4) {
        return ks::Hold(argv[2], argv[3]);
    }
    if (command == "print" && argc == 4) {
        return ks::Print(argv[2], static_cast<uint32_t>(std::atoi(argv[3])));
    }
    if (command == "threads" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "trace"))) {
        return ks::Threads(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc == 6);
    }
    std::fprintf(stderr, "usage: log_helper hold|print|threads ...\n");
    return 2;
}
