// Prints the signal state it started with, through the calls every POSIX
// system has (macOS has no /proc):
//   blocked: <numbers of the signals in its mask>
//   ignored: <numbers of the signals set to SIG_IGN>

#include <csignal>
#include <cstdio>
#include <signal.h>

int main() {
    sigset_t mask;
    if (sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return 2;
    std::printf("blocked:");
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) == 1) std::printf(" %d", signal);
    }
    std::printf("\nignored:");
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) std::printf(" %d", signal);
    }
    std::printf("\n");
    return std::fflush(stdout) == 0 ? 0 : 3;
}
