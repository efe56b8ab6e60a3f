// load's latency percentiles are measured latencies, not the edges of the buckets they fall in.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "latency.h"

namespace kshost {
namespace {

// 1000 latencies 1 µs apart, from several threads: nearest-rank percentiles, exactly.
TEST(LatencyHistogram, PercentilesOfAShortRunAreExact) {
    LatencyHistogram latencies;
    std::vector<std::thread> threads;
    for (int part = 0; part < 4; ++part) {
        threads.emplace_back([&latencies, part] {
            for (int64_t i = part + 1; i <= 1000; i += 4) {
                latencies.Add(50'000'000 + i * 1000);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(latencies.count(), 1000u);
    EXPECT_EQ(latencies.Percentile(0.50), 50'000'000 + 500 * 1000);
    EXPECT_EQ(latencies.Percentile(0.90), 50'000'000 + 900 * 1000);
    EXPECT_EQ(latencies.Percentile(0.99), 50'000'000 + 990 * 1000);
    EXPECT_EQ(latencies.Percentile(1.0), latencies.max());
    EXPECT_EQ(latencies.max(), 50'000'000 + 1000 * 1000);
}

TEST(LatencyHistogram, OneAskIsEveryPercentileAndNoneIsZero) {
    LatencyHistogram latencies;
    EXPECT_EQ(latencies.Percentile(0.5), 0);
    latencies.Add(1234);
    EXPECT_EQ(latencies.Percentile(0.0), 1234);
    EXPECT_EQ(latencies.Percentile(0.5), 1234);
    EXPECT_EQ(latencies.Percentile(1.0), 1234);
}

// Past what is kept, a percentile is still a latency that was measured, within 1% of the
// exact one.
TEST(LatencyHistogram, PercentilesOfALongRunAreMeasuredValuesWithinOnePercent) {
    LatencyHistogram latencies;
    const uint64_t total = LatencyHistogram::kKept + 1000;
    std::set<int64_t> added;
    for (uint64_t i = 0; i < total; ++i) {
        // 1000 distinct latencies from 1 ms to 2 ms, each as often as the others.
        const int64_t value = 1'000'000 + static_cast<int64_t>(i % 1000) * 1000 + 7;
        latencies.Add(value);
        if (i < 1000) {
            added.insert(value);
        }
    }
    for (const double share : {0.5, 0.9, 0.99}) {
        const double nominal = 1'000'000 + share * 1'000'000;
        const int64_t got = latencies.Percentile(share);
        EXPECT_TRUE(added.count(got)) << got << " was never measured";
        EXPECT_NEAR(static_cast<double>(got), nominal, nominal * 0.01 + 2000) << share;
    }
}

}  // namespace
}  // namespace kshost
