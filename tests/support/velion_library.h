// A client library as a test or a benchmark reaches it: its nine entry points, bound by the
// names it exports, and the items of the records that go in and out.
#pragma once

#include <kscloud/kscloud.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ks::test {

// Each entry point under the name the library exports it by; null until bound.
struct VelionEntries {
#define KS_TEST_ENTRY_(name, result, parameters) name##_fn name = nullptr;
    KSVELION_ENTRY_POINTS(KS_TEST_ENTRY_)
#undef KS_TEST_ENTRY_
};

// Binds every entry point with resolve(name), which gives its address or null. Returns the
// names that were not found, separated by spaces; empty when all nine were.
template <class Resolve>
std::string BindEntries(VelionEntries& entries, Resolve&& resolve) {
    std::string missing;
#define KS_TEST_BIND_(name, result, parameters)                 \
    entries.name = reinterpret_cast<name##_fn>(resolve(#name)); \
    if (entries.name == nullptr) {                              \
        missing += missing.empty() ? #name : " " #name;         \
    }
    KSVELION_ENTRY_POINTS(KS_TEST_BIND_)
#undef KS_TEST_BIND_
    return missing;
}

// Every item of record, in order, read with the header's accessor for its kind of record. A
// null item reads as empty.
template <class Record, class Index>
std::vector<std::string> Items(const Record& record,
                               bool (*item)(const Record*, Index, const uint8_t**, uint32_t*)) {
    std::vector<std::string> items;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    for (Index i = 0; item(&record, i, &data, &length); ++i) {
        items.emplace_back(data == nullptr ? "" : reinterpret_cast<const char*>(data),
                           data == nullptr ? 0 : length);
    }
    return items;
}

// The questions of a request record and the answers of a response record.
inline std::vector<std::string> Questions(const RequestRecord& record) {
    return Items(record, &KsRequestItem);
}
inline std::vector<std::string> Answers(const ResponseRecord& record) {
    return Items(record, &KsResponseItem);
}

}  // namespace ks::test
