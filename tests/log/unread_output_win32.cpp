// A child whose standard output is a pipe that nobody reads, on Windows: the test holds the
// read end and never reads it, or closes it before the child starts.
#include <windows.h>
// An old macro of windows.h that would rename the platform layer's FreeModule.
#undef FreeModule

#include "common/win32_text.h"
#include "log/log_test_util.h"

namespace ks::test {
ProcessResult RunWithUnreadOutput(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  bool readerGone, int timeoutMs,
                                  const std::filesystem::path& readerGoesWhen) {
    ProcessResult result;
    std::wstring commandLine;
    kstools::AppendQuoted(commandLine, program.wstring());
    for (const std::string& argument : args) {
        kstools::AppendQuoted(commandLine, kstools::Wide(argument));
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        result.output = "CreatePipe failed: " + std::to_string(GetLastError());
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    if (readerGone) {
        CloseHandle(readEnd);
        readEnd = nullptr;
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &info);
    if (!made) {
        result.output = "CreateProcessW failed: " + std::to_string(GetLastError());
    }
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) {
        CloseHandle(nul);
    }
    if (made) {
        CloseHandle(info.hThread);
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
        for (;;) {
            if (readEnd != nullptr && !readerGoesWhen.empty() && std::filesystem::exists(readerGoesWhen)) {
                CloseHandle(readEnd);
                readEnd = nullptr;
            }
            if (WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0) {
                break;
            }
            if (GetTickCount64() >= deadline) {
                result.timedOut = true;
                TerminateProcess(info.hProcess, 1);
                WaitForSingleObject(info.hProcess, INFINITE);
                break;
            }
        }
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(info.hProcess);
    }
    if (readEnd != nullptr) {
        CloseHandle(readEnd);
    }
    return result;
}

}  // namespace ks::test
