// The program clock: scaled real time, and a hand-driven clock for tests.
#include "pc/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace pc {

namespace {

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Clock* g_override = nullptr;

// The poll(2) time-out for at most `ms` milliseconds (-1: none).
int poll_timeout(Millis ms) {
    if (ms < 0) return -1;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

// Real monotonic milliseconds.
Millis real_ms() { return monotonic_ns() / 1000000; }

// Reads MORVANE_TIME_SCALE: real seconds per program second.
double time_scale_from_env() {
    const char* s = std::getenv("MORVANE_TIME_SCALE");
    if (!s || !*s) return 1.0;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !std::isfinite(v) || v <= 0.0) return 1.0;
    return v;
}

// Starts program time at 0 now, running at the given scale.
ScaledClock::ScaledClock(double scale)
    : scale_(std::isfinite(scale) && scale > 0.0 ? scale : 1.0), start_ns_(monotonic_ns()) {}

// Program milliseconds since the clock was made.
Millis ScaledClock::now() {
    return static_cast<Millis>(static_cast<double>(monotonic_ns() - start_ns_) / 1e6 / scale_);
}

// Polls until a descriptor is ready, the scaled deadline or the real limit.
int ScaledClock::poll(std::span<pollfd> fds, Millis deadline, Millis real_limit) {
    Millis timeout = -1;  // real ms
    if (deadline != kNoDeadline) {
        const Millis left = deadline - now();
        const double real_left = left <= 0 ? 0.0 : std::ceil(static_cast<double>(left) * scale_);
        timeout = real_left > 0x7fffffff ? 0x7fffffff : static_cast<Millis>(real_left);
    }
    if (real_limit >= 0) timeout = timeout < 0 ? real_limit : std::min(timeout, real_limit);
    int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), poll_timeout(timeout));
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n;
}

// Polls without blocking; with nothing ready, moves time to the nearer of
// the deadline and the next event and runs what fell due.
int ManualClock::poll(std::span<pollfd> fds, Millis deadline, Millis real_limit) {
    if (!fds.empty()) {
        for (auto& p : fds) p.revents = 0;
        int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 0);
        if (n < 0 && errno != EINTR) return -1;
        if (n > 0) {
            idle_count_ = 0;
            return n;
        }
    }
    Millis target = deadline;
    if (!events_.empty() && (target == kNoDeadline || events_.begin()->first < target)) target = events_.begin()->first;
    if (target == kNoDeadline) {
        if (real_limit >= 0) {  // a decision due in real time: wait for it for real
            int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), poll_timeout(real_limit));
            return n < 0 ? (errno == EINTR ? 0 : -1) : n;
        }
        if (++idle_count_ >= idle_limit_) return -1;
        return 0;
    }
    idle_count_ = 0;
    if (target > now_) now_ = target;
    run_due();
    return 0;
}

// Moves time forward by `ms`, each event running at its own time.
void ManualClock::advance(Millis ms) {
    const Millis target = now_ + std::max<Millis>(ms, 0);
    while (!events_.empty() && events_.begin()->first <= target) {
        if (events_.begin()->first > now_) now_ = events_.begin()->first;
        run_due();
    }
    now_ = target;
}

// Schedules an action at a program time.
void ManualClock::at(Millis when, std::function<void()> action) { events_.emplace(when, std::move(action)); }

// Runs every event due at the current time, including ones they schedule.
void ManualClock::run_due() {
    while (!events_.empty() && events_.begin()->first <= now_) {
        auto it = events_.begin();
        auto action = std::move(it->second);
        events_.erase(it);
        if (action) action();
    }
}

// The program's clock: the override if set, else the scaled clock.
Clock& clock() {
    static ScaledClock scaled(time_scale_from_env());
    return g_override ? *g_override : scaled;
}

// Puts a test clock in place, or the scaled clock back with nullptr.
void set_clock(Clock* c) { g_override = c; }

}  // namespace pc
