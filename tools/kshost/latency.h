// Latencies of a load run in bounded memory, reported as measured values. The first kKept
// latencies are kept as they are, so that any percentile of a run of up to that many asks is
// exact. Past that, percentiles come from buckets 1% wide (exact below a microsecond): each
// bucket keeps the largest latency it was given, and a percentile is that value of the bucket
// it falls into, a measured latency at most 1% above the exact one. The maximum is exact.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kshost {

class LatencyHistogram {
public:
    static constexpr std::size_t kKept = std::size_t{1} << 22;

    LatencyHistogram();

    // Safe from any number of threads at once.
    void Add(int64_t nanoseconds);

    uint64_t count() const { return _count.load(); }
    int64_t max() const { return _max.load(); }
    // The latency at or below which the given share (0 to 1) of the asks came back: the
    // smallest measured latency with at least that share at or below it. Only once every Add
    // has returned.
    int64_t Percentile(double share) const;

private:
    static constexpr std::size_t kExactBelow = 1000;
    static constexpr std::size_t kBuckets = kExactBelow + 2400;  // up to several hours

    static std::size_t BucketOf(int64_t nanoseconds);

    std::array<std::atomic<uint64_t>, kBuckets> _buckets{};
    std::array<std::atomic<int64_t>, kBuckets> _largest{};
    // Written once each, by the Add that took the slot; sorted at the first Percentile. The
    // memory is not touched before it is written, so a short run costs only what it keeps.
    std::unique_ptr<int64_t[]> _kept;
    mutable std::once_flag _sorted;
    std::atomic<uint64_t> _count{0};
    std::atomic<int64_t> _max{0};
};

}  // namespace kshost
