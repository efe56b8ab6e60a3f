#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "guard.h"
#include "os.h"

namespace kscheck {

namespace {

std::string ToUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

std::wstring ToWide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Quotes one argument so that the runtime's command-line parser gives it back unchanged.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) {
        line += L' ';
    }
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

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "division by zero";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        default:
            return "exception";
    }
}

// Writes the line and ends the process with the exception's code, before the system's own
// handling (an error dialog, or a debugger under Wine) can hold it up.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    char line[512];
    int length =
        std::snprintf(line, sizeof line, "ksvc-check: crash: exception 0x%08lx (%s)",
                      static_cast<unsigned long>(record.ExceptionCode), ExceptionName(record.ExceptionCode));
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const uintptr_t address = static_cast<uintptr_t>(record.ExceptionInformation[1]);
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                " at address 0x%llx", static_cast<unsigned long long>(address));
        char known[192];
        if (DescribeAddress(address, known, sizeof known) > 0) {
            std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ": %s", known);
        }
    }
    DWORD written = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(error, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    WriteFile(error, "\n", 1, &written, nullptr);
    FlushFileBuffers(error);
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(ToUtf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::filesystem::path SelfPath() {
    // GetModuleFileNameW leaves a cut path unterminated: grow until the whole path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

ChildEnd RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& outputFile, int timeoutMs) {
    ChildEnd end;
    std::wstring commandLine;
    AppendQuoted(commandLine, program.wstring());
    for (const std::string& argument : args) {
        AppendQuoted(commandLine, ToWide(argument));
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output =
        CreateFileW(outputFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        end.how = "cannot create " + outputFile.string() + ": error " + std::to_string(GetLastError());
        return end;
    }
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &info);
    const DWORD madeError = GetLastError();
    CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (!made) {
        end.how = "cannot start a child process: error " + std::to_string(madeError);
        return end;
    }
    CloseHandle(info.hThread);
    end.started = true;
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        end.timedOut = true;
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    end.output = ReadAll(outputFile);
    end.code = code;
    if (!end.timedOut && code >= 0xC0000000u) {
        end.crashed = true;
        end.how = "exception " + Hex(code) + " (" + ExceptionName(code) + ")";
    } else {
        end.how = "exit status " + std::to_string(code);
    }
    return end;
}

void InstallCrashReport() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnCrash);
}

void EndProcess(int code) {
    // Not ExitProcess: it would run every library's detach code after ending threads that may
    // hold the locks that code takes.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));  // not reached
}

std::size_t PageSize() {
    static const std::size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

void* MapGuarded(std::size_t bytes) {
    void* pages = VirtualAlloc(nullptr, bytes + PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) {
        return nullptr;
    }
    DWORD previous = 0;
    VirtualProtect(static_cast<char*>(pages) + bytes, PageSize(), PAGE_NOACCESS, &previous);
    return pages;
}

void MakeInaccessible(void* pages, std::size_t bytes) {
    DWORD previous = 0;
    VirtualProtect(pages, bytes, PAGE_NOACCESS, &previous);
}

bool StillLoaded(const std::filesystem::path& path) {
    return GetModuleHandleW(std::filesystem::absolute(path).wstring().c_str()) != nullptr;
}

Usage CurrentUsage() {
    Usage usage;
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        usage.residentBytes = memory.WorkingSetSize;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        usage.handles = handles;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            usage.threads += entry.th32OwnerProcessID == self;
        }
        CloseHandle(snapshot);
    }
    return usage;
}

}  // namespace kscheck
