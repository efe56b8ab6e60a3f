#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "deadline.h"
#include "lines.h"
#include "output.h"
#include "system.h"

extern char** environ;

namespace kstools {
namespace {

// The environment of this process with the entries of extra added, each replacing a variable
// of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& added : extra) {
            // For "PATH=/x" the '=' is at 4, the length of "PATH", so the inherited PATH is
            // dropped. The second test keeps an added "PATH" without '=' from replacing anything.
            if (added.compare(0, added.find('='), name) == 0 && added.find('=') == name.size()) {
                replaced = true;
            }
        }
        if (!replaced) {
            entries.push_back(text);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The null-terminated array posix_spawn expects. It points into texts, which must stay alive and
// unchanged while it is used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path SelfPath() {
    // On failure the path is empty, not an exception.
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

struct Child::Impl {
    pid_t pid = -1;
    int out = -1;  // read end of the child's stdout and stderr; -1 after the end of it
    bool ownGroup = false;
    bool exited = false;
    bool timedOut = false;
    bool signalled = false;
    int status = -1;
    std::string output;
    std::string startError;

    // Reads what the child wrote, waiting at most waitMs for something to arrive.
    void Pump(int waitMs) {
        if (out < 0) {
            // The child may close its output and run on; the short sleep keeps the callers' loops
            // from spinning.
            if (waitMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 5)));
            }
            return;
        }
        pollfd entry{out, POLLIN, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t got = read(out, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // End of the pipe or a real error; an interrupted read is simply tried again by a
            // later call.
            close(out);
            out = -1;
        }
    }

    // Takes what is already in the pipe without waiting.
    void Drain() {
        // Stops at the first round that adds nothing, so a grandchild holding the write end open
        // cannot block it.
        std::size_t before;
        do {
            before = output.size();
            Pump(0);
        } while (out >= 0 && output.size() != before);
    }

    // With WNOHANG this only asks; with 0 it blocks until the child ends. Once reaped, the pid may
    // be reused by the system, so it is not waited for again.
    bool Reap(int options) {
        if (exited || pid < 0) {
            return exited;
        }
        int raw = 0;
        pid_t done;
        do {
            done = waitpid(pid, &raw, options);
        } while (done < 0 && errno == EINTR);
        if (done == pid) {
            exited = true;
            signalled = WIFSIGNALED(raw);
            // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : signalled ? 128 + WTERMSIG(raw) : -1;
        }
        return exited;
    }

    void Kill() {
        if (pid > 0 && !exited) {
            if (ownGroup) {
                kill(-pid, SIGKILL);
            }
            kill(pid, SIGKILL);
            Reap(0);
        }
    }
};

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, bool ownGroup)
    : _impl(new Impl) {
    _impl->ownGroup = ownGroup;
    int pipeEnds[2];
    // Close-on-exec keeps these descriptors out of other children; the copies made by dup2 below
    // stay open in this one.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        _impl->startError = std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // 0 makes the child the leader of a new group whose id is its pid, which is what lets Kill
        // signal -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ChildEnvironment(env);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envpPointers = Pointers(envp);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(), envpPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read end would never report the end of the output.
    close(pipeEnds[1]);
    if (failed != 0) {
        // posix_spawn returns its error number.
        _impl->startError = std::strerror(failed);
        close(pipeEnds[0]);
        return;
    }
    _impl->pid = pid;
    _impl->out = pipeEnds[0];
}

Child::~Child() {
    _impl->Kill();
    if (_impl->out >= 0) {
        close(_impl->out);
    }
    delete _impl;
}

bool Child::started() const {
    return _impl->pid > 0;
}

const std::string& Child::startError() const {
    return _impl->startError;
}

bool Child::WaitForLine(const std::string& line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!HasLine(_impl->output, line)) {
        if (!started() || _impl->Reap(WNOHANG)) {
            // The child's last words may still be in the pipe after its exit.
            _impl->Drain();
            return HasLine(_impl->output, line);
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            return false;
        }
        _impl->Pump(std::min(left, 50));
    }
    return true;
}

int Child::Wait(int timeoutMs) {
    if (!started()) {
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!_impl->Reap(WNOHANG)) {
        const int left = RemainingMs(deadline);
        if (left == 0) {
            _impl->timedOut = true;
            _impl->Kill();
            break;
        }
        // Reading while waiting keeps the child from blocking on a full pipe.
        _impl->Pump(std::min(left, 10));
    }
    _impl->Drain();
    return _impl->status;
}

bool Child::timedOut() const {
    return _impl->timedOut;
}

bool Child::signalled() const {
    return _impl->signalled;
}

const std::string& Child::output() const {
    return _impl->output;
}

bool StandardOutputIsOpen() {
    return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

uint64_t ThreadCount() {
    uint64_t threads = 0;
    if (DIR* listing = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(listing)) {
            threads += entry->d_name[0] != '.';
        }
        closedir(listing);
    }
    return threads;
}

uint64_t NextTlsSlot() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
        return 0;
    }
    pthread_key_delete(key);
    return static_cast<uint64_t>(key);
}

bool StillLoaded(const std::filesystem::path& path) {
    void* module = dlopen(std::filesystem::absolute(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return false;
    }
    dlclose(module);  // the reference NOLOAD took
    return true;
}

}  // namespace kstools
