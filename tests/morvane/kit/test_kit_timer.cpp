// The tick timer: time-outs measured in 16-bit ticks, across counter wrap,
// and the program time at which a time-out runs out.
#include <gtest/gtest.h>

#include "morvane/kit/serial_kit.h"
#include "pc/clock.h"

namespace {

// Program milliseconds at which the tick count first reaches `tick`
// (counting on past 65535, before the 16-bit cut).
pc::Millis ms_of_tick(std::int64_t tick) { return (tick * 10000 + 181) / 182; }

class TimerTest : public ::testing::Test {
protected:
    void TearDown() override { pc::set_clock(nullptr); }
};

struct TimeoutCase {
    const char* what;
    std::int64_t start_tick;  // absolute tick at which the time-out is set
    std::uint16_t length;     // ticks
};

TEST_F(TimerTest, TimeoutsRunOutAfterTheirTicksAcrossWrap) {
    const TimeoutCase cases[] = {
        {"from zero", 0, 18},
        {"ordinary", 1000, 546},
        {"ends just past the wrap", 65530, 10},
        {"starts at the last count", 65535, 1},
        {"starts after the wrap", 65536 + 3, 91},
        {"nearly a full cycle", 12, 65535},
        {"zero length", 500, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc::ManualClock clock(ms_of_tick(c.start_tick));
        pc::set_clock(&clock);
        ASSERT_EQ(TickCount(), static_cast<std::uint16_t>(c.start_tick));
        TIMEOUT t;
        set_timeout(&t, c.length);
        const pc::Millis end = ms_of_tick(c.start_tick + c.length);
        EXPECT_EQ(TimeoutDeadline(&t), std::max(end, clock.now()));
        if (c.length > 0) {
            clock.advance(end - 1 - clock.now());
            EXPECT_FALSE(timed_out(&t)) << "one millisecond early";
        }
        clock.advance(end - clock.now());
        EXPECT_TRUE(timed_out(&t));
        EXPECT_EQ(TimeoutDeadline(&t), clock.now()) << "a spent time-out is due now";
    }
}

TEST_F(TimerTest, TicksCountAtEighteenPointTwoPerSecondAndWrap) {
    pc::ManualClock clock(0);
    pc::set_clock(&clock);
    tickhookset(1);
    clock.advance(10000);
    EXPECT_EQ(TickCount(), 182);
    clock.advance(ms_of_tick(65536) - clock.now());
    EXPECT_EQ(TickCount(), 0) << "the count wraps at 16 bits";
    tickhookset(0);
}

TEST_F(TimerTest, WaitingUntilTheDeadlineEndsTheTimeout) {
    pc::ManualClock clock(ms_of_tick(65500));
    pc::set_clock(&clock);
    TIMEOUT t;
    set_timeout(&t, 100);  // 5.5 program seconds, over the wrap
    EXPECT_EQ(WaitLine(nullptr, TimeoutDeadline(&t)), static_cast<unsigned>(WakeNone));
    EXPECT_TRUE(timed_out(&t));
    EXPECT_EQ(TickCount(), static_cast<std::uint16_t>(65600));
}

}  // namespace
