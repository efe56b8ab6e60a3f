// Helpers shared by the platform tests.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace ks::platform::test {

// The platform tests run on both builds; this tells them which one they are in.
using ks::test::OnWindows;

// A path in the form the platform layer takes it.
inline std::u16string Native(const std::filesystem::path& path) {
    return path.u16string();
}

// The text with every '/' replaced by this platform's separator, so that one table of paths
// serves both builds.
inline std::u16string Separated(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit == u'/') {
            unit = kPathSeparator;
        }
    }
    return text;
}

// The helper program built beside the test executable (platform_child.cpp).
inline std::filesystem::path ChildProgram() {
    const std::filesystem::path self = ks::test::SelfPath();
    return self.parent_path() / ("platform_child" + self.extension().string());
}

// A shared library built beside the test executable, or in a folder below it.
inline std::filesystem::path TestLibrary(const char* relative) {
    return ks::test::SelfPath().parent_path() / std::filesystem::path(relative).make_preferred();
}

}  // namespace ks::platform::test
