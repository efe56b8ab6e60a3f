// Guarded request records: each block (the record, the service name, the arrays, every
// question) ends right before an inaccessible page, and the whole record is made inaccessible
// when the call that borrowed it returns, so that a library reading it later faults at once.
#pragma once

#include <kscloud/kscloud.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kscheck {

// Holds one request record and what it points to: in ordinary memory for as long as the
// object lives, or (guarded) each block before an inaccessible page until Poison.
class RequestBlocks {
public:
    // label names the call in crash reports, e.g. "ksvelion_ask #3".
    RequestBlocks(bool guarded, std::string label, const std::string& service,
                  const std::vector<std::string>& questions, int32_t timeout = 2000);
    ~RequestBlocks();
    RequestBlocks(const RequestBlocks&) = delete;
    RequestBlocks& operator=(const RequestBlocks&) = delete;

    // Null when guarded memory could not be had.
    const RequestRecord* record() const { return _record; }
    // Makes every block inaccessible (guarded only); a later read faults.
    void Poison();

private:
    void* Place(const void* bytes, std::size_t size, const char* what);

    bool _guarded;
    std::string _label;
    std::vector<void*> _heap;
    struct Block {
        void* pages;
        std::size_t bytes;
    };
    std::vector<Block> _blocks;
    const RequestRecord* _record = nullptr;
};

// The library's addresses while it is loaded, and whether it was then unloaded: a fault in
// them afterwards is its code running after unload.
void NoteLibraryRange(uintptr_t begin, uintptr_t end) noexcept;
void NoteLibraryUnloaded(bool unloaded) noexcept;
// The words DescribeAddress uses for such a fault, for the report to find.
inline constexpr char kRanAfterUnload[] = "code of the client library after it was unloaded";

// Writes into out (size bytes, terminated) what the checker knows of address: the block and
// call it belongs to when it lies in (or right after) a poisoned or guarded block. Returns the
// length written. Safe in a signal handler: it reads a fixed table and allocates nothing.
std::size_t DescribeAddress(uintptr_t address, char* out, std::size_t size) noexcept;

}  // namespace kscheck
