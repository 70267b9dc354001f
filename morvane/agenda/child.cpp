// Starting a child program and waiting for it: the ZMODEM receiver, the
// command lines of `execute` lines and a configured receiver command.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/core.h"
#include "pc/clock.h"
#include "pc/renderer.h"
#include "pc/signals.h"

extern char** environ;

namespace agenda {
namespace {

// The environment of the child: ours, with the extra settings in front
// (an extra NAME replaces ours).
std::vector<std::string> ChildEnvironment(const char* const extra_env[]) {
    std::vector<std::string> env;
    for (const char* const* e = extra_env; e && *e; ++e) env.emplace_back(*e);
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const char* const* x = extra_env; x && *x; ++x)
            if (std::strncmp(*x, name.c_str(), name.size()) == 0 && (*x)[name.size()] == '=') replaced = true;
        if (!replaced) env.push_back(std::move(entry));
    }
    return env;
}

// In the child: default signal actions, the line on descriptors 0 and 1,
// nothing else of ours left open, then the program. Reports a failed
// exec through `report` and leaves with 127.
[[noreturn]] void StartInChild(char* const argv[], int line_fd, char* const envp[], int report) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    if (line_fd >= 0) {
        if (dup2(line_fd, 0) < 0 || dup2(line_fd, 1) < 0) {
            int e = errno;
            (void)!write(report, &e, sizeof e);
            _exit(127);
        }
    }
    // Everything of ours beyond 0..2 closes at the exec (the report pipe
    // too, which tells the parent the exec went through).
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) < 0)
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != report) close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(argv[0], argv, envp);
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

// Real milliseconds a child told to end is given before it is killed.
constexpr pc::Millis kChildGrace = 3000;
// Real milliseconds between the looks of a child's watcher.
constexpr int kWatchEvery = 100;

// Watches the child until it ends. A termination signal recorded
// meanwhile (the run is to end) is passed on to it as SIGTERM, and a child
// still there kChildGrace later is killed: a receiver waiting on a stalled
// sender must not hold the end of the run. The signal itself is left for
// the program's next wait to act on. A watcher given looks at the child's
// work every kWatchEvery milliseconds.
void WatchChild(pid_t pid, const ChildWatch& watch) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;
    bool told = false;
    pc::Millis give_up = 0;
    for (;;) {
        if (watch) watch();
        if (!told && (pc::signal_pending() || TermSignal)) {
            kill(pid, SIGTERM);
            told = true;
            give_up = pc::real_ms() + kChildGrace;
        }
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {told ? -1 : pc::signal_fd(), POLLIN, 0}};
        pc::Millis left = told ? std::max<pc::Millis>(give_up - pc::real_ms(), 0) : -1;
        if (watch && (left < 0 || left > kWatchEvery)) left = kWatchEvery;
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        if (told && pc::real_ms() >= give_up) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(pidfd);
}

// Waits for the child, again after every interruption by a signal.
int WaitChild(pid_t pid, const ChildWatch& watch) {
    WatchChild(pid, watch);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// Runs a child program on the line or the terminal and waits for it.
int RunChild(char* const argv[], int line_fd, const char* const extra_env[], const ChildWatch& watch) {
    std::vector<std::string> env = ChildEnvironment(extra_env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) return -1;
    int line_flags = line_fd >= 0 ? fcntl(line_fd, F_GETFL) : -1;
    if (line_flags >= 0) fcntl(line_fd, F_SETFL, line_flags & ~O_NONBLOCK);

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) StartInChild(argv, line_fd, envp.data(), report[1]);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);

    int result = -1;
    if (pid > 0) {
        int child_errno = 0;
        ssize_t n;
        do n = read(report[0], &child_errno, sizeof child_errno);
        while (n < 0 && errno == EINTR);
        result = WaitChild(pid, watch);
        if (n == static_cast<ssize_t>(sizeof child_errno)) result = -1;
    }
    close(report[0]);
    if (line_flags >= 0) fcntl(line_fd, F_SETFL, line_flags);
    return result;
}

// Runs a command line through /bin/sh with the terminal lent to it.
int RunCommandLine(const char* command, int line_fd, const char* const extra_env[]) {
    char sh[] = "/bin/sh", dash_c[] = "-c";
    std::string text(command);
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    return pc::with_terminal_lent([&] { return RunChild(argv, line_fd, extra_env); });
}

}  // namespace agenda
