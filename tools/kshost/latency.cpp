/*
 * Sorts latencies into a fixed array of counters and reads percentiles back from them. BucketOf
 * and UpperBoundOf are two directions of one layout and must change together. Counters are updated
 * independently, so a percentile read during a run may mix older and newer counts.
 */
#include "latency.h"

#include <cmath>

namespace kshost {

namespace {

const double kLogGrowth = std::log(1.01);

}  // namespace

std::size_t LatencyHistogram::BucketOf(int64_t nanoseconds) {
    if (nanoseconds < static_cast<int64_t>(kExactBelow)) {
        return nanoseconds < 0 ? 0 : static_cast<std::size_t>(nanoseconds);
    }
    // 2000 ns is 69.66 steps of 1%, so it lands in bucket 1069, whose upper bound is 2006 ns.
    const double steps = std::log(static_cast<double>(nanoseconds) / kExactBelow) / kLogGrowth;
    const std::size_t bucket = kExactBelow + static_cast<std::size_t>(steps);
    return bucket < kBuckets ? bucket : kBuckets - 1;
}

int64_t LatencyHistogram::UpperBoundOf(std::size_t bucket) {
    if (bucket < kExactBelow) {
        return static_cast<int64_t>(bucket);
    }
    return static_cast<int64_t>(kExactBelow *
                                std::exp(static_cast<double>(bucket - kExactBelow + 1) * kLogGrowth));
}

void LatencyHistogram::Add(int64_t nanoseconds) {
    _buckets[BucketOf(nanoseconds)].fetch_add(1, std::memory_order_relaxed);
    _count.fetch_add(1, std::memory_order_relaxed);
    int64_t seen = _max.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
    // maximum.
    while (nanoseconds > seen && !_max.compare_exchange_weak(seen, nanoseconds, std::memory_order_relaxed)) {
    }
}

int64_t LatencyHistogram::Percentile(double share) const {
    const uint64_t total = count();
    if (total == 0) {
        return 0;
    }
    const auto rank = static_cast<uint64_t>(std::ceil(share * static_cast<double>(total)));
    uint64_t seen = 0;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        seen += _buckets[bucket].load(std::memory_order_relaxed);
        // The second test keeps a share of 0, whose rank is 0, from stopping at an empty bucket.
        if (seen >= rank && seen > 0) {
            // Never above the largest latency actually seen.
            const int64_t bound = UpperBoundOf(bucket);
            return bound < max() ? bound : max();
        }
    }
    return max();
}

}  // namespace kshost
