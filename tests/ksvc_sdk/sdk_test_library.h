// What the client SDK's test libraries and their tests agree on.
#pragma once

#include <cstdint>

inline constexpr int32_t kSdkTestRefused = 55;
inline constexpr int32_t kSdkTestRefusedAfterTaking = 56;
inline constexpr int32_t kSdkTestStopped = 77;
inline constexpr intptr_t kSdkTestDelayOption = 1;
inline constexpr intptr_t kSdkTestRunningOption = 1;
inline constexpr intptr_t kSdkTestPendingOption = 2;
