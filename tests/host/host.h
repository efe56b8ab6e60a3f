// The test host: a program of our own that stands where the host service stands, loading the
// module by path or binding the client library in its own process, and running the steps of
// its command line in order (host_main.cpp lists them). A step that reports says one line,
// which the test reads beside the lines that the log writes to the console.
#pragma once

#include <stdexcept>
#include <string>

namespace ks::host {

// One line of the host's output, flushed at once so that it stands in order among the log's
// console lines. The thread's last error is kept: a step may report it after a line is said.
void Say(const std::string& line);

// This program's path as the platform layer gives it to the loader; empty when it does not
// fit the buffer.
std::u16string ExecutablePath();

// A step that ran and failed: the host ends with exit status 1.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module could not be loaded or lacks its exports: the host ends with exit status 3.
struct ModuleUnusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace ks::host
