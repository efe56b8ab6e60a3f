#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "module_file.h"
#include "os.h"

namespace kshost {

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

namespace {

// Set by the signal handler, read by the thread that watches a load run.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");

void OnInterrupt(int) {
    interrupted.store(true);
}

}  // namespace

void CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Once only: a second Ctrl-C finds the default action again and ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() {
    return interrupted.load();
}

std::vector<std::filesystem::path> LoadedModules() {
    std::vector<std::filesystem::path> modules;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* list) {
            // The main program comes with an empty name; the others with the path they were
            // loaded by.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::filesystem::path>*>(list)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &modules);
    return modules;
}

std::string FileVersion(const std::filesystem::path& module) {
    if (std::string marked = VersionMark(FileBytes(module)); !marked.empty()) {
        return marked;
    }
    // A module built before it carried the mark: the version of its fully versioned file name
    // (libkscloud.so.1.0.0, not the SONAME's one number).
    std::error_code error;
    const std::string name = std::filesystem::canonical(module, error).filename().string();
    const std::size_t so = name.rfind(".so.");
    if (error || so == std::string::npos) {
        return {};
    }
    const std::string version = name.substr(so + 4);
    return VersionMark("@(#)kscloud " + version + std::string(1, '\0')) == version ? version : std::string();
}

std::string LoaderText(const std::filesystem::path& file) {
    dlerror();
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        dlclose(module);
        return {};
    }
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

const bool kNamesSystemErrors = false;

LogFileProbe ProbeLogFile(const std::filesystem::path& file, std::string& text) {
    // O_NONBLOCK keeps a FIFO at the path from holding kshost up; the module refuses it anyway.
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        text = std::strerror(error);
        if (error == EACCES || error == EPERM || error == EROFS) {
            return LogFileProbe::kDenied;
        }
        return error == ELOOP || error == EISDIR || error == ENXIO ? LogFileProbe::kNotAFile
                                                                   : LogFileProbe::kFailed;
    }
    struct stat info;
    LogFileProbe probe = LogFileProbe::kOpens;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        probe = LogFileProbe::kNotAFile;
    } else if (info.st_nlink > 1) {
        probe = LogFileProbe::kLinked;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        text = std::strerror(errno);
        probe = errno == EWOULDBLOCK ? LogFileProbe::kHeld : LogFileProbe::kFailed;
    }
    close(fd);  // gives the lock back
    return probe;
}

bool MayCreateIn(const std::filesystem::path& folder) {
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string UserName() {
    const passwd* user = getpwuid(geteuid());
    return user != nullptr && user->pw_name != nullptr ? user->pw_name : "uid " + std::to_string(geteuid());
}

void ExplainNoCommonAppData(std::string& why, std::string& fix) {
    const char* folder = std::getenv("KS_COMMON_APPDATA");
    if (folder != nullptr && folder[0] != '\0' && folder[0] != '/') {
        why = "KS_COMMON_APPDATA is '" + std::string(folder) +
              "', not an absolute path (the module never takes it from the current folder)";
        fix = "set KS_COMMON_APPDATA to an absolute folder, or unset it for /var/lib";
    } else {
        why = "the folder's path does not fit in 259 characters";
        fix = "set KS_COMMON_APPDATA to a shorter absolute folder";
    }
}

bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.filename() == b.filename();
}

}  // namespace kshost
