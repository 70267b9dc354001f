// The event loop: one poll over the caller's descriptors and the signal
// record, up to the nearest deadline, through the program's clock.
#include "pc/event_loop.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pc/signals.h"

namespace pc {

namespace {

// Real milliseconds a wait may last before the screen is flushed.
constexpr int kFlushGraceMs = 1;

// The caller's descriptors and the signal record, polled together.
class PollSet {
public:
    PollSet(std::span<pollfd> fds, int signal_fd) : fds_(fds) {
        const std::size_t total = fds.size() + (signal_fd >= 0 ? 1 : 0);
        if (total > kOnStack) heap_.resize(total);
        all_ = total > kOnStack ? heap_.data() : stack_;
        std::copy(fds.begin(), fds.end(), all_);
        count_ = fds.size();
        if (signal_fd >= 0) all_[count_++] = pollfd{signal_fd, POLLIN, 0};
        has_signal_ = signal_fd >= 0;
    }
    std::span<pollfd> all() { return {all_, count_}; }
    // Copies the results back to the caller's descriptors; their ready count.
    int give_back() {
        int ready = 0;
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            fds_[i].revents = all_[i].revents;
            if (all_[i].revents) ++ready;
        }
        return ready;
    }
    bool signal_ready() const { return has_signal_ && all_[count_ - 1].revents != 0; }

private:
    static constexpr std::size_t kOnStack = 16;
    std::span<pollfd> fds_;
    pollfd stack_[kOnStack];
    std::vector<pollfd> heap_;
    pollfd* all_ = nullptr;
    std::size_t count_ = 0;
    bool has_signal_ = false;
};

}  // namespace

// Takes a recorded signal and hands it to the hook; false when none waits.
bool EventLoop::act_on_signal() {
    const int signo = take_signal();
    if (signo == 0) return false;
    dispatch_termination(signo);
    return true;
}

// Acts on a recorded signal between waits, noting it for the next wait.
bool EventLoop::check_signals() {
    if (!signal_pending()) return false;
    if (!act_on_signal()) return false;
    unreported_signal_ = true;
    return true;
}

// The one blocking wait: a quick look first, then a flush and the clock's
// poll up to the nearest deadline; a recorded signal is acted on either way.
int EventLoop::wait(std::span<pollfd> fds, Millis deadline, Millis real_deadline) {
    ++waits_;
    woke_by_signal_ = false;
    for (auto& p : fds) p.revents = 0;
    if (unreported_signal_) {
        unreported_signal_ = false;
        woke_by_signal_ = true;
        return 0;
    }
    PollSet set(fds, signal_fd());
    std::span<pollfd> all = set.all();
    // What a look that found something gives back: the ready count, with a
    // recorded signal acted on and the screen flushed as for a busy loop.
    const auto found = [&](int n) {
        const int ready = n > 0 ? set.give_back() : 0;
        if (act_on_signal()) woke_by_signal_ = true;
        flush(true);
        return ready;
    };
    int n = ::poll(all.data(), static_cast<nfds_t>(all.size()), 0);
    if (n < 0 && errno != EINTR) return -1;
    if (n != 0 || signal_pending()) return found(n);
    Clock& clk = clock();
    Millis real_limit = -1;
    if (real_deadline != kNoDeadline) real_limit = std::max<Millis>(real_deadline - real_ms(), 0);
    if (real_limit == 0 || (deadline != kNoDeadline && clk.now() >= deadline)) {
        flush(true);
        return 0;
    }
    if (flush_) {
        // A line that streams keeps the loop waiting for microseconds at a
        // time: a short real grace first (no real deadline is nearer than
        // it here), so that only a wait that lasts brings the whole screen
        // up to date.
        n = ::poll(all.data(), static_cast<nfds_t>(all.size()), kFlushGraceMs);
        if (n < 0 && errno != EINTR) return -1;
        if (n > 0 || signal_pending()) return found(n);
    }
    flush(false);
    n = clk.poll(all, deadline, real_limit);
    if (n < 0) return -1;
    const int ready = set.give_back();
    if ((set.signal_ready() || signal_pending()) && act_on_signal()) woke_by_signal_ = true;
    return ready;
}

// Waits out a program pause.
void EventLoop::sleep(Millis ms) {
    const Millis end = clock().now() + ms;
    while (clock().now() < end)
        if (wait({}, end) < 0) return;
}

constinit EventLoop detail::the_loop;

}  // namespace pc
