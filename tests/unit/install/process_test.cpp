#include "process.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace quorvane {
namespace {

TEST(ProcessRunner, CapturesTheChosenStreamAndTheExitStatus) {
    const std::string script = "printf 'out\\n'; printf 'err\\n' >&2; exit 3";
    struct Case {
        Capture capture;
        const char* output;
    };
    for (const Case& c : {Case{Capture::StandardOutput, "out\n"}, Case{Capture::StandardError, "err\n"}}) {
        ProcessResult result = runProcess("/bin/sh", {"-c", script}, c.capture);
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(result.succeeded());
        EXPECT_EQ(result.error.text(), "exit status 3");
    }
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell) {
    ProcessResult result = runProcess("/usr/bin/printf", {"%s|", "a b", "$HOME", "; echo x", "\"q\""}, Capture::StandardOutput);
    ASSERT_TRUE(result.succeeded()) << result.error.text();
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.output, "a b|$HOME|; echo x|\"q\"|");
}

TEST(ProcessRunner, MissingProgramIsAClearResult) {
    ProcessResult result = runProcess("/nonexistent/quorvane-no-such-program", {}, Capture::StandardOutput);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.error.text(), "start /nonexistent/quorvane-no-such-program: No such file or directory");
}

// A Terminal's PATH may begin with a folder another account writes: a bare
// name is never looked up, even when a program of that name comes first on
// PATH, and neither is a relative path.
TEST(ProcessRunner, OnlyAFullPathStarts) {
    testing::TempDir planted;
    const std::string ran = planted / "ran";
    testing::writeFile(planted / "sh", "#!/bin/sh\n: > '" + ran + "'\n");
    ::chmod((planted / "sh").c_str(), 0755);
    testing::ScopedEnv path("PATH", planted.path() + ":/usr/bin:/bin");
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(planted.path().c_str()), 0);
    for (const char* program : {"sh", "./sh", "bin/sh", ""}) {
        ProcessResult result = runProcess(program, {"-c", "exit 0"}, Capture::StandardOutput);
        EXPECT_FALSE(result.started) << program;
        EXPECT_EQ(result.error.text(), "start " + std::string(program) + ": not a full path");
    }
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_NE(::access(ran.c_str(), F_OK), 0);
}

// The child's environment is the fixed one: the Mac's own PATH and HOME,
// USER and LANG when set, and nothing else the installer inherited.
TEST(ProcessRunner, TheChildGetsAFixedEnvironment) {
    testing::ScopedEnv path("PATH", "/tmp/evil:/usr/bin:/bin");
    testing::ScopedEnv home("HOME", "/Users/tecnico");
    testing::ScopedEnv user("USER", "tecnico");
    testing::ScopedEnv lang("LANG", "pt_BR.UTF-8");
    testing::ScopedEnv tmp("TMPDIR", "/tmp/evil");
    testing::ScopedEnv dyld("DYLD_INSERT_LIBRARIES", "/tmp/evil/x.dylib");
    testing::ScopedEnv preload("LD_PRELOAD", "/tmp/evil/x.so");
    testing::ScopedEnv other("QUORVANE_OTHER", "x");
    ProcessResult run = runProcess("/usr/bin/env", {}, Capture::StandardOutput);
    ASSERT_TRUE(run.succeeded()) << run.error.text();
    EXPECT_EQ(run.output, "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nHOME=/Users/tecnico\nUSER=tecnico\nLANG=pt_BR.UTF-8\n");

    testing::ScopedEnv noHome("HOME", std::nullopt);
    testing::ScopedEnv noLang("LANG", std::nullopt);
    run = runProcess("/usr/bin/env", {}, Capture::StandardOutput);
    EXPECT_EQ(run.output, "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nUSER=tecnico\n");
}

TEST(ProcessRunner, ProgramKilledBySignalIsAFailure) {
    ProcessResult result = runProcess("/bin/sh", {"-c", "kill -TERM $$"}, Capture::StandardOutput);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.error.text(), "signal " + std::to_string(SIGTERM));
}

TEST(ProcessRunner, StandardInputIsEmpty) {
    ProcessResult result = runProcess("/bin/cat", {}, Capture::StandardOutput);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "");
}

// A program that leaves a process behind holding the captured stream ends
// the call when it ends itself.
TEST(ProcessRunner, DoesNotWaitForProcessesLeftBehind) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = runProcess("/bin/sh", {"-c", "sleep 30 >&2 & echo $! >&2"}, Capture::StandardError);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result.succeeded()) << result.error.text();
    const int leftBehind = std::stoi(result.output);
    ::kill(leftBehind, SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(20));
}

// A program that hangs is killed when its time limit runs out, and one that
// ends in time is untouched by the limit.
TEST(ProcessRunner, ATimeLimitEndsAProgramThatHangs) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult hung = runProcess("/bin/sh", {"-c", "echo begun; exec sleep 30"}, Capture::StandardOutput,
                                    std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(hung.started);
    EXPECT_TRUE(hung.timedOut);
    EXPECT_FALSE(hung.succeeded());
    EXPECT_EQ(hung.error.text(), "time limit of 300 ms");
    EXPECT_EQ(hung.output, "begun\n");
    EXPECT_LT(took, std::chrono::seconds(5));

    ProcessResult quick = runProcess("/bin/sh", {"-c", "echo done"}, Capture::StandardOutput, std::chrono::seconds(10));
    EXPECT_TRUE(quick.succeeded()) << quick.error.text();
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.output, "done\n");
}

// The signal numbers the probe's REPORT lists on its FIELD line.
std::set<int> signalsIn(const std::string& report, const std::string& field) {
    std::set<int> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream numbers(line.substr(field.size() + 1));
        for (int signal; numbers >> signal;) found.insert(signal);
    }
    return found;
}

// The signal probe's report when started by a plain posix_spawn, which
// hands on the caller's mask and ignored signals as any exec does.
std::string inheritedSignalState() {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>(SIGNAL_PROBE), nullptr};
    char* envp[] = {nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, SIGNAL_PROBE, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    if (spawned != 0) return "spawn failed";
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

// A program started while the installer ignores SIGTERM (as the macOS window
// does, to handle it itself) and blocks SIGHUP starts with both at their
// defaults, and with no other signal blocked or ignored: it ends with the
// session like any other program. The probe, started without the runner,
// shows that it sees what a child is given.
TEST(ProcessRunner, ChildrenStartWithDefaultSignals) {
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
    sigset_t hangup, mask;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &hangup, &mask), 0);

    const std::string inherited = inheritedSignalState();
    ProcessResult run = runProcess(SIGNAL_PROBE, {}, Capture::StandardOutput);

    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTERM, &before, nullptr);
    EXPECT_EQ(signalsIn(inherited, "blocked").count(SIGHUP), 1u) << inherited;
    EXPECT_EQ(signalsIn(inherited, "ignored").count(SIGTERM), 1u) << inherited;
    ASSERT_TRUE(run.succeeded()) << run.error.text();
    EXPECT_EQ(run.output, "blocked:\nignored:\n");
}

}  // namespace
}  // namespace quorvane
