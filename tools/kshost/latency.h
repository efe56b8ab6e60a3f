// Latencies of a load run in bounded memory: exact below a microsecond, and in buckets 1% wide
// above, so any percentile is within 1% of the true value; the maximum is exact.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kshost {

class LatencyHistogram {
public:
    // Safe from any number of threads at once.
    void Add(int64_t nanoseconds);

    uint64_t count() const { return _count.load(); }
    int64_t max() const { return _max.load(); }
    // The latency at or below which the given share (0 to 1) of the asks came back.
    int64_t Percentile(double share) const;

private:
    static constexpr std::size_t kExactBelow = 1000;
    static constexpr std::size_t kBuckets = kExactBelow + 2400;  // up to several hours

    static std::size_t BucketOf(int64_t nanoseconds);
    static int64_t UpperBoundOf(std::size_t bucket);

    std::array<std::atomic<uint64_t>, kBuckets> _buckets{};
    std::atomic<uint64_t> _count{0};
    std::atomic<int64_t> _max{0};
};

}  // namespace kshost
