// The program clock: scaled real time, a hand-driven clock for tests, and
// the one blocking wait of every loop.
#include "pc/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/signals.h"

namespace pc {

namespace {

// Real milliseconds after which a busy loop still refreshes the screen.
constexpr Millis kFlushEvery = 30;

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Clock* g_override = nullptr;
std::uint64_t g_waits = 0;

// Polls `fds` plus the signal descriptor for `timeout_ms` real ms; copies
// the results back and returns the number of the caller's ready descriptors,
// 0 on time-out or interruption, -1 on error. A recorded signal is acted on
// and reported through `signalled`.
int poll_with_signals(std::span<pollfd> fds, int timeout_ms, bool& signalled) {
    signalled = false;
    constexpr size_t kOnStack = 16;
    pollfd stack[kOnStack];
    std::vector<pollfd> heap;
    pollfd* all = stack;
    if (fds.size() + 1 > kOnStack) {
        heap.resize(fds.size() + 1);
        all = heap.data();
    }
    std::copy(fds.begin(), fds.end(), all);
    size_t count = fds.size();
    const int sfd = signal_fd();
    if (sfd >= 0) all[count++] = pollfd{sfd, POLLIN, 0};
    int n = ::poll(all, static_cast<nfds_t>(count), timeout_ms);
    if (n < 0) {
        signalled = errno == EINTR;
        return signalled ? 0 : -1;
    }
    int ready = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        fds[i].revents = all[i].revents;
        if (all[i].revents) ++ready;
    }
    if (sfd >= 0 && all[count - 1].revents) {
        handle_pending_signal();
        signalled = true;
    }
    return ready;
}

}  // namespace

// Real monotonic milliseconds.
Millis real_ms() { return monotonic_ns() / 1000000; }

// Coarse real milliseconds, read without a system call.
Millis coarse_real_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<Millis>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The number of clock waits so far.
std::uint64_t wait_count() { return g_waits; }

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

// Waits for a descriptor or the deadline; flushes the screen before blocking
// and wakes in time for the keyboard's pending ESC decision.
int ScaledClock::wait(std::span<pollfd> fds, Millis deadline) {
    ++g_waits;
    for (auto& p : fds) p.revents = 0;
    bool signalled = false;
    int ready = poll_with_signals(fds, 0, signalled);
    if (ready != 0 || signalled) {
        if (ms_since_flush() >= kFlushEvery) flush_screen();
        return ready;
    }
    Millis timeout = -1;  // real ms
    if (deadline != kNoDeadline) {
        Millis left = deadline - now();
        if (left <= 0) {
            if (ms_since_flush() >= kFlushEvery) flush_screen();
            return 0;
        }
        const double real_left = std::ceil(static_cast<double>(left) * scale_);
        timeout = real_left > 0x7fffffff ? 0x7fffffff : static_cast<Millis>(real_left);
    }
    if (auto esc = keyboard().deadline()) {
        Millis left = std::max<Millis>(*esc - real_ms(), 0);
        timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    flush_screen();
    if (timeout > 0x7fffffff) timeout = 0x7fffffff;
    return poll_with_signals(fds, static_cast<int>(timeout), signalled);
}

// Polls without blocking; with nothing ready, moves time to the nearer of
// the deadline and the next event and runs what fell due.
int ManualClock::wait(std::span<pollfd> fds, Millis deadline) {
    ++g_waits;
    flush_screen();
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
    if (!events_.empty() && (target == kNoDeadline || events_.begin()->first < target))
        target = events_.begin()->first;
    if (target == kNoDeadline) {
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
void ManualClock::at(Millis when, std::function<void()> action) {
    events_.emplace(when, std::move(action));
}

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
