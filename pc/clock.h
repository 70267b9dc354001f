// The one clock of a program: program time, 18.2 Hz ticks, and the way
// time passes while nothing is ready (a poll up to a deadline). Programs
// wait through the event loop (pc/event_loop.h), which uses this.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <poll.h>
#include <span>
#include <time.h>

namespace pc {

// Program time in milliseconds. Program time runs MORVANE_TIME_SCALE times
// slower than real time (a scale of 0.05 makes a program second last 50 ms).
using Millis = std::int64_t;
inline constexpr Millis kNoDeadline = -1;

class Clock {
public:
    virtual ~Clock() = default;
    // Program milliseconds since the clock was made.
    virtual Millis now() = 0;
    // Lets time pass until a descriptor of `fds` is ready (revents filled
    // in), program time reaches `deadline` (kNoDeadline: no time limit) or
    // `real_limit` real milliseconds have gone by (-1: none). Returns the
    // number of ready descriptors, 0 otherwise (an interrupted poll too),
    // -1 on error. Only the event loop calls it.
    virtual int poll(std::span<pollfd> fds, Millis deadline, Millis real_limit) = 0;

    // The BIOS tick count: 18.2 ticks per program second, 16 bits, wrapping.
    std::uint16_t ticks() { return static_cast<std::uint16_t>((now() * 182) / 10000); }
};

// Real time divided by a scale (real seconds per program second).
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale = 1.0);
    Millis now() override;
    int poll(std::span<pollfd> fds, Millis deadline, Millis real_limit) override;
    double scale() const { return scale_; }

private:
    double scale_;
    std::int64_t start_ns_;
};

// A clock for tests, driven by hand. `poll` looks at the descriptors
// without blocking; when none is ready it jumps to the nearer of the
// deadline and the next scheduled event, runs the events due, and returns
// 0. With neither, a real-time limit is waited for in real time (a
// keyboard's Esc decision).
class ManualClock final : public Clock {
public:
    explicit ManualClock(Millis start = 0) : now_(start) {}
    Millis now() override { return now_; }
    int poll(std::span<pollfd> fds, Millis deadline, Millis real_limit) override;
    // Moves time forward, running every event that falls due.
    void advance(Millis ms);
    // Runs `action` once program time reaches `when`.
    void at(Millis when, std::function<void()> action);
    // Polls without a deadline and nothing ready end the clock's patience:
    // after this many such empty polls in a row, poll() returns -1.
    void set_idle_limit(int limit) { idle_limit_ = limit; }

private:
    void run_due();
    Millis now_;
    std::multimap<Millis, std::function<void()>> events_;
    int idle_limit_ = 1000;
    int idle_count_ = 0;
};

// The program's clock. Starts as a ScaledClock following MORVANE_TIME_SCALE;
// tests put their own in place (the caller keeps ownership).
Clock& clock();
void set_clock(Clock* clock);  // nullptr: back to the scaled clock
// The MORVANE_TIME_SCALE setting (1 when unset or not a positive number).
double time_scale_from_env();
// Real (unscaled) monotonic milliseconds: the time base of the keyboard's
// Esc decision and of the screen's flush rule.
Millis real_ms();
// A cheap, coarse real-time stamp (a few milliseconds' resolution) for
// checks made on every pass of a busy loop: read without a system call.
inline Millis coarse_real_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<Millis>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace pc
