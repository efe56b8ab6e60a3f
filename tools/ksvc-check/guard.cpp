#include "guard.h"

#include <array>
#include <atomic>
#include <cstring>

#include "os.h"

namespace kscheck {

namespace {

// The blocks a crash report can name. Written by the thread that makes records, read by the
// crash handler: an entry is complete before the count that publishes it is raised.
struct KnownBlock {
    uintptr_t start;
    uintptr_t end;       // the end of the block's data; its guard page follows
    uintptr_t pagesEnd;  // the end of the guard page
    char label[48];
    char what[24];
    std::atomic<bool> poisoned;
};
constexpr std::size_t kKnownBlocks = 4096;
std::array<KnownBlock, kKnownBlocks> knownBlocks;
std::atomic<std::size_t> knownCount{0};

void CopyBounded(char* to, std::size_t size, const char* from) {
    std::size_t i = 0;
    for (; from[i] != 0 && i + 1 < size; ++i) {
        to[i] = from[i];
    }
    to[i] = 0;
}

KnownBlock* Remember(void* pages, std::size_t pageBytes, std::size_t offset, std::size_t size,
                     const std::string& label, const char* what) {
    const std::size_t index = knownCount.load(std::memory_order_relaxed);
    if (index >= kKnownBlocks) {
        return nullptr;
    }
    KnownBlock& block = knownBlocks[index];
    block.start = reinterpret_cast<uintptr_t>(pages) + offset;
    block.end = block.start + size;
    block.pagesEnd = reinterpret_cast<uintptr_t>(pages) + pageBytes + PageSize();
    CopyBounded(block.label, sizeof block.label, label.c_str());
    CopyBounded(block.what, sizeof block.what, what);
    block.poisoned.store(false, std::memory_order_relaxed);
    knownCount.store(index + 1, std::memory_order_release);
    return &block;
}

// Appends text to out at *length, keeping the terminator.
void Append(char* out, std::size_t size, std::size_t* length, const char* text) {
    while (*text != 0 && *length + 1 < size) {
        out[(*length)++] = *text++;
    }
    out[*length] = 0;
}

}  // namespace

RequestBlocks::RequestBlocks(bool guarded, std::string label, const std::string& service,
                             const std::vector<std::string>& questions, int32_t timeout)
    : _guarded(guarded), _label(std::move(label)) {
    RequestRecord record{};
    record.timeout = timeout;
    record.service = static_cast<const char*>(Place(service.c_str(), service.size() + 1, "service name"));
    std::vector<const void*> pointers;
    std::vector<uint32_t> lengths;
    for (const std::string& question : questions) {
        pointers.push_back(Place(question.data(), question.size(), "question bytes"));
        lengths.push_back(static_cast<uint32_t>(question.size()));
    }
    // A lone question is copied into the record; two or more are read through arrays, which
    // get guarded pages of their own.
    const void* const* items = pointers.data();
    const uint32_t* itemLengths = lengths.data();
    if (questions.size() >= 2) {
        items = static_cast<const void* const*>(
            Place(pointers.data(), pointers.size() * sizeof(void*), "question pointers"));
        itemLengths = static_cast<const uint32_t*>(
            Place(lengths.data(), lengths.size() * sizeof(uint32_t), "question lengths"));
    }
    // Null arrays, left by a page that could not be had, leave the record incomplete.
    const bool itemsSet =
        KsRequestSetItems(&record, static_cast<uint32_t>(questions.size()), items, itemLengths);
    bool complete = record.service != nullptr && itemsSet;
    for (const void* pointer : pointers) {
        complete = complete && pointer != nullptr;
    }
    if (complete) {
        _record = static_cast<const RequestRecord*>(Place(&record, sizeof record, "request record"));
    }
}

RequestBlocks::~RequestBlocks() {
    for (void* block : _heap) {
        ::operator delete(block);
    }
    // Guarded pages stay reserved for the life of the process: their addresses must never
    // come back as some other memory while a library may still hold a pointer into them.
}

void* RequestBlocks::Place(const void* bytes, std::size_t size, const char* what) {
    if (!_guarded) {
        void* block = ::operator new(size == 0 ? 1 : size);
        std::memcpy(block, bytes, size);
        _heap.push_back(block);
        return block;
    }
    const std::size_t page = PageSize();
    const std::size_t pageBytes = (size + page - 1) / page * page + (size == 0 ? page : 0);
    void* pages = MapGuarded(pageBytes);
    if (pages == nullptr) {
        return nullptr;
    }
    // The block ends where the guard page begins, so reading past it faults too. Arrays keep
    // their alignment: their sizes are whole numbers of their elements.
    const std::size_t offset = pageBytes - size;
    void* block = static_cast<char*>(pages) + offset;
    std::memcpy(block, bytes, size);
    Remember(pages, pageBytes, offset, size, _label, what);
    _blocks.push_back({pages, pageBytes});
    return block;
}

void RequestBlocks::Poison() {
    for (const Block& block : _blocks) {
        MakeInaccessible(block.pages, block.bytes);
    }
    const std::size_t count = knownCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        for (const Block& block : _blocks) {
            if (knownBlocks[i].start >= reinterpret_cast<uintptr_t>(block.pages) &&
                knownBlocks[i].start < reinterpret_cast<uintptr_t>(block.pages) + block.bytes) {
                knownBlocks[i].poisoned.store(true, std::memory_order_release);
            }
        }
    }
}

namespace {

std::atomic<uintptr_t> libraryBegin{0};
std::atomic<uintptr_t> libraryEnd{0};
std::atomic<bool> libraryUnloaded{false};

}  // namespace

void NoteLibraryRange(uintptr_t begin, uintptr_t end) noexcept {
    libraryUnloaded.store(false);
    libraryBegin.store(begin);
    libraryEnd.store(end);
}

void NoteLibraryUnloaded(bool unloaded) noexcept {
    libraryUnloaded.store(unloaded);
}

std::size_t DescribeAddress(uintptr_t address, char* out, std::size_t size) noexcept {
    std::size_t length = 0;
    out[0] = 0;
    if (libraryUnloaded.load() && address >= libraryBegin.load() && address < libraryEnd.load()) {
        Append(out, size, &length, kRanAfterUnload);
        Append(out, size, &length,
               " (where it was loaded): a thread of it still ran, or it was called, once it had been "
               "released");
        return length;
    }
    const std::size_t count = knownCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const KnownBlock& block = knownBlocks[i];
        if (address < block.start || address >= block.pagesEnd) {
            continue;
        }
        const bool inside = address < block.end;
        const bool poisoned = block.poisoned.load(std::memory_order_acquire);
        Append(out, size, &length, inside ? "inside the " : "past the end of the ");
        Append(out, size, &length, block.what);
        Append(out, size, &length, " of ");
        Append(out, size, &length, block.label);
        Append(out, size, &length,
               poisoned && inside ? ", read after that call had returned (rule 1: the record lives only "
                                    "during the call)"
                                  : ", beyond the bytes the record gave");
        return length;
    }
    return length;
}

}  // namespace kscheck
