// The modem built into a telnet line, against a loopback server of the
// test's own: command state, dialling as a connection (CONNECT, BUSY),
// 8-bit data through telnet's encoding, the "+++" escape with its guard,
// the far end closing, and the loan of the line to a child program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "morvane/kit/serial_line.h"
#include "morvane/kit/telnet_line.h"
#include "pc/clock.h"

namespace {

using morvane::Line;
using morvane::UniqueFd;

const std::string IAC = "\xff", WILL = "\xfb", DO = "\xfd";
const std::string BINARY(1, '\0'), SGA = "\x03";

// A loopback listener on a port the system picks.
struct Server {
    UniqueFd fd;
    int port = 0;
    Server() {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd.get(), 4);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    std::string where() const { return "127.0.0.1:" + std::to_string(port); }
};

// Reads from fd for up to `ms` real milliseconds, until `want` bytes came.
std::string Take(int fd, std::size_t want, int ms = 2000) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void Put(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// Waits as the kit does (on the line's own poll descriptor) and reads
// until `want` bytes came from the line.
std::string FromLine(Line& line, std::size_t want, int ms = 2000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        short ev = POLLIN;
        int fd = line.poll_fd(&ev);
        pollfd p{fd, ev, 0};
        ::poll(&p, 1, 10);
        char buf[65536];
        ssize_t n = line.read(buf, sizeof buf);
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void ToLine(Line& line, const std::string& s) {
    std::size_t done = 0;
    for (int rounds = 0; done < s.size() && rounds < 10000; ++rounds) {
        ssize_t n = line.write(s.data() + done, s.size() - done);
        ASSERT_GE(n, 0);
        done += static_cast<std::size_t>(n);
        if (n == 0) {
            short ev = POLLOUT;
            int fd = line.poll_fd(&ev);
            pollfd p{fd, ev, 0};
            ::poll(&p, 1, 100);
            char sink[1];
            line.read(sink, 0);
        }
    }
    ASSERT_EQ(done, s.size());
}

class TelnetLine : public ::testing::Test {
protected:
    void SetUp() override {
        pc::set_clock(&clock_);
        int err = -1;
        line_ = morvane::open_telnet_line(server_.where(), &err);
        ASSERT_TRUE(line_);
        ASSERT_EQ(err, morvane::LineOk);
    }
    void TearDown() override {
        line_.reset();
        pc::set_clock(nullptr);
    }
    // Dials and accepts the call; the server's end, with the offers read
    // and BINARY agreed both ways.
    UniqueFd Connect() {
        ToLine(*line_, "ATE0\r");
        EXPECT_EQ(FromLine(*line_, 11), "ATE0\r\r\nOK\r\n");
        ToLine(*line_, "ATDT5551212\r");
        UniqueFd peer(::accept(server_.fd.get(), nullptr, nullptr));
        EXPECT_EQ(FromLine(*line_, 17), "\r\nCONNECT 19200\r\n");
        EXPECT_TRUE(line_->carrier());
        const std::string offers = IAC + WILL + BINARY + IAC + DO + BINARY + IAC + WILL + SGA + IAC + DO + SGA;
        EXPECT_EQ(Take(peer.get(), offers.size()), offers);
        Put(peer.get(), IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA + IAC + WILL + SGA);
        EXPECT_EQ(FromLine(*line_, 1, 200), "") << "negotiation carries no data";
        return peer;
    }
    Server server_;
    pc::ManualClock clock_;
    std::unique_ptr<Line> line_;
};

TEST_F(TelnetLine, CommandStateEchoesAndAnswers) {
    ToLine(*line_, "AT\r");
    EXPECT_EQ(FromLine(*line_, 9), "AT\r\r\nOK\r\n");
    ToLine(*line_, "ATE0 S0=1\r");
    EXPECT_EQ(FromLine(*line_, 16), "ATE0 S0=1\r\r\nOK\r\n") << "echo stops after this line";
    ToLine(*line_, "AT!\r");
    EXPECT_EQ(FromLine(*line_, 9), "\r\nERROR\r\n");
    ToLine(*line_, "hello\r");
    EXPECT_EQ(FromLine(*line_, 1, 200), "") << "text without AT is ignored";
    ToLine(*line_, "ATO\r");
    EXPECT_EQ(FromLine(*line_, 14), "\r\nNO CARRIER\r\n") << "no call to return to";
    EXPECT_FALSE(line_->carrier());
}

TEST_F(TelnetLine, EightBitDataPassesBothWaysThroughTheEncoding) {
    UniqueFd peer = Connect();
    EXPECT_TRUE(line_->eight_bit_clean()) << "BINARY is agreed both ways";
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    all += std::string(64, '\xff');
    ToLine(*line_, all);
    std::string wire;
    for (char c : all) {
        wire.push_back(c);
        if (c == '\xff') wire.push_back(c);
    }
    EXPECT_EQ(Take(peer.get(), wire.size()), wire);
    Put(peer.get(), wire);
    EXPECT_EQ(FromLine(*line_, all.size()), all);
}

// telnetd sends IAC DM in urgent mode after the host's terminal flushed
// its output (as it does when a program ends, or at Ctrl-Z), its IAC the
// urgent byte. The data mark is taken as the command it is, not shown,
// and the bytes around it arrive whole: a ZMODEM sender's "OO" among them.
TEST_F(TelnetLine, UrgentDataMarksAreConsumedAndTheDataAroundThemKept) {
    UniqueFd peer = Connect();
    Put(peer.get(), "before");
    ASSERT_EQ(::send(peer.get(), IAC.data(), 1, MSG_OOB), 1);
    Put(peer.get(), "\xf2OO after");
    EXPECT_EQ(FromLine(*line_, 15, 500), "beforeOO after");
}

// A server that never agrees to BINARY (busybox telnetd) passes its
// terminal's bytes raw: the line says it cannot carry every byte. One
// that agreed once turns it off and on with its terminal's mode.
TEST_F(TelnetLine, ALineIsEightBitCleanOnceTheServerHasAgreedToBinary) {
    ToLine(*line_, "ATE0\r");
    FromLine(*line_, 11);
    ToLine(*line_, "ATDT5551212\r");
    UniqueFd peer(::accept(server_.fd.get(), nullptr, nullptr));
    EXPECT_EQ(FromLine(*line_, 17), "\r\nCONNECT 19200\r\n");
    Take(peer.get(), 12);
    Put(peer.get(), IAC + WILL + SGA + IAC + "\xfd\x01");  // busybox: WILL SGA, DO ECHO; nothing of BINARY
    FromLine(*line_, 1, 200);
    EXPECT_FALSE(line_->eight_bit_clean());
    Put(peer.get(), IAC + WILL + BINARY + IAC + "\xfc" + BINARY);  // WILL BINARY, then WONT BINARY
    FromLine(*line_, 1, 200);
    EXPECT_TRUE(line_->eight_bit_clean());
}

TEST_F(TelnetLine, TheFarEndClosingIsNoCarrier) {
    UniqueFd peer = Connect();
    peer.reset();
    EXPECT_EQ(FromLine(*line_, 14), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line_->carrier());
    EXPECT_FALSE(line_->hung_up()) << "the modem stays; only the call ended";
}

TEST_F(TelnetLine, ARefusedConnectionIsBusy) {
    int closed_port;
    {
        Server gone;
        closed_port = gone.port;
    }
    ToLine(*line_, "ATE0\r");
    EXPECT_EQ(FromLine(*line_, 11), "ATE0\r\r\nOK\r\n");
    ToLine(*line_, "ATDT127.0.0.1:" + std::to_string(closed_port) + "\r");
    EXPECT_EQ(FromLine(*line_, 8), "\r\nBUSY\r\n") << "a number of the form host:port is dialled as it is";
}

TEST_F(TelnetLine, EscapeNeedsTheGuardOnBothSidesThenHangsUp) {
    UniqueFd peer = Connect();
    // Pluses inside the data flow, and pluses without the silence after
    // them, are data.
    ToLine(*line_, "a+++b");
    clock_.advance(1500);
    ToLine(*line_, "+++");
    clock_.advance(300);
    ToLine(*line_, "c");
    EXPECT_EQ(Take(peer.get(), 9), "a+++b+++c");
    // The escape: a second of silence, "+++", a second of silence.
    clock_.advance(1500);
    ToLine(*line_, "+++");
    clock_.advance(1100);
    EXPECT_EQ(FromLine(*line_, 6), "\r\nOK\r\n");
    EXPECT_TRUE(line_->carrier()) << "the call stays up in command state";
    ToLine(*line_, "ATH0\r");
    EXPECT_EQ(FromLine(*line_, 6), "\r\nOK\r\n");
    EXPECT_FALSE(line_->carrier());
    EXPECT_EQ(Take(peer.get(), 1, 1000), "") << "the server sees the connection closed";
}

TEST_F(TelnetLine, DroppingDtrHangsUp) {
    UniqueFd peer = Connect();
    line_->set_dtr(false);
    EXPECT_EQ(FromLine(*line_, 14), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line_->carrier());
}

TEST_F(TelnetLine, ALoanGivesTheChildTheDataWithoutTheEncoding) {
    UniqueFd peer = Connect();
    int lent = line_->lend();
    ASSERT_GE(lent, 0);
    // Host to child: doubled IACs arrive single, negotiation is answered
    // by the relay and never reaches the child.
    Put(peer.get(), "B00" + IAC + IAC + IAC + WILL + "\x01" + "z");
    EXPECT_EQ(Take(lent, 5), "B00\xffz");
    EXPECT_EQ(Take(peer.get(), 3), IAC + DO + "\x01");
    // Child to host: encoded.
    Put(lent, "r\xff");
    EXPECT_EQ(Take(peer.get(), 3), "r\xff\xff");
    // What the child left unread goes back to the program.
    Put(peer.get(), "$ ");
    ::usleep(100000);
    line_->take_back();
    EXPECT_EQ(FromLine(*line_, 2), "$ ");
    EXPECT_TRUE(line_->carrier());
    ToLine(*line_, "ok");
    EXPECT_EQ(Take(peer.get(), 2), "ok");
}

TEST_F(TelnetLine, ACallEndedDuringALoanIsNoCarrierAfterIt) {
    UniqueFd peer = Connect();
    int lent = line_->lend();
    ASSERT_GE(lent, 0);
    peer.reset();
    EXPECT_EQ(Take(lent, 1, 2000), "") << "the child sees the line end";
    line_->take_back();
    EXPECT_EQ(FromLine(*line_, 14), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line_->carrier());
}

TEST(TelnetLineOpen, MalformedTargetsAreRefused) {
    for (const char* bad : {"localhost", "host:http", ":23"}) {
        int err = 0;
        EXPECT_FALSE(morvane::open_telnet_line(bad, &err)) << bad;
        EXPECT_EQ(err, morvane::LineConnectFailed) << bad;
    }
    int err = -1;
    EXPECT_TRUE(morvane::open_line("telnet:", "19200N81", &err)) << "no target: numbers name host:port";
    EXPECT_EQ(err, morvane::LineOk);
}

}  // namespace
