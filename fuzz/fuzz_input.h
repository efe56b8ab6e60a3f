// Reading a fuzz input front to back. Every byte string is a valid input: a read past the end
// gives zeros or nothing, so the fuzzer never wastes runs on inputs a target would reject, and
// the seed files stay short and mostly readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace ks::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) noexcept : _data(data), _size(size) {}

    bool empty() const noexcept { return _position == _size; }

    uint8_t Byte() noexcept { return empty() ? 0 : _data[_position++]; }

    // Little-endian, as the seed files are written.
    uint16_t U16() noexcept { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() noexcept { return U16() | static_cast<uint32_t>(U16()) << 16; }
    uint64_t U64() noexcept { return U32() | static_cast<uint64_t>(U32()) << 32; }

    // Up to count bytes, fewer when the input ends first.
    std::span<const uint8_t> Bytes(std::size_t count) noexcept {
        const std::size_t taken = count < _size - _position ? count : _size - _position;
        const std::span<const uint8_t> bytes(_data + _position, taken);
        _position += taken;
        return bytes;
    }

    // Narrow text: the bytes up to a 0 byte (which is consumed) or the end, at most limit.
    std::string Text(std::size_t limit) {
        std::string text;
        while (!empty() && text.size() < limit) {
            const uint8_t byte = Byte();
            if (byte == 0) {
                break;
            }
            text.push_back(static_cast<char>(byte));
        }
        return text;
    }

    // UTF-16 text of any units, readable in a seed file: each byte is the unit of the same
    // value, except 0xFF, which takes the next two bytes (little-endian) as the unit. Stops
    // after a 0 unit (consumed, not returned) when stopAtZero, at limit units, or at the end.
    std::u16string Units(std::size_t limit, bool stopAtZero) {
        std::u16string units;
        while (!empty() && units.size() < limit) {
            const uint8_t byte = Byte();
            const char16_t unit = byte == 0xFF ? static_cast<char16_t>(U16()) : byte;
            if (unit == 0 && stopAtZero) {
                break;
            }
            units.push_back(unit);
        }
        return units;
    }

    std::span<const uint8_t> Rest() noexcept { return Bytes(_size - _position); }

private:
    const uint8_t* _data;
    std::size_t _size;
    std::size_t _position = 0;
};

// A heap block of exactly count elements, so that AddressSanitizer reports the first access
// past its end. The elements are copied from source (count of them).
template <class T>
std::unique_ptr<T[]> ExactCopy(const T* source, std::size_t count) {
    std::unique_ptr<T[]> block(new T[count]);
    if (count != 0) {
        std::memcpy(block.get(), source, count * sizeof(T));
    }
    return block;
}

// A failed check: libFuzzer saves the input and reports a crash.
[[noreturn]] inline void Fail(const char* what) noexcept {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace ks::fuzz

// Stops the run with the input saved when a property of the code under test does not hold.
// Unlike assert it stays on in the optimised fuzz build.
#define KS_FUZZ_CHECK(condition)                                                        \
    do {                                                                                \
        if (!(condition)) {                                                             \
            ::ks::fuzz::Fail(__FILE__ ":" KS_FUZZ_STRINGIFY(__LINE__) ": " #condition); \
        }                                                                               \
    } while (false)
#define KS_FUZZ_STRINGIFY(x) KS_FUZZ_STRINGIFY_(x)
#define KS_FUZZ_STRINGIFY_(x) #x
