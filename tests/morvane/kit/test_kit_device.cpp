// Opening real lines: the kernel's pseudo-terminals as a serial device
// (settings, the exclusive lock, restore on close, carrier), paths that are
// no serial line, and a TCP connection to a virtual modem.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "morvane/kit/serial_kit.h"
#include "morvane/kit/device_line.h"
#include "morvane/kit/serial_line.h"
#include "pc/clock.h"
#include "pc/signals.h"

namespace {

constexpr unsigned kCom1 = 0x3F8, kCom2 = 0x2F8;

// Reads what is available on fd within `ms` real milliseconds of quiet.
std::string read_some(int fd, int ms = 200) {
    std::string out;
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        ms = 50;
    }
    return out;
}

// A port block with its rings, closed at the end.
struct Port {
    std::vector<unsigned char> block = std::vector<unsigned char>(4096 + 1050);
    ASYNC a;
    Port() {
        a.RxSize = 4096;
        a.TxSize = 1050;
        a.RingSeg = block.data();
    }
    ~Port() { async_close(&a); }
};

// A pseudo-terminal whose slave stands in for COM1.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        int m = -1, s = -1;
        char name[128] = {};
        ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0);
        master_.reset(m);
        ::close(s);  // the program opens the slave by its path
        path_ = name;
        ::setenv("MORVANE_COM1", path_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("MORVANE_COM1"); }
    // The slave's settings as the master side sees them.
    termios slave_settings() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(master_.get(), &t), 0);
        return t;
    }
    morvane::UniqueFd master_;
    std::string path_;
};

struct ParamCase {
    const char* params;
    speed_t speed;
    tcflag_t size;
    bool parity, odd, two_stop;
};
const ParamCase kParamCases[] = {
    {"19200N81", B19200, CS8, false, false, false},
    {"19200E71", B19200, CS7, true, false, false},
    {"2400O72", B2400, CS7, true, true, true},
};

TEST(LineSettings, FrameFollowsTheParams) {
    for (const auto& c : kParamCases) {
        SCOPED_TRACE(c.params);
        morvane::LineParams p;
        ASSERT_TRUE(morvane::parse_line_params(c.params, &p));
        termios cooked{};
        cooked.c_cflag = CS8 | CREAD | HUPCL | CRTSCTS;
        cooked.c_lflag = ICANON | ECHO | ISIG;
        cooked.c_iflag = ICRNL | IXON;
        cooked.c_oflag = OPOST | ONLCR;
        const termios t = morvane::line_termios(cooked, p);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_TRUE(t.c_cflag & CLOCAL) << "open and reads never wait for carrier";
        EXPECT_FALSE(t.c_cflag & (CRTSCTS | HUPCL));
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_oflag & OPOST);
        EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// A pseudo-terminal keeps its own character frame (8 bits, no parity),
// so only the speed and raw mode are seen there.
TEST_F(PtyTest, OpensSlaveRawAtTheGivenSpeed) {
    for (const auto& c : kParamCases) {
        SCOPED_TRACE(c.params);
        Port port;
        ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, c.params), 0);
        termios t = slave_settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_oflag & OPOST);
        EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
        async_close(&port.a);
    }
}

TEST_F(PtyTest, BytesPassUnchangedBothWays) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    const std::string cmd = "ATZ\r\n\x03\x11\x13\xff";
    ASSERT_EQ(async_txblk(&port.a, cmd.data(), static_cast<int>(cmd.size())), static_cast<int>(cmd.size()));
    EXPECT_EQ(read_some(master_.get()), cmd) << "raw: no CR/LF mapping, no flow control";
    const std::string reply = "\r\nOK\r\n\x1a";
    ASSERT_EQ(::write(master_.get(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    pc::ManualClock clock;
    pc::set_clock(&clock);
    std::string got;
    // Polls until the reply is in, within a deadline a loaded machine meets.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < reply.size() && std::chrono::steady_clock::now() < deadline) {
        ::usleep(2000);
        while (RxCount(&port.a) > 0) got += static_cast<char>(async_rx(&port.a));
    }
    pc::set_clock(nullptr);
    EXPECT_EQ(got, reply);
}

TEST_F(PtyTest, ExclusiveLockRefusesASecondOpen) {
    Port first, second;
    ASSERT_EQ(async_open(&first.a, kCom1, 0, 0, "19200N81"), 0);
    EXPECT_EQ(async_open(&second.a, kCom1, 0, 0, "19200N81"), morvane::LineBusy);
    async_close(&first.a);
    EXPECT_EQ(async_open(&second.a, kCom1, 0, 0, "19200N81"), 0) << "free again after close";
}

TEST_F(PtyTest, SettingsAreRestoredAfterClose) {
    termios before = slave_settings();
    {
        Port port;
        ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200E71"), 0);
        termios during = slave_settings();
        EXPECT_NE(during.c_lflag, before.c_lflag);
    }
    termios after = slave_settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(PtyTest, EmergencyStepPutsTheSettingsBack) {
    termios before = slave_settings();
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    ASSERT_NE(slave_settings().c_lflag, before.c_lflag);
    pc::run_emergency_steps();  // what a fatal signal runs
    EXPECT_EQ(slave_settings().c_lflag, before.c_lflag);
    EXPECT_EQ(slave_settings().c_iflag, before.c_iflag);
}

TEST_F(PtyTest, CarrierIsLostWhenTheMasterCloses) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    EXPECT_EQ(LineCarrier(&port.a), 1);
    master_.reset();
    EXPECT_EQ(LineCarrier(&port.a), 0);
    ServiceLine(&port.a);
    EXPECT_FALSE(port.a.MSRVal & 0x80);
}

// The far end of a pseudo-terminal closes: the line has ended (end of
// file), which is the far end hanging up, not the line failing; a write
// that the kernel then refuses with EIO (as it does a pulled-out USB
// adapter's) fails the line, whether or not the end was read first.
TEST_F(PtyTest, AHangUpEndsTheLineAndAWriteRefusedWithEioFailsIt) {
    struct Case {
        const char* what;
        bool read_first, write;
        bool failed;
    } cases[] = {
        {"the end read", true, false, false},
        {"a write refused", false, true, true},
        {"the end read, then a write refused", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Port port;
        ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
        master_.reset();
        if (c.read_first) {
            EXPECT_EQ(RxCount(&port.a), 0u);
        }
        if (c.write) async_txblk(&port.a, "AT\r", 3);
        ServiceLine(&port.a);
        EXPECT_TRUE(port.a.line->hung_up());
        EXPECT_EQ(port.a.line->failed(), c.failed);
    }
}

// Waits up to five seconds for the line to have input for the port.
bool input_comes(ASYNC& a) {
    short ev = POLLIN;
    pollfd p{a.line->poll_fd(&ev), ev, 0};
    return ::poll(&p, 1, 5000) > 0;
}

// Takes every byte the ring holds or the line gives now.
std::string take_all(ASYNC& a) {
    std::string got;
    const unsigned char* data = nullptr;
    while (unsigned n = RxRun(&a, &data)) {
        got.append(reinterpret_cast<const char*>(data), n);
        RxSkip(&a, n);
    }
    return got;
}

// Takes bytes as they come until n have come (or none came for a while).
std::string take(ASYNC& a, std::size_t n) {
    std::string got;
    while (got.size() < n && input_comes(a)) got += take_all(a);
    return got;
}

// The host sends far more than the ring, the read-ahead and the kernel
// hold while the program is slow to read: every byte arrives, in order.
TEST_F(PtyTest, AStreamLargerThanEveryBufferArrivesWholeAndInOrder) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    std::string sent(256 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::thread host([this, &sent] {
        for (std::size_t done = 0; done < sent.size();) {
            const std::size_t n = std::min<std::size_t>(3000, sent.size() - done);
            const ssize_t w = ::write(master_.get(), sent.data() + done, n);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
    });
    std::string got;
    for (int round = 0; got.size() < sent.size(); ++round) {
        const unsigned char* data = nullptr;
        if (unsigned n = RxRun(&port.a, &data)) {
            got.append(reinterpret_cast<const char*>(data), n);
            RxSkip(&port.a, n);
            if (round % 16 == 0) ::usleep(1000);  // the read-ahead fills up meanwhile
        } else if (!input_comes(port.a)) {
            break;
        }
    }
    host.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes came out of order";
}

// Bytes read ahead before the host hangs up (which makes the kernel drop
// what it still holds) are delivered even once carrier is seen gone.
TEST_F(PtyTest, BytesReadAheadBeforeAHangUpAreStillDelivered) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    ASSERT_EQ(::write(master_.get(), "NO CARRIER\r\n", 12), 12);
    ASSERT_TRUE(input_comes(port.a));
    master_.reset();
    EXPECT_EQ(LineCarrier(&port.a), 0);
    EXPECT_EQ(take_all(port.a), "NO CARRIER\r\n");
    EXPECT_TRUE(port.a.line->hung_up());
}

// A flush takes away what was read ahead and what the device still holds
// behind it, all the host sent before it. The host sends until neither the
// read-ahead nor the kernel take more (how much the kernel holds varies: a
// blocking write of a fixed amount could wait for ever).
TEST_F(PtyTest, AFlushDiscardsBytesReadAheadAndThoseStillInTheDevice) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    const int fl = ::fcntl(master_.get(), F_GETFL);
    ASSERT_EQ(::fcntl(master_.get(), F_SETFL, fl | O_NONBLOCK), 0);
    const std::string noise(4096, 'n');
    std::size_t sent = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const ssize_t w = ::write(master_.get(), noise.data(), noise.size());
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
            continue;
        }
        ASSERT_TRUE(w < 0 && errno == EAGAIN) << "writing to the master failed";
        pollfd p{master_.get(), POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0) break;  // full, and it stays full
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the line never filled";
    }
    ASSERT_GT(sent, 64u * 1024) << "more than is read ahead";
    async_rxflush(&port.a);
    ASSERT_EQ(::fcntl(master_.get(), F_SETFL, fl), 0);
    ASSERT_EQ(::write(master_.get(), "next", 4), 4);
    const std::string got = take(port.a, 4);
    EXPECT_TRUE(got == "next") << "got " << got.size() << " bytes for the 4 sent after the flush";
}

// While the line is lent to a child, the child alone reads the device:
// bytes read ahead before the loan wait for the program, bytes sent during
// it go to the child, and reading goes on once the line is back.
TEST_F(PtyTest, ALentLineIsReadByTheChildAlone) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    ASSERT_EQ(::write(master_.get(), "before", 6), 6);
    ASSERT_TRUE(input_comes(port.a));
    const int lent = LendLine(&port.a);
    ASSERT_GE(lent, 0);
    ASSERT_EQ(::write(master_.get(), "during", 6), 6);
    EXPECT_EQ(read_some(lent, 2000), "during");
    TakeBackLine(&port.a);
    ReapplyLine(&port.a);
    ASSERT_EQ(::write(master_.get(), "after", 5), 5);
    EXPECT_EQ(take(port.a, 11), "beforeafter");
}

// A wait for input and room to send together wakes for input that comes
// while the line has no room, and not before.
TEST_F(PtyTest, AWaitForInputAndRoomWakesOnInput) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    // The host reads nothing: the line is filled until it stays full (the
    // kernel moves bytes on to the host's side for a moment after a write).
    const std::string fill(4096, 'x');
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool took = true; took; ::usleep(20000)) {
        took = false;
        while (port.a.line->write(fill.data(), fill.size()) > 0) took = true;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    }
    short ev = POLLIN | POLLOUT;
    pollfd p{port.a.line->poll_fd(&ev), ev, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "neither input nor room yet";
    ASSERT_EQ(::write(master_.get(), "in", 2), 2);
    ::usleep(50000);  // read ahead by now: the device itself shows nothing more
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(take(port.a, 2), "in");
}

TEST_F(PtyTest, DtrLowSetsSpeedZeroAndRaisingPutsItBack) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    async_dtr(&port.a, 0);
    termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B0));
    async_dtr(&port.a, 1);
    t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST_F(PtyTest, ReapplyPutsRawModeBackAfterAChildChangedIt) {
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom1, 0, 0, "19200N81"), 0);
    termios cooked = slave_settings();
    cooked.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(master_.get(), TCSANOW, &cooked), 0);
    const int fd = LineFd(&port.a);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ReapplyLine(&port.a);
    EXPECT_FALSE(slave_settings().c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
}

struct BadPath {
    const char* what;
    std::string path;
    int code;
};

TEST(LineOpen, PathsThatAreNoSerialLineFail) {
    char dir_template[] = "/tmp/kit-lineXXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string file = dir + "/plain";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const BadPath cases[] = {
        {"missing", dir + "/none", morvane::LineNotFound},
        {"regular file", file, morvane::LineNotSerial},
        {"directory", dir, morvane::LineNotSerial},
        {"fifo", fifo, morvane::LineNotSerial},
        {"/dev/null", "/dev/null", morvane::LineNotSerial},
        {"empty setting", "", morvane::LineNotFound},
        {"tcp without port", "tcp:localhost", morvane::LineConnectFailed},
        {"tcp bad port", "tcp:localhost:http", morvane::LineConnectFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("MORVANE_COM2", c.path.c_str(), 1);
        Port port;
        const int code = async_open(&port.a, kCom2, 0, 0, "19200N81");
        EXPECT_EQ(code, c.code);
        EXPECT_GT(code, 0);
        EXPECT_LT(code, 256) << "usable as an exit status";
    }
    ::unsetenv("MORVANE_COM2");
    ::unlink(file.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
}

// A loopback listener standing in for a virtual modem.
struct Listener {
    morvane::UniqueFd fd;
    int port = 0;
    Listener() {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd.get(), 1);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
};

TEST(LineOpen, TcpLineCarriesBytesAndLosesCarrierOnClose) {
    Listener modem;
    ASSERT_GT(modem.port, 0);
    const std::string setting = "tcp:127.0.0.1:" + std::to_string(modem.port);
    ::setenv("MORVANE_COM2", setting.c_str(), 1);
    Port port;
    ASSERT_EQ(async_open(&port.a, kCom2, 0, 0, "19200N81"), 0);
    ::unsetenv("MORVANE_COM2");
    morvane::UniqueFd peer(::accept(modem.fd.get(), nullptr, nullptr));
    ASSERT_TRUE(peer);
    EXPECT_EQ(LineCarrier(&port.a), 1);
    async_txblk(&port.a, "AT\r", 3);
    EXPECT_EQ(read_some(peer.get()), "AT\r");
    ASSERT_EQ(::write(peer.get(), "OK\r\n", 4), 4);
    pc::ManualClock clock;
    pc::set_clock(&clock);
    EXPECT_EQ(WaitLine(&port.a, 1000), static_cast<unsigned>(WakeLine));
    EXPECT_EQ(RxCount(&port.a), 4u);
    peer.reset();
    unsigned wake = WaitLine(&port.a, clock.now() + 1000);
    pc::set_clock(nullptr);
    EXPECT_EQ(wake, static_cast<unsigned>(WakeLine)) << "still 4 bytes waiting";
    EXPECT_EQ(LineCarrier(&port.a), 0);
    EXPECT_FALSE(port.a.line->failed()) << "the far end hung up; nothing failed";
}

TEST(LineOpen, TcpRefusedConnectionFails) {
    int unused_port;
    {
        Listener l;
        unused_port = l.port;
    }  // closed: nothing listens there now
    const std::string setting = "tcp:127.0.0.1:" + std::to_string(unused_port);
    ::setenv("MORVANE_COM2", setting.c_str(), 1);
    Port port;
    EXPECT_EQ(async_open(&port.a, kCom2, 0, 0, "19200N81"), morvane::LineConnectFailed);
    ::unsetenv("MORVANE_COM2");
}

}  // namespace
