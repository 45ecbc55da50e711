#include "process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "tool_paths.h"

#ifdef __APPLE__
#include <crt_externs.h>  // code outside the main program reaches environ this way
#define QUORVANE_ENVIRON (*_NSGetEnviron())
#else
extern char** environ;
#define QUORVANE_ENVIRON environ
#endif

namespace quorvane {
namespace {

std::mutex programRootLock;
std::string programRoot;  // empty but in tests

// The child's environment: the fixed PATH and the few variables the
// programs need, from the installer's own; the strings live in `storage`.
std::vector<char*> childEnvironment(std::vector<std::string>& storage) {
    storage.push_back(std::string("PATH=") + tool_paths::childPath);
    for (const char* name : tool_paths::inheritedVariables) {
        const std::string prefix = std::string(name) + "=";
        for (char** entry = QUORVANE_ENVIRON; entry != nullptr && *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) {
                storage.emplace_back(*entry);
                break;
            }
        }
    }
    std::vector<char*> environment;
    for (auto& entry : storage) environment.push_back(entry.data());
    environment.push_back(nullptr);
    return environment;
}

// The read end of the output pipe must not leak into programs other threads
// start at the same time, or their end of file would wait on those programs.
bool makePipe(int fds[2]) {
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
}

// How waiting for the program ended.
enum class Wait { Running, Ended, Lost };

void noteExit(ProcessResult& result, Wait wait, int status) {
    if (wait == Wait::Lost) {
        result.error = Error::failure("wait: exit status unknown");
    } else if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
        if (result.exitStatus != 0) result.error = Error::failure("exit status " + std::to_string(result.exitStatus));
    } else if (WIFSIGNALED(status)) {
        result.error = Error::failure("signal " + std::to_string(WTERMSIG(status)));
    } else {
        result.error = Error::failure("ended abnormally");
    }
}

// Appends whatever the pipe holds now; false at end of file or on error.
bool readAvailable(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

Wait waitForChild(pid_t child, int options, int& status) {
    for (;;) {
        pid_t got = ::waitpid(child, &status, options);
        if (got == child) return Wait::Ended;
        if (got == 0) return Wait::Running;  // WNOHANG
        if (errno != EINTR) return Wait::Lost;  // reaped elsewhere: nothing left to wait for
    }
}

// Reads the captured stream until the program has ended. Usually the end of
// file comes first; when a process the program left behind still holds the
// stream, the program's own exit ends the reading instead. A program that
// outlives its time limit (when there is one) is killed.
void collect(pid_t child, int fd, ProcessResult& result, std::chrono::milliseconds timeLimit) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    bool open = true;
    Wait wait = Wait::Running;
    while (open && wait == Wait::Running) {
        pollfd watch{fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, 50);
        if (ready > 0) open = readAvailable(fd, result.output);
        if (open) wait = waitForChild(child, WNOHANG, status);
        if (wait == Wait::Running && timeLimit.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            waitForChild(child, 0, status);
            result.timedOut = true;
            result.error = Error::failure("time limit of " + std::to_string(timeLimit.count()) + " ms");
            return;
        }
    }
    if (wait != Wait::Running) {
        // What the program wrote before it ended is already in the pipe; a
        // process it left behind that keeps writing is not followed for long.
        for (int reads = 0; reads < 256 && readAvailable(fd, result.output); ++reads) {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 0) <= 0) break;
        }
    } else {
        wait = waitForChild(child, 0, status);
    }
    noteExit(result, wait, status);
}

}  // namespace

void initChildAttributes(posix_spawnattr_t& attributes, short flags) {
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);  // neither can be caught or ignored
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attributes, flags);
}

void setProgramRootForTests(const std::string& root) {
    std::lock_guard<std::mutex> hold(programRootLock);
    programRoot = root;
}

StartedProcess startProcess(const std::string& program, const std::vector<std::string>& arguments, Capture capture) {
    StartedProcess process;
    if (program.empty() || program[0] != '/') {
        process.result.error = Error::failure("start " + program + ": not a full path");
        return process;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> hold(programRootLock);
        path = programRoot + program;
    }
    int fds[2];
    if (!makePipe(fds)) {
        process.result.error = Error::failure("start " + program + ": " + std::strerror(errno));
        return process;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const int captured = capture == Capture::StandardOutput ? STDOUT_FILENO : STDERR_FILENO;
    const int discarded = capture == Capture::StandardOutput ? STDERR_FILENO : STDOUT_FILENO;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], captured);
    posix_spawn_file_actions_addopen(&actions, discarded, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> environmentStorage;
    std::vector<char*> environment = childEnvironment(environmentStorage);
    posix_spawnattr_t attributes;
    initChildAttributes(attributes);
    pid_t child = 0;
    const int spawnError =
        ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawnError != 0) {
        ::close(fds[0]);
        process.result.error = Error::failure("start " + program + ": " + std::strerror(spawnError));
        return process;
    }
    process.pid = child;
    process.outputFd = fds[0];
    process.result.started = true;
    return process;
}

ProcessResult finishProcess(StartedProcess& process, std::chrono::milliseconds timeLimit) {
    if (process.pid > 0) {
        collect(process.pid, process.outputFd, process.result, timeLimit);
        ::close(process.outputFd);
        process.pid = 0;
        process.outputFd = -1;
    }
    return std::move(process.result);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, Capture capture,
                         std::chrono::milliseconds timeLimit) {
    StartedProcess process = startProcess(program, arguments, capture);
    return finishProcess(process, timeLimit);
}

}  // namespace quorvane
