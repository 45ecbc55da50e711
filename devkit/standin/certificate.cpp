#include "certificate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace quorvane::standin {

CertificateFiles makeCertificate(const std::string& directory) {
    CertificateFiles files{directory + "/cert.pem", directory + "/key.pem", ""};
    const std::string logPath = directory + "/openssl.log";
    std::vector<std::string> arguments = {
        "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", files.key, "-out", files.certificate, "-days", "30",
        "-subj", "/CN=Quorvane catalogue stand-in", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0) {
        files.error = "cannot run openssl";
    } else if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream log(logPath);
        std::ostringstream text;
        text << log.rdbuf();
        files.error = "openssl could not make the certificate: " + text.str();
    }
    ::unlink(logPath.c_str());
    return files;
}

}  // namespace quorvane::standin
