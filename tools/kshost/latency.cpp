#include "latency.h"

#include <algorithm>
#include <cmath>

namespace kshost {

namespace {

const double kLogGrowth = std::log(1.01);

void RaiseTo(std::atomic<int64_t>& value, int64_t to) {
    int64_t seen = value.load(std::memory_order_relaxed);
    while (to > seen && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
    }
}

}  // namespace

LatencyHistogram::LatencyHistogram() : _kept(std::make_unique_for_overwrite<int64_t[]>(kKept)) {}

std::size_t LatencyHistogram::BucketOf(int64_t nanoseconds) {
    if (nanoseconds < static_cast<int64_t>(kExactBelow)) {
        return nanoseconds < 0 ? 0 : static_cast<std::size_t>(nanoseconds);
    }
    // 2000 ns is 69.66 steps of 1%, so it lands in bucket 1069, whose upper bound is 2006 ns.
    const double steps = std::log(static_cast<double>(nanoseconds) / kExactBelow) / kLogGrowth;
    const std::size_t bucket = kExactBelow + static_cast<std::size_t>(steps);
    return bucket < kBuckets ? bucket : kBuckets - 1;
}

void LatencyHistogram::Add(int64_t nanoseconds) {
    const std::size_t bucket = BucketOf(nanoseconds);
    _buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    RaiseTo(_largest[bucket], nanoseconds);
    const uint64_t slot = _count.fetch_add(1, std::memory_order_relaxed);
    if (slot < kKept) {
        _kept[slot] = nanoseconds;
    }
    RaiseTo(_max, nanoseconds);
}

int64_t LatencyHistogram::Percentile(double share) const {
    const uint64_t total = count();
    if (total == 0) {
        return 0;
    }
    const uint64_t rank =
        std::clamp<uint64_t>(static_cast<uint64_t>(std::ceil(share * static_cast<double>(total))), 1, total);
    if (total <= kKept) {
        std::call_once(_sorted, [&] { std::sort(_kept.get(), _kept.get() + total); });
        return _kept[rank - 1];
    }
    uint64_t seen = 0;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        seen += _buckets[bucket].load(std::memory_order_relaxed);
        if (seen >= rank) {
            return _largest[bucket].load(std::memory_order_relaxed);
        }
    }
    return max();
}

}  // namespace kshost
