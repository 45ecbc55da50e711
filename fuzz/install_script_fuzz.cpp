// The rendered script's header: whatever the eleven values (the five of an
// installation and the six settings), real bash evaluating the header must
// assign exactly those values, run nothing else and print nothing else; the
// body after the header is the template's, untouched.
//
// A NUL byte cannot live in a bash variable: bash drops NUL bytes when it
// reads a script, so a value holding one arrives without them, and the
// quoting around it still holds. That is what is checked for such values.
// No value the installer passes can hold one (paths from the C library, an
// alphanumeric password, build settings).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "install_script.h"

extern char** environ;

namespace {

const char* const kNames[] = {"ROOT_DIR", "IMAGE_SOURCE", "IMAGE_SHA256", "IMAGE_SIZE",   "INSTALLER_PID", "RD_SERVER",
                              "RD_KEY",   "API_BASE",     "MACHINE_PASS", "RD_BIN",       "CLIENT_TEAM_ID"};

// The template's body: everything after its last header assignment.
std::string templateBody() {
    const std::string& text = quorvane::installScriptTemplate();
    const std::string last = "\nCLIENT_TEAM_ID=''\n";
    const auto at = text.find(last);
    FUZZ_CHECK(at != std::string::npos, "the template has no CLIENT_TEAM_ID assignment");
    return text.substr(at + last.size());
}

struct Run {
    int status = -1;
    std::string output;
};

// bash with no profile, no rc file and an empty environment, on a script file.
Run runBash(const std::string& scriptPath) {
    int out[2];
    FUZZ_CHECK(::pipe2(out, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);  // any error text shows as extra output
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"), const_cast<char*>("--noprofile"),
                    const_cast<char*>(scriptPath.c_str()), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t pid = 0;
    FUZZ_CHECK(::posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, envp) == 0, "cannot start bash");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Run run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) continue;  // interrupted
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    run.status = status;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::array<std::string, 11> values;
    for (auto& value : values) value = in.ConsumeRandomLengthString(48);

    quorvane::Settings settings;
    settings.rdServerHost = values[5];
    settings.rdServerKey = values[6];
    settings.apiBaseURL = values[7];
    settings.rdBinaryPath = values[9];
    settings.clientTeamId = values[10];
    const quorvane::ScriptPlace place{values[0], values[1], values[2], values[3], values[4]};
    const std::string script = quorvane::installScript(settings, place, values[8]);

    static const std::string body = templateBody();
    FUZZ_CHECK(script.size() >= body.size() && script.compare(script.size() - body.size(), body.size(), body) == 0,
               "the body after the header is not the template's");
    std::string header = script.substr(0, script.size() - body.size());

    // Print each variable, NUL-terminated, after the header.
    header += "\nprintf '%s\\0'";
    for (const char* name : kNames) header += std::string(" \"$") + name + "\"";
    header += "\n";
    const std::string path = fuzzing::scratchFolder() + "/header.sh";
    fuzzing::writeWholeFile(path, header);
    const Run run = runBash(path);

    std::string expected;
    for (const auto& value : values) {
        for (char c : value) {
            if (c != '\0') expected += c;
        }
        expected += '\0';
    }
    if (run.output != expected) {
        std::fprintf(stderr, "bash printed %zu bytes, expected %zu\n", run.output.size(), expected.size());
    }
    FUZZ_CHECK(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, "bash did not end well on the header");
    FUZZ_CHECK(run.output == expected, "bash assigned other values than rendered, or printed something else");
    return 0;
}
