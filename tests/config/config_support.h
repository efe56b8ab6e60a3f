// What the configuration tests need to know about the build they run in.
#pragma once

namespace ks::test {

// True when platform::ProfileString is the Windows profile reader itself, false when it is the
// module's own reader (src/platform/ini_reader.cpp) of the Linux build.
bool UsesWindowsProfileReader();

}  // namespace ks::test
