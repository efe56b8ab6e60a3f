// A child whose standard output is a pipe that nobody reads, on Linux: a FIFO, opened for
// reading and writing first so that it has a reader while the child's output is opened on it;
// the reader then goes, or stays and never reads.
#include "log/log_test_util.h"
#include "test_support.h"

namespace ks::test {

ProcessResult RunWithUnreadOutput(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  bool readerGone, int timeoutMs, const std::filesystem::path&) {
    TempDir dir;
    const std::filesystem::path fifo = dir.path() / "console";
    const std::string script = std::string("mkfifo \"$1\" && exec 5<>\"$1\" >\"$1\" ") +
                               (readerGone ? "5<&-" : "") + " && shift && exec \"$@\"";
    std::vector<std::string> words = {"-c", script, "sh", fifo.string(), program.string()};
    words.insert(words.end(), args.begin(), args.end());
    return RunProcess("/bin/sh", words, {}, timeoutMs);
}

}  // namespace ks::test
