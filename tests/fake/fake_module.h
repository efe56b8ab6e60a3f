// What the fake client library needs of the operating system about itself.
// Implemented in module_posix.cpp and module_win32.cpp.
#pragma once

#include <string>

namespace fake {

// Keeps this library loaded until the process ends, whoever releases it.
void PinModule() noexcept;

// Takes a thread-local storage slot (an index on Windows, a key elsewhere) and never gives it
// back, as a runtime does that leaks one per load.
void TakeThreadLocalSlot() noexcept;

// Starts a thread that ends at once and is never joined nor detached: what it leaves behind
// stays (its stack on Linux, its handle on Windows).
void StartThreadNeverJoined() noexcept;

// The full path this library was loaded from, as UTF-8; empty when it cannot be had.
std::string ModulePath();

}  // namespace fake
