// The file-size cap and the folder modes of the test host on Windows.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host_os.h"

namespace ks::host {

bool LimitFileSize(std::uint64_t) noexcept {
    return false;  // Windows has none for a process
}

// Under Wine: the folder's Linux path from Wine's own export, and its mode from the system's
// stat, run as the Linux program it is (Wine starts one as any other), into a file beside the
// host (never into the folder, which must stay as it is).
std::string FolderMode(const std::filesystem::path& folder) {
    using UnixName = char* (*)(const wchar_t*);
    // Through a pointer of no type first: the export's own type is not FARPROC's.
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) {
        return "";
    }
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
        return "";
    }
    // A name of this process's own, and no file left by another under it: an answer read must
    // be this one.
    const std::filesystem::path out = std::filesystem::path(self).parent_path() /
                                      ("folder-mode-" + std::to_string(GetCurrentProcessId()) + ".txt");
    if (!DeleteFileW(out.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return "";
    }
    char* const unixFolder = unixName(folder.c_str());
    char* const unixOut = unixName(out.c_str());
    std::wstring command;
    if (unixFolder != nullptr && unixOut != nullptr) {
        const std::string script = "stat -c %a '" + std::string(unixFolder) + "' > '" + unixOut + "'";
        command = L"sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    }
    HeapFree(GetProcessHeap(), 0, unixFolder);
    HeapFree(GetProcessHeap(), 0, unixOut);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (command.empty() || !CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0,
                                           nullptr, nullptr, &startup, &info)) {
        return "";
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Wine does not wait for a Linux process: the answer is complete once its line has ended.
    std::string mode;
    for (int tries = 0; tries < 3000 && !mode.ends_with('\n'); ++tries) {
        Sleep(10);
        if (FILE* file = _wfopen(out.c_str(), L"rb")) {
            char text[16] = {};
            mode.assign(text, fread(text, 1, sizeof text - 1, file));
            fclose(file);
        }
    }
    DeleteFileW(out.c_str());
    if (!mode.ends_with('\n')) {
        return "";
    }
    mode.pop_back();
    return mode;
}

}  // namespace ks::host
