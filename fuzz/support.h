// What the fuzz targets need of the operating system besides the module's own platform layer.
// The targets are built for Linux only (clang's libFuzzer); support_posix.cpp implements this.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace ks::fuzz {

// A block of memory straddling a 4 GiB boundary, with an inaccessible page on either side.
// A pointer into it, read back through va_arg as a 32-bit int, is a small number: the block
// starts kBelow bytes below the boundary, so the pointer at offset k reads as k - kBelow.
// The pointers stay the same from run to run, so a saved input replays exactly.
struct ArgumentArena {
    static constexpr std::size_t kBelow = 4096;
    static constexpr std::size_t kSize = 2 * kBelow;
    char* base = nullptr;                // kSize bytes, readable and writable
    const char* inaccessible = nullptr;  // the page before base: any access to it faults
};
// Maps the arena once per process; aborts when no such address can be had.
ArgumentArena MapArgumentArena();

// A file name of this process's own under the system's temporary folder, ending in suffix.
// The caller removes the file when done: libFuzzer may end the process without running any
// exit handler.
std::filesystem::path TempFilePath(const char* suffix);

// Collects what is written to the standard output stream (stdout) between Begin and End.
class StdoutCapture {
public:
    StdoutCapture() = default;
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    void Begin();
    std::string End();

private:
    struct State;
    State* _state = nullptr;
};

}  // namespace ks::fuzz
