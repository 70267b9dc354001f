// The ip232 line against a scripted tcpser on loopback: DTR raised at open
// and as the port sets it, 0xFF doubled both ways, and the carrier the
// modem's DCD messages report, none of which reach the data.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "morvane/kit/ip232_line.h"

namespace {

using morvane::Line;
using morvane::UniqueFd;

// A loopback listener on a port the system picks.
struct Listener {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
    Listener() {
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

// Reads from fd until `want` bytes came or a quiet half second.
std::string Take(int fd, std::size_t want) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads from the line until `want` bytes came or a quiet half second.
std::string FromLine(Line& line, std::size_t want) {
    std::string got;
    for (int rounds = 0; got.size() < want && rounds < 50; ++rounds) {
        pollfd p{line.fd(), POLLIN, 0};
        ::poll(&p, 1, 10);
        char buf[4096];
        ssize_t n = line.read(buf, sizeof buf);
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void Put(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

TEST(Ip232Line, FramesDataDtrAndCarrierAsTcpserDoes) {
    Listener tcpser;
    int err = -1;
    auto line = morvane::open_ip232_line("127.0.0.1:" + std::to_string(tcpser.port), &err);
    ASSERT_TRUE(line);
    ASSERT_EQ(err, morvane::LineOk);
    UniqueFd peer(::accept(tcpser.fd.get(), nullptr, nullptr));
    EXPECT_EQ(Take(peer.get(), 2), std::string("\xff\x01", 2)) << "DTR raised at open";
    EXPECT_FALSE(line->carrier()) << "no call yet";

    // The port's bytes, 0xFF doubled; DTR lowered and raised.
    const std::string data("AT\xff\x00\xff\r", 6);
    ASSERT_EQ(line->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(Take(peer.get(), 8), std::string("AT\xff\xff\x00\xff\xff\r", 8));
    line->set_dtr(false);
    line->set_dtr(true);
    EXPECT_EQ(Take(peer.get(), 4), std::string("\xff\x00\xff\x01", 4));

    // The modem's bytes: DCD up, data with a doubled 0xFF, a ring among
    // them, DCD down; only the data reaches the port.
    Put(peer.get(), std::string("\xff\x01"
                                "CONNECT\xff\xff\x01",
                                12));
    EXPECT_EQ(FromLine(*line, 9), std::string("CONNECT\xff\x01", 9));
    EXPECT_TRUE(line->carrier());
    Put(peer.get(), std::string("x\xff\x03y\xff", 5));
    EXPECT_EQ(FromLine(*line, 2), "xy");
    EXPECT_TRUE(line->carrier()) << "DCD and RI";
    Put(peer.get(), std::string("\x00", 1));  // the rest of the cut message: DCD down
    EXPECT_EQ(FromLine(*line, 1), "");
    EXPECT_FALSE(line->carrier());
    // tcpser gone: the line is hung up.
    peer.reset();
    EXPECT_EQ(FromLine(*line, 1), "");
    EXPECT_TRUE(line->hung_up());
}

}  // namespace
