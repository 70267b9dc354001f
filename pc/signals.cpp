// Signals as loop events: a self-pipe for SIGINT/SIGTERM/SIGHUP, and an
// async-signal-safe emergency restore for fatal signals.
#include "pc/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pc {

volatile std::sig_atomic_t detail::recorded_signal = 0;  // shared with the handlers

namespace {

constexpr int kMaxSteps = 16;
constexpr int kRecorded[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

// Shared with the handlers: only lock-free atomics and plain descriptors.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_resized = 0;
std::atomic<EmergencyStep> g_steps[kMaxSteps];
std::atomic<int> g_step_count{0};
std::atomic<bool> g_steps_running{false};
TerminationHook g_hook = nullptr;

// Wakes the event loop through the pipe (from a handler).
void wake_loop() {
    int saved = errno;
    if (g_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = ::write(g_pipe[1], &b, 1);
        (void)r;
    }
    errno = saved;
}

// Records a termination signal and wakes the loop.
void on_recorded(int signo) {
    detail::recorded_signal = signo;
    wake_loop();
}

// Notes a resized terminal and wakes the loop, which flushes the screen.
void on_resized(int) {
    g_resized = 1;
    wake_loop();
}

// Restores what the program borrowed, then dies of the same signal.
void on_fatal(int signo) {
    run_emergency_steps();
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

}  // namespace

// Installs the recording and the fatal handlers once.
void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_recorded;
    sa.sa_flags = SA_RESTART;
    for (int s : kRecorded) ::sigaction(s, &sa, nullptr);
    sa.sa_handler = on_resized;
    ::sigaction(SIGWINCH, &sa, nullptr);
    struct sigaction fa {};
    sigemptyset(&fa.sa_mask);
    fa.sa_handler = on_fatal;
    fa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s : kFatal) ::sigaction(s, &fa, nullptr);
}

// The read end of the self-pipe, or -1 before the handlers are installed.
int signal_fd() { return g_pipe[0]; }

// Takes the pending recorded signal and empties the pipe.
int take_signal() {
    if (g_pipe[0] >= 0) {
        char buf[64];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {}
    }
    int s = detail::recorded_signal;
    detail::recorded_signal = 0;
    return s;
}

// Whether the terminal was resized since the last look.
bool take_resize() {
    const bool resized = g_resized != 0;
    g_resized = 0;
    return resized;
}

// Adds a restore step (ignored when already present or the table is full).
void add_emergency_step(EmergencyStep step) {
    if (!step) return;
    int n = g_step_count.load();
    for (int i = 0; i < n; ++i)
        if (g_steps[i].load() == step) return;
    if (n >= kMaxSteps) return;
    g_steps[n].store(step);
    g_step_count.store(n + 1);
}

// Removes a restore step, keeping the order of the others.
void remove_emergency_step(EmergencyStep step) {
    int n = g_step_count.load();
    for (int i = 0; i < n; ++i) {
        if (g_steps[i].load() != step) continue;
        for (int j = i; j + 1 < n; ++j) g_steps[j].store(g_steps[j + 1].load());
        g_step_count.store(n - 1);
        return;
    }
}

// Runs the restore steps, newest first; a second, nested run does nothing.
void run_emergency_steps() {
    if (g_steps_running.exchange(true)) return;
    for (int i = g_step_count.load() - 1; i >= 0; --i) {
        EmergencyStep s = g_steps[i].load();
        if (s) s();
    }
    g_steps_running.store(false);
}

// Chooses what a recorded termination signal does.
void set_termination_hook(TerminationHook hook) { g_hook = hook; }

// Hands a taken termination signal to the program's hook, or ends by it.
void dispatch_termination(int signo) {
    if (g_hook) g_hook(signo);
    else die_by_signal(signo);
}

// Gives everything back and ends the program by the signal's default action
// (called from the loop, never from a handler).
void die_by_signal(int signo) {
    std::fflush(nullptr);  // normal context: what the logs hold reaches the disk
    run_emergency_steps();
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    ::sigaction(signo, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

}  // namespace pc
