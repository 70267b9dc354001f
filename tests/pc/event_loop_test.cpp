// The event loop: the screen flushed before it blocks, the real-time wake
// for the keyboard's decision, and termination signals acted on here only,
// whether they come while it blocks or while a busy loop asks for keys.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/signals.h"

namespace {

using pc::Millis;

std::vector<bool> g_flushes;  // the `busy` flag of every flush
void record_flush(bool busy) { g_flushes.push_back(busy); }
int g_hooked = 0;
void record_hook(int signo) { g_hooked = signo; }

// A hand-driven program clock, a recording flush and a recording hook.
class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::install_signal_handlers();
        pc::set_clock(&clock_);
        pc::loop().set_screen_flush(record_flush);
        pc::set_termination_hook(record_hook);
        g_flushes.clear();
        g_hooked = 0;
    }
    void TearDown() override {
        pc::set_termination_hook(nullptr);
        pc::loop().set_screen_flush(nullptr);
        pc::set_clock(nullptr);
    }
    pc::ManualClock clock_{1000};
};

// A pipe, closed at the end.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

TEST_F(LoopTest, TheScreenIsFlushedBeforeBlockingAndWhenBusyOnlyByTheRule) {
    EXPECT_EQ(pc::loop().wait({}, 1500), 0);
    EXPECT_EQ(clock_.now(), 1500);
    EXPECT_EQ(g_flushes, std::vector<bool>{false});  // about to block: a full flush
    Pipe p;
    ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    pollfd fds[1] = {{p.fd[0], POLLIN, 0}};
    EXPECT_EQ(pc::loop().wait(fds, 9000), 1);
    EXPECT_TRUE(fds[0].revents & POLLIN);
    EXPECT_EQ(clock_.now(), 1500);                           // ready at once: time stood still
    EXPECT_EQ(g_flushes, (std::vector<bool>{false, true}));  // busy: the renderer decides
}

TEST_F(LoopTest, ADeadlineAlreadyPassedReturnsWithoutBlocking) {
    clock_.advance(500);
    EXPECT_EQ(pc::loop().wait({}, 1200), 0);
    EXPECT_EQ(clock_.now(), 1500);
    EXPECT_EQ(g_flushes, std::vector<bool>{true});
}

TEST_F(LoopTest, ARealDeadlineEndsAWaitWithoutAProgramOne) {
    const Millis start = pc::real_ms();
    EXPECT_EQ(pc::loop().wait({}, pc::kNoDeadline, start + 30), 0);
    EXPECT_GE(pc::real_ms() - start, 29);
    EXPECT_LT(pc::real_ms() - start, 2000);
    EXPECT_EQ(clock_.now(), 1000);
}

TEST_F(LoopTest, ManyDescriptorsAreWaitedOnTogether) {
    std::vector<Pipe> pipes(20);
    std::vector<pollfd> fds;
    for (auto& p : pipes) fds.push_back(pollfd{p.fd[0], POLLIN, 0});
    ASSERT_EQ(::write(pipes[18].fd[1], "y", 1), 1);
    EXPECT_EQ(pc::loop().wait(fds, 5000), 1);
    for (std::size_t i = 0; i < fds.size(); ++i) EXPECT_EQ(fds[i].revents != 0, i == 18) << i;
}

TEST_F(LoopTest, ASignalWhileBlockedGoesToTheHookAndEndsTheWait) {
    clock_.at(3000, [] { ::raise(SIGTERM); });
    EXPECT_EQ(pc::loop().wait({}, 60000), 0);
    EXPECT_EQ(g_hooked, SIGTERM);
    EXPECT_TRUE(pc::loop().woke_by_signal());
    EXPECT_EQ(clock_.now(), 3000);
    // The record is the loop's alone, and it was emptied.
    pollfd p{pc::signal_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(pc::signal_pending());
    EXPECT_EQ(pc::loop().wait({}, 5000), 0);
    EXPECT_FALSE(pc::loop().woke_by_signal());
    EXPECT_EQ(clock_.now(), 5000);
}

TEST_F(LoopTest, ASignalTakenBetweenWaitsEndsTheNextWaitOnce) {
    struct Case {
        const char* what;
        bool through_keyboard;  // a busy loop asking for keys, or a direct check
    };
    for (const Case& c : {Case{"kbhit", true}, Case{"check_signals", false}}) {
        SCOPED_TRACE(c.what);
        g_hooked = 0;
        ::raise(SIGHUP);
        pc::Keyboard kb(-1);
        if (c.through_keyboard) EXPECT_FALSE(kb.kbhit());
        else EXPECT_TRUE(pc::loop().check_signals());
        EXPECT_EQ(g_hooked, SIGHUP);
        EXPECT_FALSE(pc::loop().check_signals());  // nothing more to act on
        const Millis at = clock_.now();
        EXPECT_EQ(pc::loop().wait({}, at + 60000), 0);
        EXPECT_TRUE(pc::loop().woke_by_signal());
        EXPECT_EQ(clock_.now(), at);
        EXPECT_EQ(pc::loop().wait({}, at + 100), 0);
        EXPECT_FALSE(pc::loop().woke_by_signal());
        EXPECT_EQ(clock_.now(), at + 100);
    }
}

TEST_F(LoopTest, APauseKeepsItsLengthWhenTheHookLetsTheProgramGoOn) {
    clock_.at(1400, [] { ::raise(SIGINT); });
    pc::loop().sleep(1000);
    EXPECT_EQ(g_hooked, SIGINT);
    EXPECT_EQ(clock_.now(), 2000);
}

}  // namespace
