// Signals: recorded through the self-pipe, restore steps in reverse order,
// fatal signals restoring and dying of the same signal.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/signals.h"

namespace {

std::string g_trace;
int g_trace_fd = -1;

void step_a() { g_trace += 'a'; }
void step_b() { g_trace += 'b'; }
void step_c() { g_trace += 'c'; }
// A restore step fit for a signal handler: one write to a pipe.
void step_pipe() {
    ssize_t r = ::write(g_trace_fd, "R", 1);
    (void)r;
}

int g_hooked = 0;
void record_hook(int signo) { g_hooked = signo; }

TEST(Signals, StepsRunNewestFirstAndCanBeRemoved) {
    g_trace.clear();
    pc::add_emergency_step(step_a);
    pc::add_emergency_step(step_b);
    pc::add_emergency_step(step_c);
    pc::add_emergency_step(step_b);  // already there: not twice
    pc::remove_emergency_step(step_b);
    pc::run_emergency_steps();
    EXPECT_EQ(g_trace, "ca");
    pc::remove_emergency_step(step_a);
    pc::remove_emergency_step(step_c);
    g_trace.clear();
    pc::run_emergency_steps();
    EXPECT_EQ(g_trace, "");
}

TEST(Signals, TerminationSignalIsRecordedAndWakesTheWait) {
    pc::install_signal_handlers();
    pc::install_signal_handlers();  // idempotent
    ASSERT_GE(pc::signal_fd(), 0);
    EXPECT_EQ(pc::take_signal(), 0);
    ::raise(SIGHUP);
    pollfd p{pc::signal_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(pc::take_signal(), SIGHUP);
    EXPECT_EQ(pc::take_signal(), 0);
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // the pipe was emptied
}

TEST(Signals, AWaitingLoopHandsTheSignalToTheHook) {
    pc::install_signal_handlers();
    g_hooked = 0;
    pc::set_termination_hook(record_hook);
    ::raise(SIGTERM);
    pc::Millis start = pc::real_ms();
    EXPECT_EQ(pc::loop().wait({}, pc::clock().now() + 30000), 0);
    EXPECT_LT(pc::real_ms() - start, 5000);
    EXPECT_EQ(g_hooked, SIGTERM);
    EXPECT_TRUE(pc::loop().woke_by_signal());
    pc::set_termination_hook(nullptr);
}

TEST(Signals, ABusyLoopAskingForKeysActsOnTheSignal) {
    pc::install_signal_handlers();
    g_hooked = 0;
    pc::set_termination_hook(record_hook);
    pc::Keyboard kb(-1);
    ::raise(SIGHUP);
    EXPECT_TRUE(pc::signal_pending());
    EXPECT_FALSE(kb.kbhit());
    EXPECT_EQ(g_hooked, SIGHUP);
    EXPECT_FALSE(pc::signal_pending());
    // The wait that follows the busy loop wakes for it at once, once.
    const pc::Millis start = pc::real_ms();
    EXPECT_EQ(pc::loop().wait({}, pc::clock().now() + 30000), 0);
    EXPECT_TRUE(pc::loop().woke_by_signal());
    EXPECT_LT(pc::real_ms() - start, 5000);
    EXPECT_EQ(pc::loop().wait({}, pc::clock().now() + 20), 0);
    EXPECT_FALSE(pc::loop().woke_by_signal());
    pc::set_termination_hook(nullptr);
}

// Runs `body` in a child and gives its wait status and what its restore
// step wrote to the pipe.
std::pair<int, std::string> in_child(void (*body)()) {
    int fd[2];
    EXPECT_EQ(::pipe(fd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd[0]);
        g_trace_fd = fd[1];
        pc::install_signal_handlers();
        pc::add_emergency_step(step_pipe);
        body();
        ::_exit(0);
    }
    ::close(fd[1]);
    std::string out;
    char buf[16];
    ssize_t n;
    while ((n = ::read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {status, out};
}

TEST(Signals, FatalSignalRunsTheStepsAndDiesOfIt) {
    auto [status, out] = in_child([] { ::raise(SIGFPE); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
    EXPECT_EQ(out, "R");
}

TEST(Signals, DefaultHookRestoresAndEndsByTheSignal) {
    auto [status, out] = in_child([] {
        pc::set_termination_hook(nullptr);
        ::raise(SIGINT);
        pc::loop().wait({}, pc::clock().now() + 60000);
        ::_exit(7);  // never reached
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(out, "R");
}

}  // namespace
