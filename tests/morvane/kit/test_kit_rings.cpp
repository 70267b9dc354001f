// The port block's rings over an in-memory line: drop rules, all-or-nothing
// blocks, the receive ring that never overflows, carrier and the wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "morvane/kit/serial_kit.h"
#include "morvane/kit/serial_line.h"
#include "morvane/kit/socket_line.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/signals.h"

namespace {

constexpr unsigned kCom1 = 0x3F8;

// A port opened on an in-memory line, with the hand-driven clock in place.
class RingTest : public ::testing::Test {
protected:
    // One buffer serves both rings, so its length is the two sizes added: open_port(64, 8)
    // allocates 72 bytes. The port gets a bare pointer into it, so ring_ must not be resized while
    // the port is open.
    void open_port(unsigned rx, unsigned tx) {
        ring_.assign(rx + tx, 0);
        port_.RxSize = rx;
        port_.TxSize = tx;
        port_.RingSeg = ring_.data();
        auto m = morvane::make_memory_line();
        ASSERT_TRUE(m.line);
        // The far end moves into the fixture because destroying it would close the connection.
        // Tests hang up on purpose with far_.reset().
        far_ = std::move(m.far_end);
        control_ = m.control;
        // The line is handed over before async_open, whose arguments carry only a base address and
        // settings, so this is how the port gets the in-memory line.
        UseLine(std::move(m.line));
        ASSERT_EQ(async_open(&port_, kCom1, 0, 0, "19200N81"), 0);
    }
    void SetUp() override { pc::set_clock(&clock_); }
    // The port is closed while its ring and the clock still exist, and the global clock pointer is
    // cleared before the clock_ member is destroyed.
    void TearDown() override {
        async_close(&port_);
        pc::set_clock(nullptr);
    }
    // Writes bytes from the far end.
    void far_write(const std::string& s) {
        // The whole string must go out in one write, so a test's string has to fit in the socket
        // buffer.
        ASSERT_EQ(::write(far_.get(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads what the far end has, without blocking.
    std::string far_read() {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(far_.get(), buf, sizeof buf, MSG_DONTWAIT);
            // An empty socket makes recv return -1 and a closed peer makes it return 0; either one
            // ends the loop with whatever was collected.
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Fills the program end's socket buffer so the line takes nothing more.
    void stuff_line() {
        // The stuffing goes straight to the descriptor and bypasses the transmit ring, so TxFree
        // does not change. MSG_DONTWAIT is what ends the loops: a full buffer returns an error
        // instead of blocking.
        const int fd = LineFd(&port_);
        std::vector<char> junk(65536, 'j');
        while (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {}
        // A refused large send can still leave a little room, so single bytes follow until not
        // even one fits.
        std::vector<char> one(1, 'j');
        while (::send(fd, one.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {}
    }
    // Drains the far end up to and including `junk` bytes of stuffing.
    std::string drain_unstuffed() {
        std::string all = far_read();
        // Only leading 'j' bytes are stripped, so "jjj01" gives "01" and a read of nothing but
        // stuffing gives an empty string. Text sent after stuff_line must therefore not begin with
        // 'j'.
        auto pos = all.find_first_not_of('j');
        return pos == std::string::npos ? std::string() : all.substr(pos);
    }
    // Counts bytes in the ring only, from the port's fields. It does not touch the line, so bytes
    // still held by the socket are not included.
    unsigned waiting() const { return port_.RxSize - port_.RxFree; }

    pc::ManualClock clock_;
    ASYNC port_;
    std::vector<unsigned char> ring_;
    morvane::UniqueFd far_;
    std::shared_ptr<morvane::MemoryLineControl> control_;
};

TEST_F(RingTest, BytesPassBothWaysAndRxShowsEmptyBit) {
    open_port(4096, 1050);
    EXPECT_EQ(async_rx(&port_), 0x4000u);
    async_tx(&port_, 'A');
    EXPECT_EQ(async_txblk(&port_, "T\r", 2), 2);
    EXPECT_EQ(far_read(), "AT\r");
    far_write("OK\r\n");
    // far_write only fills the socket. RxCount is the first port call after it, so it has to bring
    // the four bytes into the ring before waiting() can see them.
    EXPECT_EQ(RxCount(&port_), 4u);
    EXPECT_EQ(waiting(), 4u);
    std::string got;
    for (int i = 0; i < 4; ++i) {
        unsigned v = async_rx(&port_);
        // The low byte is the character and the high byte is status: 'O' comes back as 0x004F, an
        // empty ring as 0x4000.
        EXPECT_EQ(v & 0xFF00u, 0u) << "line status bits stay clear";
        got += static_cast<char>(v & 0xFF);
    }
    EXPECT_EQ(got, "OK\r\n");
    EXPECT_EQ(async_rx(&port_), 0x4000u);
}

TEST_F(RingTest, TransmitRingDropsWhenFullAndBlocksAreAllOrNothing) {
    open_port(64, 8);
    stuff_line();
    // With the line stuffed nothing can leave the ring, so '0' to '7' fill its 8 places and '8'
    // and '9' find no room.
    for (char c : std::string("0123456789")) async_tx(&port_, static_cast<unsigned char>(c));
    EXPECT_EQ(port_.TxFree, 0u);
    EXPECT_EQ(async_txblk(&port_, "x", 1), 0) << "a full ring takes no block";
    // Room for 8 again once the line takes the ring's bytes.
    std::string sent;
    // Draining comes first in each turn, because ServiceLine can move ring bytes only once the
    // socket has space. The loop allows for the line taking the ring in several parts, and the
    // drain after it collects what the last ServiceLine sent.
    while (port_.TxFree < port_.TxSize) {
        sent += drain_unstuffed();
        ServiceLine(&port_);
    }
    sent += drain_unstuffed();
    EXPECT_EQ(sent, "01234567") << "bytes beyond the ring's size are dropped";

    stuff_line();
    // Five bytes leave 8 - 5 = 3 free. The refused block of 4 must leave that 3 untouched, and a
    // block of exactly 3 then fits.
    EXPECT_EQ(async_txblk(&port_, "abcde", 5), 5);
    EXPECT_EQ(async_txblk(&port_, "fghi", 4), 0) << "4 bytes do not fit in 3";
    EXPECT_EQ(port_.TxFree, 3u);
    EXPECT_EQ(async_txblk(&port_, "fgh", 3), 3);
    // An empty block returns 0, the same value as a refusal, so the result alone does not tell the
    // two apart.
    EXPECT_EQ(async_txblk(&port_, "", 0), 0);
}

TEST_F(RingTest, ReceiveRingNeverOverflowsAndKeepsOrderAcrossWrap) {
    open_port(16, 8);
    std::string sent;
    // The letters repeat every 26 bytes, so losing or repeating a ring-full of 16 would shift the
    // pattern and show up in the final comparison.
    for (int i = 0; i < 1000; ++i) sent += static_cast<char>('a' + i % 26);
    far_write(sent);
    ServiceLine(&port_);
    EXPECT_EQ(waiting(), 16u) << "a full ring stops taking from the line";
    std::string got;
    // Each turn refills the ring and removes up to 5 bytes. Since 5 does not divide 16, the wrap
    // falls at a different place in the batch from turn to turn.
    while (got.size() < sent.size()) {
        ServiceLine(&port_);
        ASSERT_LE(waiting(), 16u);
        // Take a few at a time so the ring's head and tail wrap often.
        for (int k = 0; k < 5 && waiting() > 0; ++k) got += static_cast<char>(async_rx(&port_));
    }
    EXPECT_EQ(got, sent);
}

TEST_F(RingTest, FlushDiscardsRingAndLine) {
    open_port(8, 8);
    // Of these 100 bytes the ring can hold 8, so the other 92 are still in the socket when the
    // flush begins. RxCount would pull them in if the flush had emptied only the ring.
    far_write(std::string(100, 'z'));
    ServiceLine(&port_);
    async_rxflush(&port_);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(RxCount(&port_), 0u) << "bytes the kernel held are gone too";
    far_write("new");
    EXPECT_EQ(RxCount(&port_), 3u);
    EXPECT_EQ(async_rx(&port_), static_cast<unsigned>('n'));
}

TEST_F(RingTest, CarrierFollowsFarEndAndControl) {
    open_port(64, 64);
    EXPECT_EQ(LineCarrier(&port_), 1);
    EXPECT_TRUE(port_.MSRVal & 0x80);
    control_->carrier = false;
    // Bit 0x80 of MSRVal is a stored copy of the carrier state, so the line is serviced before the
    // bit is read again.
    ServiceLine(&port_);
    EXPECT_FALSE(port_.MSRVal & 0x80);
    control_->carrier = true;
    EXPECT_EQ(LineCarrier(&port_), 1);
    far_write("bye");
    // A stream socket still delivers bytes written before the close, so the port can read "bye"
    // before it meets the end of the stream.
    far_.reset();
    ServiceLine(&port_);
    EXPECT_EQ(LineCarrier(&port_), 0) << "closing the far end hangs up";
    EXPECT_EQ(waiting(), 3u) << "bytes sent before the hang-up still arrive";
    async_tx(&port_, 'x');  // writing to a hung-up line is harmless
}

TEST_F(RingTest, DtrIsRaisedAtOpenAndFollowsAsyncDtr) {
    open_port(64, 64);
    EXPECT_TRUE(control_->dtr);
    async_dtr(&port_, 0);
    EXPECT_FALSE(control_->dtr);
    async_dtr(&port_, 1);
    EXPECT_TRUE(control_->dtr);
    // Only the drop and the raise made here are counted; the raise during async_open adds nothing
    // to the total.
    EXPECT_EQ(control_->dtr_changes, 2);
}

TEST_F(RingTest, WaitWakesOnBytesAndOtherwiseAtTheDeadline) {
    open_port(64, 64);
    EXPECT_EQ(WaitLine(&port_, 5000), static_cast<unsigned>(WakeNone));
    // The test never advances the clock itself: WaitLine carries the manual clock to the deadline,
    // so no real time needs to pass.
    EXPECT_EQ(clock_.now(), 5000);
    clock_.at(7000, [&] { far_write("hi"); });
    EXPECT_EQ(WaitLine(&port_, 20000), static_cast<unsigned>(WakeLine));
    EXPECT_EQ(clock_.now(), 7000);
    // The wait has already moved the bytes into the ring, since waiting() does not read the line.
    EXPECT_EQ(waiting(), 2u);
    EXPECT_EQ(WaitLine(&port_, 30000), static_cast<unsigned>(WakeLine)) << "bytes still waiting wake at once";
    EXPECT_EQ(clock_.now(), 7000);
}

int g_hooked = 0;
// A termination hook that only records the signal, as MORVANE's does.
void record_hook(int signo) { g_hooked = signo; }

// Both times are offsets from the start of the case, because one clock runs on through the whole
// table. If the last case starts at T, its signal comes at T + 3000 and its second wait ends at T
// + 8000.
struct SignalWakeCase {
    const char* what;
    bool raised_before;    // the signal comes before the wait
    bool keys_asked;       // and the program asks for keys before waiting
    pc::Millis raised_at;  // or it comes during the wait (0: not)
    pc::Millis woke_at;
};

TEST_F(RingTest, WaitWakesOnATerminationSignalHoweverItWasTaken) {
    const SignalWakeCase cases[] = {
        {"pending at the start", true, false, 0, 0},
        {"taken while asking for keys", true, true, 0, 0},
        {"coming while blocked", false, false, 3000, 3000},
    };
    open_port(64, 64);
    // The handlers must be in place before the first raise, because the default action of SIGTERM
    // would end the test process.
    pc::install_signal_handlers();
    pc::set_termination_hook(record_hook);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_hooked = 0;
        const pc::Millis start = clock_.now();
        if (c.raised_before) ::raise(SIGTERM);
        if (c.keys_asked) {
            // The key check runs the hook and clears the pending signal, so WaitLine can no longer
            // find it through signal_pending() and must still report it.
            EXPECT_FALSE(pc::keyboard().kbhit());
            EXPECT_EQ(g_hooked, SIGTERM) << "the key check took the signal";
            EXPECT_FALSE(pc::signal_pending());
        }
        if (c.raised_at) clock_.at(start + c.raised_at, [] { ::raise(SIGTERM); });
        EXPECT_EQ(WaitLine(&port_, start + 60000), static_cast<unsigned>(WakeSignal));
        EXPECT_EQ(clock_.now(), start + c.woke_at);
        EXPECT_EQ(g_hooked, SIGTERM);
        // Reported once: the next wait sleeps to its deadline.
        EXPECT_EQ(WaitLine(&port_, clock_.now() + 5000), static_cast<unsigned>(WakeNone));
    }
    // The hook is global, so it is removed before other tests run.
    pc::set_termination_hook(nullptr);
}

TEST_F(RingTest, WaitReportsHangUpOnceThenSleepsToDeadline) {
    open_port(64, 64);
    // A closed peer leaves a socket permanently readable. If the port kept polling it, the second
    // wait would return at once instead of sleeping to 10000.
    clock_.at(1000, [&] { far_.reset(); });
    EXPECT_EQ(WaitLine(&port_, 10000), static_cast<unsigned>(WakeLine));
    EXPECT_EQ(LineCarrier(&port_), 0);
    EXPECT_EQ(WaitLine(&port_, 10000), static_cast<unsigned>(WakeNone));
    EXPECT_EQ(clock_.now(), 10000);
}

TEST_F(RingTest, WaitDrainsTheTransmitRing) {
    open_port(64, 64);
    stuff_line();
    ASSERT_EQ(async_txblk(&port_, "ATDT5551212\r", 12), 12);
    EXPECT_LT(port_.TxFree, port_.TxSize);
    std::string seen;
    // Space appears only at 2000, in the middle of the wait, and the test makes no other port
    // call, so WaitLine itself must send the ring. Sending is no reason to wake, hence WakeNone at
    // 4000.
    clock_.at(2000, [&] { seen += drain_unstuffed(); });
    EXPECT_EQ(WaitLine(&port_, 4000), static_cast<unsigned>(WakeNone));
    seen += drain_unstuffed();
    EXPECT_EQ(seen, "ATDT5551212\r");
    EXPECT_EQ(port_.TxFree, port_.TxSize);
}

// A modem line whose carrier drops at a set program time, with no event
// on its descriptor: only sampling can see the drop.
class DroppingLine final : public morvane::Line {
public:
    DroppingLine(pc::Clock& clock, pc::Millis drop_at) : clock_(clock), drop_at_(drop_at) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
        ours_.reset(sv[0]);
        theirs_.reset(sv[1]);
    }
    // A read of 0 here means no data, not end of stream, which is why hung_up() stays false.
    ssize_t read(void*, std::size_t) override { return 0; }
    ssize_t write(const void*, std::size_t n) override { return static_cast<ssize_t>(n); }
    int fd() const override { return ours_.get(); }
    bool hung_up() const override { return false; }
    bool carrier() override { return clock_.now() < drop_at_; }
    void set_dtr(bool) override {}
    bool needs_carrier_sampling() const override { return true; }

private:
    pc::Clock& clock_;
    pc::Millis drop_at_;
    // Both ends stay open and silent, so polling the descriptor never shows data or a hang-up.
    morvane::UniqueFd ours_, theirs_;
};

TEST_F(RingTest, CarrierDropOnAModemLineIsSeenWithinASecond) {
    ring_.assign(128, 0);
    port_.RxSize = port_.TxSize = 64;
    port_.RingSeg = ring_.data();
    UseLine(std::make_unique<DroppingLine>(clock_, 3500));
    ASSERT_EQ(async_open(&port_, kCom1, 0, 0, "19200N81"), 0);
    EXPECT_EQ(WaitLine(&port_, 60000), static_cast<unsigned>(WakeLine));
    // The drop is at 3500 and sampling may notice it up to a second later, so the test accepts a
    // range instead of one exact time.
    EXPECT_GE(clock_.now(), 3500);
    EXPECT_LE(clock_.now(), 4500);
    EXPECT_FALSE(port_.MSRVal & 0x80);
}

TEST_F(RingTest, FlushGivesUpOnALineThatNeverStops) {
    open_port(8, 8);
    // 1000 bytes are 125 fills of the 8-byte ring. Only the ring is checked afterwards, so bytes
    // left on the line do not matter here.
    far_write(std::string(1000, 'x'));  // many ring-fulls
    async_rxflush(&port_);
    EXPECT_EQ(waiting(), 0u);
}

struct OpenFailure {
    const char* what;
    unsigned rx, tx;
    bool ring;
    unsigned base;
    const char* params;
    int code;
};

TEST_F(RingTest, OpenRefusesBadBlocksPortsAndParams) {
    // Each row spoils one thing in an otherwise valid open, so the expected code can have only one
    // cause.
    const OpenFailure cases[] = {
        {"no ring block", 64, 64, false, kCom1, "19200N81", morvane::LineNoRings},
        {"zero receive size", 0, 64, true, kCom1, "19200N81", morvane::LineNoRings},
        {"not a COM base", 64, 64, true, 0x1234, "19200N81", morvane::LineBadPort},
        {"odd speed", 64, 64, true, kCom1, "12345N81", morvane::LineBadParams},
        {"bad parity", 64, 64, true, kCom1, "19200X81", morvane::LineBadParams},
        {"nine data bits", 64, 64, true, kCom1, "19200N91", morvane::LineBadParams},
        {"trailing junk", 64, 64, true, kCom1, "19200N81x", morvane::LineBadParams},
        {"empty", 64, 64, true, kCom1, "", morvane::LineBadParams},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASYNC p;
        std::vector<unsigned char> block(c.rx + c.tx + 1);
        p.RxSize = c.rx;
        p.TxSize = c.tx;
        p.RingSeg = c.ring ? block.data() : nullptr;
        EXPECT_EQ(async_open(&p, c.base, 0, 0, c.params), c.code);
        // A refused open must leave the port with no descriptor.
        EXPECT_EQ(LineFd(&p), -1);
    }
}

TEST(LineParams, ParsesTheProgramsSettings) {
    morvane::LineParams p;
    ASSERT_TRUE(morvane::parse_line_params("19200N81", &p));
    EXPECT_EQ(p.speed, 19200);
    EXPECT_EQ(p.parity, 'N');
    EXPECT_EQ(p.data_bits, 8);
    EXPECT_EQ(p.stop_bits, 1);
    // Reads as speed 2400, parity 'e' folded to 'E', 7 data bits and 2 stop bits.
    ASSERT_TRUE(morvane::parse_line_params("2400e72", &p));
    EXPECT_EQ(p.parity, 'E');
    EXPECT_EQ(p.data_bits, 7);
    EXPECT_EQ(p.stop_bits, 2);
    EXPECT_FALSE(morvane::parse_line_params(nullptr, &p));
    EXPECT_FALSE(morvane::parse_line_params("N81", &p));
    // This speed is beyond a 32-bit int, whose largest value is 2147483647, and must be refused,
    // not wrapped.
    EXPECT_FALSE(morvane::parse_line_params("99999999999N81", &p));
}

TEST(ComPorts, BaseAddressesSelectSettings) {
    EXPECT_EQ(morvane::com_number_for_base(0x3F8), 1);
    EXPECT_EQ(morvane::com_number_for_base(0x2F8), 2);
    EXPECT_EQ(morvane::com_number_for_base(0x3E8), 3);
    EXPECT_EQ(morvane::com_number_for_base(0x2E8), 4);
    // 0 means the address belongs to no COM port.
    EXPECT_EQ(morvane::com_number_for_base(0x3F0), 0);
    ::unsetenv("MORVANE_COM3");
    // The variable is cleared first so the tester's own environment cannot change the default.
    // Device names count from 0, so COM3 is ttyS2. The next check shows that a later change to the
    // variable is picked up.
    EXPECT_EQ(morvane::com_line_setting(3), "/dev/ttyS2");
    ::setenv("MORVANE_COM3", "tcp:localhost:2323", 1);
    EXPECT_EQ(morvane::com_line_setting(3), "tcp:localhost:2323");
    ::unsetenv("MORVANE_COM3");
}

}  // namespace
