// The event loop: the one blocking wait of every program loop. It polls the
// caller's descriptors together with the signal record, flushes the screen
// before it blocks, wakes for a real-time decision (the keyboard's Esc),
// and is the only place where a recorded termination signal is acted on.
#pragma once

#include <cstdint>
#include <poll.h>
#include <span>

#include "pc/clock.h"

namespace pc {

class EventLoop {
public:
    // What the loop calls to bring the screen up to date: `busy` when the
    // wait returns at once (something was ready), so a loop kept busy does
    // not refresh on every pass; otherwise just before it blocks.
    using ScreenFlush = void (*)(bool busy);

    // Blocks until a descriptor of `fds` is ready (revents filled in),
    // program time reaches `deadline` (kNoDeadline: none) or real time
    // reaches `real_deadline` (kNoDeadline: none). Returns the number of
    // ready descriptors, 0 at a deadline or after a termination signal,
    // -1 on error (or when a test clock runs out of patience).
    //
    // A recorded SIGINT, SIGTERM or SIGHUP is handed to the termination
    // hook here (pc/signals.h); when the hook returns, the wait returns 0
    // and woke_by_signal() is true. A signal acted on by check_signals()
    // since the previous wait ends this wait at once in the same way, so a
    // loop that looked at the keys just before it waits still wakes for it.
    int wait(std::span<pollfd> fds, Millis deadline, Millis real_deadline = kNoDeadline);
    // Whether the last wait ended because of a termination signal.
    bool woke_by_signal() const { return woke_by_signal_; }
    // A program pause of `ms` milliseconds, waiting on nothing; signals are
    // acted on meanwhile (a hook that returns does not end the pause).
    void sleep(Millis ms);
    // Acts on a recorded termination signal now, without blocking: for
    // loops that ask for keys without waiting. Cheap when none is recorded.
    // True when one was acted on.
    bool check_signals();

    // How many waits have run (the keyboard looks at the terminal again
    // after each).
    std::uint64_t waits() const { return waits_; }
    // Who brings the screen up to date (the renderer sets itself; nullptr: nobody).
    void set_screen_flush(ScreenFlush screen_flush) { flush_ = screen_flush; }

private:
    bool act_on_signal();
    void flush(bool busy) {
        if (flush_) flush_(busy);
    }

    std::uint64_t waits_ = 0;
    bool woke_by_signal_ = false;
    bool unreported_signal_ = false;  // acted on outside a wait
    ScreenFlush flush_ = nullptr;
};

namespace detail {
extern EventLoop the_loop;  // made before any code runs: no constructor to wait for
}  // namespace detail
// The program's event loop.
inline EventLoop& loop() { return detail::the_loop; }

}  // namespace pc
