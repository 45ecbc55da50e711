/* The executable of the simulated client bundle used on a real Mac.
 *
 * It runs the client script kept in the bundle's Resources as a child and
 * waits for it, so the client is seen under this program's name, RustDesk:
 * on macOS a script's own process carries its interpreter's name, which
 * "pgrep -x RustDesk" would not find. Its standard streams and exit status
 * are the script's, and a stop signal is handed on to the script. */
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

static volatile pid_t child = -1;

static void hand_on(int sig) {
    if (child > 0) kill(child, sig);
}

/* The path of this program: the launch system need not pass it as argv[0]. */
static int own_path(char *out, size_t size, const char *argv0) {
#ifdef __APPLE__
    uint32_t length = (uint32_t)size;
    if (_NSGetExecutablePath(out, &length) == 0) return 0;
#else
    ssize_t length = readlink("/proc/self/exe", out, size - 1);
    if (length > 0) {
        out[length] = '\0';
        return 0;
    }
#endif
    if (strchr(argv0, '/') == NULL || strlen(argv0) >= size) return -1;
    strcpy(out, argv0);
    return 0;
}

int main(int argc, char **argv) {
    const int stops[] = {SIGTERM, SIGINT, SIGHUP};
    char self[PATH_MAX], script[PATH_MAX];
    const char *slash = own_path(self, sizeof self, argv[0]) == 0 ? strrchr(self, '/') : NULL;
    if (slash == NULL ||
        snprintf(script, sizeof script, "%.*s/../Resources/client.sh", (int)(slash - self), self) >=
            (int)sizeof script) {
        fprintf(stderr, "RustDesk: cannot find its own bundle (started as %s)\n", argv[0]);
        return 127;
    }

    /* Block the stop signals until the child's pid is known. */
    sigset_t block, previous;
    sigemptyset(&block);
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i) sigaddset(&block, stops[i]);
    sigprocmask(SIG_BLOCK, &block, &previous);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = hand_on;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i) sigaction(stops[i], &action, NULL);

    static char bash[] = "/bin/bash";
    char **args = calloc((size_t)argc + 2, sizeof *args);
    if (args == NULL) return 127;
    args[0] = bash;
    args[1] = script;
    for (int i = 1; i < argc; ++i) args[i + 1] = argv[i];

    pid_t pid = fork();
    if (pid < 0) {
        perror("RustDesk: fork");
        return 127;
    }
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &previous, NULL);
        execv(args[0], args);
        perror("RustDesk: /bin/bash");
        _exit(127);
    }
    child = pid;
    sigprocmask(SIG_SETMASK, &previous, NULL);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
