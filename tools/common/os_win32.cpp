#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <mutex>

#include "deadline.h"
#include "lines.h"
#include "output.h"
// Of the platform layer only its text, which has no name that windows.h's macros rename.
#include "platform/text.h"
#include "system.h"
#include "win32_text.h"

namespace kstools {
namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// The name of an entry "NAME=value"; entries such as "=C:=C:\" keep their leading '='.
std::wstring EntryName(const std::wstring& entry) {
    // The search starts at 1 to skip a leading '=': "=C:=C:\" gives "=C:".
    return entry.substr(0, entry.find(L'=', 1));
}

// The environment block of this process with the entries of extra added, each replacing a
// variable of the same name (names are case-insensitive).
std::wstring ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::wstring> added;
    for (const std::string& entry : extra) {
        added.push_back(Wide(entry));
    }
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings, ended by an empty one; each step goes past a
    // string and its terminator.
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring& a) {
            return SameName(EntryName(a), EntryName(text));
        });
        if (!replaced) {
            block += text;
            block += L'\0';
        }
    }
    if (current != nullptr) {
        FreeEnvironmentStringsW(current);
    }
    for (const std::wstring& entry : added) {
        block += entry;
        block += L'\0';
    }
    // This second null, after the one of the last entry, ends the block.
    block += L'\0';
    return block;
}

// Inheritable handles reach every child made while they are open; making children one at a
// time keeps each pipe's write end out of the other children.
std::mutex spawnLock;

}  // namespace

// Quotes one argument so that the runtime's command-line parser gives it back unchanged.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) {
        line += L' ';
    }
    // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
    // need none, since they are special only before a quote.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // they precede the closing quote
    line += L'"';
}

std::string Utf8(const wchar_t* text) {
    return text != nullptr ? ks::platform::Utf8(reinterpret_cast<const char16_t*>(text)) : std::string();
}

std::wstring Wide(std::string_view text) {
    const std::u16string wide = ks::platform::Utf16(text);
    return std::wstring(wide.begin(), wide.end());
}

std::wstring ModuleFileName(void* module) {
    // GetModuleFileNameW leaves a cut path unterminated: grow until the whole path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // A cut path reports the full buffer size, so only a smaller length proves that the whole
        // path fitted.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    // The system's own UTF-16 command line is parsed again, because argv comes in the process's
    // code page and can lose characters. argv serves only if the parsing fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::filesystem::path SelfPath() {
    // A null module stands for the executable of the process.
    return ModuleFileName(nullptr);
}

struct Child::Impl {
    HANDLE process = nullptr;
    HANDLE out = nullptr;  // read end of the child's stdout and stderr; null after the end of it
    bool exited = false;
    bool timedOut = false;
    int status = -1;
    std::string output;
    std::string startError;

    // Reads what is in the pipe; true when something was read.
    bool Pump() {
        if (out == nullptr) {
            return false;
        }
        DWORD available = 0;
        // A read from an empty pipe would block, so the pipe is first asked how much it holds; the
        // read below then takes no more than that.
        if (!PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr)) {
            CloseHandle(out);  // the child and everything it started have closed their ends
            out = nullptr;
            return false;
        }
        if (available == 0) {
            return false;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!::ReadFile(out, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) {
            return false;
        }
        output.append(buffer, got);
        return true;
    }

    void Drain() {
        while (Pump()) {
        }
    }

    // Waits at most waitMs for the exit; reads the pipe meanwhile so the child never blocks
    // on a full pipe.
    bool Reap(int waitMs) {
        if (exited || process == nullptr) {
            return exited;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            Drain();
            const int left = RemainingMs(deadline);
            // Waiting in slices of at most 5 ms lets the pipe be emptied in between. With waitMs 0
            // this is a single check that does not wait.
            if (WaitForSingleObject(process, static_cast<DWORD>(std::min(left, 5))) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(process, &code);
                status = static_cast<int>(code);
                exited = true;
                // Takes what the child wrote between the last Drain and its exit.
                Drain();
                return true;
            }
            if (left == 0) {
                return false;
            }
        }
    }

    void Kill() {
        if (process != nullptr && !exited) {
            // The 1 becomes the exit code, so a child killed on timeout normally reports status 1.
            TerminateProcess(process, 1);
            // TerminateProcess returns before the process is gone; Reap waits for the real end,
            // records the status and takes the remaining output.
            Reap(60000);
        }
    }
};

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, bool)
    : _impl(new Impl) {
    std::wstring commandLine;
    AppendQuoted(commandLine, program.wstring());
    for (const std::string& argument : args) {
        AppendQuoted(commandLine, Wide(argument));
    }
    std::wstring environment;
    // Without additions the block stays empty and null is passed below, which makes the child
    // inherit this process's environment.
    if (!env.empty()) {
        environment = ChildEnvironment(env);
    }

    // Held until the constructor returns, by which time the inheritable write end is closed again.
    std::lock_guard<std::mutex> hold(spawnLock);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        _impl->startError = "error " + std::to_string(GetLastError());
        return;
    }
    // Only the write end is meant for the child; CreatePipe made both ends inheritable.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant one.
    const BOOL made = CreateProcessW(
        program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
        environment.empty() ? nullptr : environment.data(), nullptr, &startup, &info);
    // Saved at once, since the CloseHandle calls below may change the last error.
    const DWORD madeError = GetLastError();
    // With this copy open, PeekNamedPipe would never fail, and Pump would not notice the end of
    // the output.
    CloseHandle(writeEnd);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (!made) {
        _impl->startError = "error " + std::to_string(madeError);
        CloseHandle(readEnd);
        return;
    }
    CloseHandle(info.hThread);
    // A non-null process is what started() reports; the handle is kept for waiting, the exit code
    // and Kill.
    _impl->process = info.hProcess;
    _impl->out = readEnd;
}

Child::~Child() {
    _impl->Kill();
    if (_impl->out != nullptr) {
        CloseHandle(_impl->out);
    }
    if (_impl->process != nullptr) {
        CloseHandle(_impl->process);
    }
    delete _impl;
}

bool Child::started() const {
    return _impl->process != nullptr;
}

const std::string& Child::startError() const {
    return _impl->startError;
}

bool Child::WaitForLine(const std::string& line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!HasLine(_impl->output, line)) {
        if (!started()) {
            return false;
        }
        const int left = RemainingMs(deadline);
        // On exit Reap has already drained the pipe, so one last look at the output settles the
        // answer.
        if (_impl->Reap(std::min(left, 20))) {
            return HasLine(_impl->output, line);
        }
        if (left == 0) {
            return false;
        }
    }
    return true;
}

int Child::Wait(int timeoutMs) {
    if (!started()) {
        return -1;
    }
    if (!_impl->Reap(timeoutMs)) {
        _impl->timedOut = true;
        // Kill also sets the status returned below, through its own call of Reap.
        _impl->Kill();
    }
    return _impl->status;
}

bool Child::timedOut() const {
    return _impl->timedOut;
}

bool Child::signalled() const {
    // Windows does not end processes by signals; a crash shows in the exit code instead.
    return false;
}

const std::string& Child::output() const {
    return _impl->output;
}

bool StandardOutputIsOpen() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

uint64_t ThreadCount() {
    uint64_t threads = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            threads += entry.th32OwnerProcessID == self;
        }
        CloseHandle(snapshot);
    }
    return threads;
}

uint64_t NextTlsSlot() {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) {
        return 0;
    }
    TlsFree(slot);
    return slot;
}

bool StillLoaded(const std::filesystem::path& path) {
    return GetModuleHandleW(std::filesystem::absolute(path).wstring().c_str()) != nullptr;
}

}  // namespace kstools
