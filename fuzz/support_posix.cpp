#include "support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ks::fuzz {

ArgumentArena MapArgumentArena() {
    static ArgumentArena arena = [] {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        if (ArgumentArena::kBelow % page != 0) {
            std::fprintf(stderr, "argument arena: page size %zu does not divide %zu\n", page,
                         ArgumentArena::kBelow);
            std::abort();
        }
        // Boundaries above AddressSanitizer's shadow memory on x86-64 (application memory
        // begins at 0x10007fff8000 there), tried until one is free.
        for (std::uintptr_t gib4 = 0x1100; gib4 < 0x1200; ++gib4) {
            const std::uintptr_t boundary = gib4 << 32;
            const std::uintptr_t start = boundary - ArgumentArena::kBelow - page;
            const std::size_t length = ArgumentArena::kSize + 2 * page;
            void* mapped = mmap(reinterpret_cast<void*>(start), length, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (mapped == MAP_FAILED) {
                continue;
            }
            if (mapped != reinterpret_cast<void*>(start)) {  // a kernel that ignores the flag
                munmap(mapped, length);
                continue;
            }
            char* base = static_cast<char*>(mapped) + page;
            if (mprotect(base, ArgumentArena::kSize, PROT_READ | PROT_WRITE) != 0) {
                munmap(mapped, length);
                continue;
            }
            return ArgumentArena{base, static_cast<char*>(mapped)};
        }
        std::fprintf(stderr, "argument arena: no free address near a 4 GiB boundary\n");
        std::abort();
    }();
    return arena;
}

std::filesystem::path TempFilePath(const char* suffix) {
    return std::filesystem::temp_directory_path() /
           ("ks-fuzz-" + std::to_string(static_cast<long>(getpid())) + suffix);
}

struct StdoutCapture::State {
    std::FILE* saved = nullptr;
    std::FILE* stream = nullptr;
    char* buffer = nullptr;
    std::size_t size = 0;
};

StdoutCapture::~StdoutCapture() {
    if (_state != nullptr) {
        End();
    }
}

void StdoutCapture::Begin() {
    if (_state != nullptr) {
        End();
    }
    _state = new State;
    _state->stream = open_memstream(&_state->buffer, &_state->size);
    if (_state->stream == nullptr) {
        std::perror("open_memstream");
        std::abort();
    }
    std::fflush(stdout);
    // glibc lets a program point stdout at another stream; every later write through the
    // name stdout, the log's console sink included, lands in memory.
    _state->saved = stdout;
    stdout = _state->stream;
}

std::string StdoutCapture::End() {
    if (_state == nullptr) {
        return {};
    }
    stdout = _state->saved;
    std::fclose(_state->stream);  // sets buffer and size for the last time
    std::string text(_state->buffer, _state->size);
    std::free(_state->buffer);
    delete _state;
    _state = nullptr;
    return text;
}

}  // namespace ks::fuzz
