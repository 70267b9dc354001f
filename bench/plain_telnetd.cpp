// plain_telnetd: a telnet server with no pseudo-terminal, for the telnet
// benchmark. Run as inetd runs a server (the connection on standard
// input and output), it offers BINARY and SUPPRESS-GO-AHEAD, starts
// PROGRAM on a socket pair and carries the bytes between the two with
// telnet's encoding, so a telnet: line can be timed against a far end
// that costs little more than sz on the socket itself.
//
//   plain_telnetd PROGRAM [ARG...]
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "morvane/kit/telnet_codec.h"

namespace {

bool write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t r = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: plain_telnetd PROGRAM [ARG...]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    ::close(pair[1]);
    const int net = 0, child = pair[0];
    morvane::TelnetCodec codec;
    if (!write_all(net, codec.opening_offers())) return 1;
    std::string buf(64 * 1024, '\0'), data, replies;
    bool net_open = true;
    for (;;) {
        // A closed connection is left out: it would report its hang-up at once, every time.
        pollfd p[2] = {{net_open ? net : -1, POLLIN, 0}, {child, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) {
            ssize_t r = ::recv(net, buf.data(), buf.size(), 0);
            if (r <= 0) {
                net_open = false;
                ::shutdown(child, SHUT_WR);
            } else {
                data.clear();
                replies.clear();
                codec.decode(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(r), &data,
                             &replies);
                if (!write_all(net, replies)) net_open = false;
                if (!write_all(child, data)) break;
            }
        }
        if (p[1].revents) {
            ssize_t r = ::recv(child, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            data.clear();
            codec.encode(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(r), &data);
            if (net_open && !write_all(net, data)) net_open = false;
        }
    }
    ::shutdown(net, SHUT_RDWR);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return 0;
}
