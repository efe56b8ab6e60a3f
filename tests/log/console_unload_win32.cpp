// A host that loads console_module.dll, writes to its standard output (a pipe that is not
// read) through it until the console's thread waits for the reader, takes the console down,
// and unloads the module. It then says so by making the file it was given, and waits for the
// module to leave the process once the reader has gone (the test closes the pipe's read end).
//   console_unload <module> <file>
// Exit status: 0 the module stayed while the thread waited, and went once it ended; 2 bad
// use or the module did not load; 3 no line was lost (the pipe was read); 4 the module went
// while the thread waited; 5 it never went. A thread that ran code of an unloaded module ends
// the process with an access violation instead.
#include <windows.h>

#include <cstddef>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    HMODULE module = LoadLibraryW(argv[1]);
    if (module == nullptr) {
        return 2;
    }
    using Lines = std::size_t (*)(int);
    using Finish = std::size_t (*)();
    const auto lines =
        reinterpret_cast<Lines>(reinterpret_cast<void*>(GetProcAddress(module, "ConsoleLines")));
    const auto finish =
        reinterpret_cast<Finish>(reinterpret_cast<void*>(GetProcAddress(module, "ConsoleFinish")));
    if (lines == nullptr || finish == nullptr) {
        return 2;
    }
    // Far more than the pipe and the console's queue hold.
    const std::size_t lost = lines(4000) + finish();
    FreeLibrary(module);
    const bool stayed = GetModuleHandleW(argv[1]) != nullptr;
    HANDLE told = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (told != INVALID_HANDLE_VALUE) {
        CloseHandle(told);
    }
    if (lost == 0) {
        return 3;
    }
    if (!stayed) {
        return 4;
    }
    for (int wait = 0; wait < 2000 && GetModuleHandleW(argv[1]) != nullptr; ++wait) {
        Sleep(10);
    }
    return GetModuleHandleW(argv[1]) == nullptr ? 0 : 5;
}
