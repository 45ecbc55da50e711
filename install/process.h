#pragma once
// Runs a program directly (no shell), with its arguments, and waits for it.

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "error.h"

namespace quorvane {

// The one output stream kept in memory; the other one, like standard input,
// is tied to /dev/null.
enum class Capture { StandardOutput, StandardError };

struct ProcessResult {
    bool started = false;  // false: the program could not be started (missing, not executable)
    bool exited = false;   // ended by itself (not by a signal); exitStatus is then valid
    int exitStatus = -1;
    bool timedOut = false; // killed when its time limit ran out
    std::string output;    // what the program wrote on the captured stream
    Error error;           // set unless it started and ended with status 0:
                           // "start NAME: reason", "exit status N" or "signal N"

    bool succeeded() const { return started && exited && exitStatus == 0; }
};

// `program` is a full path (tool_paths.h names the programs of macOS); a
// bare name is never looked up in PATH and does not start. The child gets
// the fixed environment tool_paths.h describes. The call returns
// once the program has ended; output still held open by a process it left
// behind is not waited for. With a time limit, a program still running when
// it runs out is killed and the result says so ("time limit of N ms").
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments, Capture capture,
                         std::chrono::milliseconds timeLimit = std::chrono::milliseconds::zero());

// The attributes every program the installer starts is given: each signal
// at its default disposition and none blocked, whatever the installer does
// with them (the macOS window ignores SIGTERM to handle it on its own queue,
// and an ignored signal would stay ignored in the child, which would then
// outlive a logout); on macOS, no open descriptor but those the file actions
// set up. `flags` adds to the attribute's own flags. The caller destroys it.
void initChildAttributes(posix_spawnattr_t& attributes, short flags = 0);

// The same in two halves, for a caller that must know the process while it
// runs: startProcess starts it (pid 0 when it could not start, with the
// reason in result), finishProcess collects its output and waits for its end.
// Every started process must be finished exactly once.
struct StartedProcess {
    pid_t pid = 0;
    int outputFd = -1;     // the read end of the captured stream
    ProcessResult result;  // so far: started, or the failure to start
};
StartedProcess startProcess(const std::string& program, const std::vector<std::string>& arguments, Capture capture);
ProcessResult finishProcess(StartedProcess& process,
                            std::chrono::milliseconds timeLimit = std::chrono::milliseconds::zero());

// For tests only: programs are started from beneath `root` as if it were the
// file system's root (a stand-in for /usr/bin/stat at ROOT/usr/bin/stat), so
// a test reaches no real tool yet sees the full path asked for. Empty (the
// product's only value) turns it off. Set from code, never from outside.
void setProgramRootForTests(const std::string& root);

}  // namespace quorvane
