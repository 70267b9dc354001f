// The port block's rings and their service, the blocking wait on line,
// keyboard and signals, and the 18.2 Hz tick timer.
#include <algorithm>
#include <cstring>
#include <optional>
#include <poll.h>
#include <utility>

#include "morvane/kit/serial_kit.h"
#include "morvane/kit/serial_line.h"
#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"

namespace {

// The line the next async_open takes instead of its COM setting.
std::unique_ptr<morvane::Line>& pending_line() {
    static std::unique_ptr<morvane::Line> line;
    return line;
}

// Modem-status bits kept in MSRVal.
constexpr unsigned char kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;
// Program milliseconds between carrier samples of a real modem line.
constexpr pc::Millis kCarrierSample = 1000;
// Program milliseconds async_close waits for the transmit ring to drain.
constexpr pc::Millis kCloseDrain = 500;
// Ring-fulls async_rxflush reads from the line and throws away at most:
// what a device line has read ahead (64 KiB) and as much again behind it.
constexpr int kFlushPasses = 32;

unsigned char* rx_ring(ASYNC* p) { return p->RingSeg + p->RingOfst; }
unsigned char* tx_ring(ASYNC* p) { return p->RingSeg + p->RingOfst + p->RxSize; }
unsigned rx_count(const ASYNC* p) { return p->RxSize - p->RxFree; }
unsigned tx_count(const ASYNC* p) { return p->TxSize - p->TxFree; }
bool is_open(const ASYNC* p) { return p && p->line; }
// The ring position after `at`, back to 0 past the end (no division per byte).
unsigned next_slot(unsigned at, unsigned size) { return at + 1 == size ? 0 : at + 1; }

// Reads from the line into the receive ring's free space, stopping (and
// leaving the rest in the kernel) when the ring is full. An empty ring
// starts again at its beginning, so the read takes the whole ring at once.
void take_in(ASYNC* p) {
    if (p->RxFree == p->RxSize) p->rx_head = p->rx_tail = 0;  // empty: one read can fill it
    while (p->RxFree > 0) {
        unsigned run = std::min(p->RxFree, p->RxSize - p->rx_head);
        ssize_t n = p->line->read(rx_ring(p) + p->rx_head, run);
        if (n <= 0) return;
        p->rx_head = (p->rx_head + static_cast<unsigned>(n)) % p->RxSize;
        p->RxFree -= static_cast<unsigned>(n);
        if (static_cast<unsigned>(n) < run) return;
    }
}

// Writes what the line takes from the transmit ring. A line that failed
// takes nothing ever again: what is queued is dropped, so that nothing
// waits for it to drain.
void send_out(ASYNC* p) {
    while (tx_count(p) > 0) {
        unsigned run = std::min(tx_count(p), p->TxSize - p->tx_tail);
        ssize_t n = p->line->write(tx_ring(p) + p->tx_tail, run);
        if (n < 0 && p->line->failed()) {
            p->tx_head = p->tx_tail = 0;
            p->TxFree = p->TxSize;
        }
        if (n <= 0) return;
        p->tx_tail = (p->tx_tail + static_cast<unsigned>(n)) % p->TxSize;
        p->TxFree += static_cast<unsigned>(n);
        if (static_cast<unsigned>(n) < run) return;
    }
}

// Refreshes MSRVal from the line; true when carrier changed.
bool refresh_status(ASYNC* p) {
    unsigned char old = p->MSRVal;
    p->MSRVal = static_cast<unsigned char>(kMsrCts | kMsrDsr | (p->line->carrier() ? kMsrDcd : 0));
    return ((old ^ p->MSRVal) & kMsrDcd) != 0;
}

// Puts both rings back to empty.
void reset_rings(ASYNC* p) {
    p->rx_head = p->rx_tail = p->tx_head = p->tx_tail = 0;
    p->RxFree = p->RxSize;
    p->TxFree = p->TxSize;
}

}  // namespace

// An empty, closed port block.
ASYNC::ASYNC() = default;
// A block going away closes its line, handing the device back.
ASYNC::~ASYNC() = default;

// Takes the given line for the next async_open.
void UseLine(std::unique_ptr<morvane::Line> line) { pending_line() = std::move(line); }

// Opens the port's line and makes its rings ready.
int async_open(ASYNC* port, unsigned base, unsigned char, unsigned char, const char* params) {
    if (!port) return morvane::LineNoRings;
    if (port->line) async_close(port);
    if (!port->RingSeg || port->RxSize == 0 || port->TxSize == 0) return morvane::LineNoRings;
    morvane::LineParams lp;
    if (!morvane::parse_line_params(params, &lp)) return morvane::LineBadParams;
    int err = morvane::LineOk;
    if (pending_line()) {
        port->line = std::move(pending_line());
    } else {
        int n = morvane::com_number_for_base(base);
        if (n == 0) return morvane::LineBadPort;
        port->line = morvane::open_line(morvane::com_line_setting(n), params, &err);
        if (!port->line) return err ? err : morvane::LineOpenFailed;
    }
    reset_rings(port);
    port->line->set_dtr(true);
    port->MSRVal = 0;
    refresh_status(port);
    port->carrier_sampled = pc::clock().now();
    return morvane::LineOk;
}

// Sends what is queued (for a short while) and hands the line back.
void async_close(ASYNC* port) {
    if (!is_open(port)) return;
    const pc::Millis end = pc::clock().now() + kCloseDrain;
    send_out(port);
    while (tx_count(port) > 0 && pc::clock().now() < end) {
        short ev = POLLOUT;
        int fd = port->line->poll_fd(&ev);
        pollfd p{fd, ev, 0};
        if (pc::loop().wait({&p, 1}, end) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        send_out(port);
    }
    port->line.reset();
    reset_rings(port);
    port->MSRVal = 0;
}

// Queues one byte, dropping it when the ring is full.
void async_tx(ASYNC* port, unsigned char ch) {
    if (!is_open(port) || port->TxFree == 0) return;
    tx_ring(port)[port->tx_head] = ch;
    port->tx_head = next_slot(port->tx_head, port->TxSize);
    --port->TxFree;
    send_out(port);
}

// Queues all n bytes or none.
int async_txblk(ASYNC* port, const char* buf, int n) {
    if (!is_open(port) || !buf || n <= 0 || static_cast<unsigned>(n) > port->TxFree) return 0;
    for (int i = 0; i < n; ++i) {
        tx_ring(port)[port->tx_head] = static_cast<unsigned char>(buf[i]);
        port->tx_head = next_slot(port->tx_head, port->TxSize);
    }
    port->TxFree -= static_cast<unsigned>(n);
    send_out(port);
    return n;
}

// The next received byte, or bit 14 with nothing waiting.
unsigned async_rx(ASYNC* port) {
    if (!is_open(port)) return 0x4000;
    if (rx_count(port) == 0) take_in(port);
    if (rx_count(port) == 0) return 0x4000;
    unsigned ch = rx_ring(port)[port->rx_tail];
    port->rx_tail = next_slot(port->rx_tail, port->RxSize);
    ++port->RxFree;
    return ch;
}

// The run of waiting bytes from the ring's tail to its end or its head.
unsigned RxRun(ASYNC* port, const unsigned char** data) {
    if (!is_open(port) || !data) return 0;
    if (rx_count(port) == 0) take_in(port);
    const unsigned waiting = rx_count(port);
    if (waiting == 0) return 0;
    *data = rx_ring(port) + port->rx_tail;
    return std::min(waiting, port->RxSize - port->rx_tail);
}

// Takes n waiting bytes off the ring's tail.
void RxSkip(ASYNC* port, unsigned n) {
    if (!is_open(port)) return;
    n = std::min(n, rx_count(port));
    port->rx_tail += n;
    if (port->rx_tail >= port->RxSize) port->rx_tail -= port->RxSize;
    port->RxFree += n;
}

// Bytes waiting, after taking in what the line has.
unsigned RxCount(ASYNC* port) {
    if (!is_open(port)) return 0;
    take_in(port);
    return rx_count(port);
}

// Discards the received bytes, those in the ring and those the line holds.
void async_rxflush(ASYNC* port) {
    if (!is_open(port)) return;
    // A line that keeps sending cannot hold the caller here: a few ring-fulls at most.
    port->line->wait_for_reads(true);
    for (int pass = 0; pass < kFlushPasses; ++pass) {
        port->rx_head = port->rx_tail = 0;
        port->RxFree = port->RxSize;
        take_in(port);
        if (rx_count(port) == 0) break;
    }
    port->line->wait_for_reads(false);
    port->rx_head = port->rx_tail = 0;
    port->RxFree = port->RxSize;
}

// Raises or lowers DTR.
void async_dtr(ASYNC* port, int on) {
    if (is_open(port)) port->line->set_dtr(on != 0);
}

// Carrier detect, read from the line now.
int LineCarrier(ASYNC* port) {
    if (!is_open(port)) return 0;
    refresh_status(port);
    return (port->MSRVal & kMsrDcd) ? 1 : 0;
}

// Moves bytes both ways and refreshes the modem status.
void ServiceLine(ASYNC* port) {
    if (!is_open(port)) return;
    send_out(port);
    take_in(port);
    refresh_status(port);
    port->carrier_sampled = pc::clock().now();
}

// The line's descriptor (for lending it to a child program), or -1.
int LineFd(ASYNC* port) {
    if (!is_open(port)) return -1;
    short ev = POLLOUT;
    return port->line->poll_fd(&ev);
}

int LendLine(ASYNC* port) { return is_open(port) ? port->line->lend() : -1; }

void TakeBackLine(ASYNC* port) {
    if (is_open(port)) port->line->take_back();
}

// Puts the line's settings back after a child program used it.
void ReapplyLine(ASYNC* port) {
    if (is_open(port)) port->line->reapply();
}

namespace {

// Services the port and tells whether the caller has something to act on:
// received bytes, or a carrier change (hang-up) seen for the first time.
bool line_has_news(ASYNC* port) {
    if (!is_open(port)) return false;
    send_out(port);
    take_in(port);
    bool changed = refresh_status(port);
    port->carrier_sampled = pc::clock().now();
    return changed || rx_count(port) > 0;
}

}  // namespace

// Blocks until line input, a key, a signal or the deadline.
unsigned WaitLine(ASYNC* port, pc::Millis deadline) {
    pc::Clock& clk = pc::clock();
    pc::EventLoop& events = pc::loop();
    pc::Keyboard& kb = pc::keyboard();
    for (;;) {
        unsigned wake = WakeNone;
        if (line_has_news(port)) wake |= WakeLine;
        if (kb.kbhit()) wake |= WakeKey;
        if (wake) return wake;
        if (deadline != pc::kNoDeadline && clk.now() >= deadline) return WakeNone;

        pollfd fds[2];
        int n = 0;
        if (is_open(port) && !port->line->hung_up()) {
            short ev = 0;
            if (port->RxFree > 0) ev |= POLLIN;
            if (tx_count(port) > 0) ev |= POLLOUT;
            if (ev) {
                int fd = port->line->poll_fd(&ev);
                fds[n++] = pollfd{fd, ev, 0};
            }
        }
        if (kb.fd() >= 0) fds[n++] = pollfd{kb.fd(), POLLIN, 0};

        pc::Millis until = deadline;
        if (is_open(port) && port->line->needs_carrier_sampling()) {
            pc::Millis sample = port->carrier_sampled + kCarrierSample;
            if (until == pc::kNoDeadline || sample < until) until = sample;
        }
        const std::optional<pc::Millis> esc = kb.deadline();
        int r = events.wait({fds, static_cast<std::size_t>(n)}, until, esc ? *esc : pc::kNoDeadline);
        if (events.woke_by_signal()) return WakeSignal;
        if (r < 0) return WakeNone;
        // Otherwise loop: the checks at the top take in what became ready.
    }
}

// ---- the tick timer --------------------------------------------------------

// Starts or stops the tick service. The count is read from the program
// clock, so there is no handler to install or remove.
void tickhookset(int) {}

// The 16-bit tick count.
std::uint16_t TickCount() { return pc::clock().ticks(); }

// Starts a time-out of `ticks` ticks from now.
void set_timeout(TIMEOUT* t, std::uint16_t ticks) {
    if (!t) return;
    t->start = TickCount();
    t->ticks = ticks;
}

// True once the time-out's ticks have passed, across counter wrap.
int timed_out(const TIMEOUT* t) {
    if (!t) return 1;
    return static_cast<std::uint16_t>(TickCount() - t->start) >= t->ticks ? 1 : 0;
}

// The program time at which the tick count reaches the time-out's end.
pc::Millis TimeoutDeadline(const TIMEOUT* t) {
    pc::Millis now = pc::clock().now();
    if (!t) return now;
    std::uint16_t elapsed = static_cast<std::uint16_t>(TickCount() - t->start);
    if (elapsed >= t->ticks) return now;
    std::int64_t abs_now = (now * 182) / 10000;  // absolute ticks, unwrapped
    std::int64_t target = abs_now + (t->ticks - elapsed);
    return (target * 10000 + 181) / 182;  // first ms at which ticks() == target
}
