// The check functions, grouped by what they exercise (checks_*.cpp).
#pragma once

#include "check.h"

namespace kscheck {

// checks_basic.cpp
Outcome CheckExports(CheckRun& run);
Outcome CheckSessions(CheckRun& run);
Outcome CheckAsk(CheckRun& run);
Outcome CheckText(CheckRun& run);
// checks_async.cpp
Outcome CheckAsync(CheckRun& run);
Outcome CheckUninitInFlight(CheckRun& run);
Outcome CheckStop(CheckRun& run);
Outcome CheckRestart(CheckRun& run);
// checks_memory.cpp
Outcome CheckRecord(CheckRun& run);
Outcome CheckResponseLifetime(CheckRun& run);
Outcome CheckLoadUnload(CheckRun& run);
// checks_threads.cpp
Outcome CheckConcurrent(CheckRun& run);

}  // namespace kscheck
