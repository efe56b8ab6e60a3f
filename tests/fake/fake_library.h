// Finding and reaching the fake client library from a test program in the build's test-bin
// folder (where ks_add_gtest puts every test program).
#pragma once

#include <filesystem>

#include "fake_ksvc.h"
#include "platform/platform.h"

namespace ks::test {

// The fake with all nine entry points, named like the client library.
std::filesystem::path FakeLibraryPath();
// The same fake without ksvelion_get_option.
std::filesystem::path FakeLibraryWithoutGetOptionPath();

// The control table of a loaded fake (for example VelionDll::_hDll); null when the module is
// not the fake.
const FakeControl* FakeControlOf(platform::ModuleHandle module);

}  // namespace ks::test
