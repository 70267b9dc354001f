// The clocks: the hand-driven test clock, the scaled real clock, the ticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "pc/clock.h"
#include "pc/event_loop.h"

namespace {

using pc::ManualClock;
using pc::Millis;

// Keeps a pipe for the tests that need a descriptor to become ready.
struct Pipe {
    // The -1 values keep the destructor from closing an unrelated descriptor if pipe() fails.
    int fd[2] = {-1, -1};
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

// Events are registered out of order, and each records now() as it runs, so the test sees both the
// order and the time each event was given.
TEST(ManualClock, EventsRunInTimeOrderAtTheirOwnTime) {
    ManualClock c(100);
    std::vector<std::pair<int, Millis>> ran;
    c.at(300, [&] { ran.emplace_back(3, c.now()); });
    c.at(150, [&] {
        ran.emplace_back(1, c.now());
        c.at(200, [&] { ran.emplace_back(2, c.now()); });  // scheduled by an event
    });
    // Lies beyond the end of the advance (100 + 250 = 350), so it must stay pending and leave
    // three entries in ran.
    c.at(900, [&] { ran.emplace_back(9, c.now()); });
    c.advance(250);
    EXPECT_EQ(c.now(), 350);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], std::make_pair(1, Millis{150}));
    EXPECT_EQ(ran[1], std::make_pair(2, Millis{200}));
    EXPECT_EQ(ran[2], std::make_pair(3, Millis{300}));
}

TEST(ManualClock, WaitJumpsToTheNearerOfDeadlineAndEvent) {
    ManualClock c;
    int fired = 0;
    c.at(40, [&] { ++fired; });
    // The deadline is an absolute time, not a duration. The event at 40 ends this wait early, and
    // the same deadline is passed again to wait out the rest.
    EXPECT_EQ(c.poll({}, 100, -1), 0);
    EXPECT_EQ(c.now(), 40);  // the event came first
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(c.poll({}, 100, -1), 0);
    EXPECT_EQ(c.now(), 100);  // then the deadline
    EXPECT_EQ(c.poll({}, 50, -1), 0);
    EXPECT_EQ(c.now(), 100);  // a past deadline never turns time back
}

TEST(ManualClock, ReadyDescriptorReturnsWithoutMovingTime) {
    ManualClock c(5);
    Pipe p;
    ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    pollfd fds[1] = {{p.fd[0], POLLIN, 0}};
    EXPECT_EQ(c.poll(fds, 1000, -1), 1);
    EXPECT_TRUE(fds[0].revents & POLLIN);
    EXPECT_EQ(c.now(), 5);
}

TEST(ManualClock, EndlessWaitWithNothingToComeRunsOutOfPatience) {
    ManualClock c;
    // With no event, descriptor or deadline, time has nowhere to jump. The third such poll returns
    // -1 instead of 0, so a stuck loop can end.
    c.set_idle_limit(3);
    EXPECT_EQ(c.poll({}, pc::kNoDeadline, -1), 0);
    EXPECT_EQ(c.poll({}, pc::kNoDeadline, -1), 0);
    EXPECT_EQ(c.poll({}, pc::kNoDeadline, -1), -1);
    int fired = 0;
    c.at(70, [&] { ++fired; });
    EXPECT_EQ(c.poll({}, pc::kNoDeadline, -1), 0);  // an event is something to wait for
    EXPECT_EQ(c.now(), 70);
    EXPECT_EQ(fired, 1);
}

TEST(ManualClock, SleepAdvancesExactly) {
    ManualClock c(10);
    pc::set_clock(&c);
    pc::loop().sleep(1000);
    // Puts the program's own clock back before c goes out of scope, so that no later test reaches
    // a destroyed object.
    pc::set_clock(nullptr);
    EXPECT_EQ(c.now(), 1010);
}

TEST(Ticks, EighteenPointTwoPerSecondWrappingAtSixteenBits) {
    struct Case {
        Millis now;
        std::uint16_t ticks;
    };
    // Ticks are now * 18.2 / 1000, rounded down: 54 ms gives 0.98, so 0, and 55 ms gives 1.001, so
    // 1. At 3601000 ms the count is 65538, which wraps to 2.
    const Case cases[] = {
        {0, 0},
        {54, 0},
        {55, 1},
        {1000, 18},
        {10000, 182},
        {60000, 1092},
        // 65536 ticks take 3600.8 s: the count wraps to 0 there.
        {3600879, 65535},
        {3600880, 0},
        {3601000, 2},
    };
    for (const auto& c : cases) {
        ManualClock clock(c.now);
        EXPECT_EQ(clock.ticks(), c.ticks) << c.now;
    }
}

// Sets MORVANE_TIME_SCALE for one test and puts the old value back.
class ScaleEnv : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("MORVANE_TIME_SCALE")) old_ = old;
    }
    void TearDown() override {
        if (old_.empty()) ::unsetenv("MORVANE_TIME_SCALE");
        else ::setenv("MORVANE_TIME_SCALE", old_.c_str(), 1);
    }
    // Empty when the variable was unset or empty. TearDown then unsets it, and both read as a
    // scale of 1.0.
    std::string old_;
};

TEST_F(ScaleEnv, ScaleIsReadFromTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        double scale;
    };
    // Only a finite number above zero with nothing after it is taken; all else falls back to 1.0.
    const Case cases[] = {
        {nullptr, 1.0}, {"", 1.0},     {"0.05", 0.05}, {"2", 2.0},   {"0", 1.0},
        {"-1", 1.0},    {"fast", 1.0}, {"0.5x", 1.0},  {"inf", 1.0}, {"nan", 1.0},
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("MORVANE_TIME_SCALE", c.value, 1);
        else ::unsetenv("MORVANE_TIME_SCALE");
        EXPECT_DOUBLE_EQ(pc::time_scale_from_env(), c.scale) << (c.value ? c.value : "unset");
    }
}

TEST(ScaledClock, ProgramTimeRunsFasterByTheScale) {
    pc::ScaledClock c(0.01);  // a program second lasts 10 real ms
    // Read before the program clock, so the measured real time covers the whole wait.
    Millis real_start = pc::real_ms();
    Millis start = c.now();
    EXPECT_EQ(c.poll({}, start + 2000, -1), 0);  // two program seconds
    Millis real_spent = pc::real_ms() - real_start;
    EXPECT_GE(c.now(), start + 2000);
    // 2000 program ms at 0.01 are 20 real ms; the bound leaves one for rounding to whole
    // milliseconds.
    EXPECT_GE(real_spent, 19);
    EXPECT_LT(real_spent, 1000);  // nowhere near two real seconds
}

TEST(ScaledClock, ReadyDescriptorEndsTheWaitAtOnce) {
    pc::ScaledClock c(1.0);
    Pipe p;
    ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    pollfd fds[1] = {{p.fd[0], POLLIN, 0}};
    Millis start = pc::real_ms();
    // The deadline is a minute away at scale 1.0, so returning within a second shows that the
    // descriptor ended the wait.
    EXPECT_EQ(c.poll(fds, c.now() + 60000, -1), 1);
    EXPECT_TRUE(fds[0].revents & POLLIN);
    EXPECT_LT(pc::real_ms() - start, 1000);
}

TEST(ScaledClock, TheProgramClockCanBeReplacedAndPutBack) {
    ManualClock manual(12345);
    pc::set_clock(&manual);
    EXPECT_EQ(pc::clock().now(), 12345);
    pc::loop().sleep(5);
    EXPECT_EQ(manual.now(), 12350);
    pc::set_clock(nullptr);
    // Compares addresses, since a time reading alone would not show which clock is installed.
    EXPECT_NE(&pc::clock(), static_cast<pc::Clock*>(&manual));
}

}  // namespace
