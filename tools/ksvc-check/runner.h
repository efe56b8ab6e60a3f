// Running the checks: the parent starts one child process per check, with a time limit, and
// reports; the child loads the library, runs its one check and writes what it saw.
#pragma once

#include <string>
#include <vector>

#include "check.h"

namespace kscheck {

// Exit statuses of ksvc-check.
enum : int {
    kExitPassed = 0,     // every check passed or was skipped
    kExitFailed = 1,     // at least one check failed
    kExitUsage = 2,      // the command line was wrong
    kExitCannotRun = 3,  // a check's process could not be started
    kExitOutput = 4,     // the report could not be written (standard output closed, a full disk)
};

// Runs the checks in the order given and prints the report (human or JSON); the exit status.
int RunChecks(const Settings& settings, const std::vector<const Check*>& checks, bool json);

// In the child process: runs one check against a freshly loaded library and writes its result.
int RunOneCheck(const Settings& settings, const Check& check);

// The command line that runs the one check again, for the report.
std::string Reproduction(const Settings& settings, const Check& check);

}  // namespace kscheck
