// Socket lines: TCP connections to a virtual modem and in-memory pairs.
#include "morvane/kit/socket_line.h"

#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace morvane {

namespace {

// A byte stream socket (TCP connection or in-memory pair): carrier while
// the far end is open. DTR has no wire here; it is only recorded.
class SocketLine final : public Line {
public:
    SocketLine(UniqueFd fd, std::shared_ptr<MemoryLineControl> control)
        : fd_(std::move(fd)), control_(std::move(control)) {
        if (control_) control_->dtr = true;
    }
    ssize_t read(void* buf, std::size_t n) override {
        if (state_.hung) return -1;
        return read_result(::recv(fd_.get(), buf, n, 0), state_);
    }
    // A write still goes to a socket whose far end hung up: the kernel
    // refuses it (EPIPE), and the line has then failed.
    ssize_t write(const void* buf, std::size_t n) override {
        if (state_.failed) return -1;
        return write_result(::send(fd_.get(), buf, n, MSG_NOSIGNAL), state_);
    }
    int fd() const override { return fd_.get(); }
    bool hung_up() const override { return state_.hung; }
    bool failed() const override { return state_.failed; }
    bool carrier() override {
        if (!state_.hung && far_end_gone(fd_.get())) state_.hung = true;
        return !state_.hung && (!control_ || control_->carrier);
    }
    void set_dtr(bool on) override {
        if (!control_) return;
        if (control_->dtr != on) ++control_->dtr_changes;
        control_->dtr = on;
    }
    void reapply() override { set_nonblocking(fd_.get()); }

private:
    UniqueFd fd_;
    std::shared_ptr<MemoryLineControl> control_;
    LineState state_;
};

// Connects one address with a bounded wait; the socket or an empty one.
UniqueFd connect_bounded(const addrinfo* ai, int timeout_ms) {
    UniqueFd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!s) return s;
    if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return UniqueFd();
        pollfd p{s.get(), POLLOUT, 0};
        int n;
        do n = ::poll(&p, 1, timeout_ms);
        while (n < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        if (n <= 0 || ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return UniqueFd();
    }
    int one = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

UniqueFd connect_tcp(const std::string& host_port, int* error) {
    std::string host, port;
    *error = LineConnectFailed;
    if (!split_host_port(host_port, &host, &port)) return UniqueFd();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return UniqueFd();
    UniqueFd s;
    for (addrinfo* ai = list; ai && !s; ai = ai->ai_next) s = connect_bounded(ai, 10000);
    ::freeaddrinfo(list);
    if (s) *error = LineOk;
    return s;
}

// Connects to a virtual modem over TCP.
std::unique_ptr<Line> open_tcp_line(const std::string& host_port, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    UniqueFd s = connect_tcp(host_port, error);
    if (!s) return nullptr;
    return std::make_unique<SocketLine>(std::move(s), nullptr);
}

// A connected socket pair: the program's line and the test's far end.
MemoryLine make_memory_line() {
    int sv[2] = {-1, -1};
    MemoryLine m;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return m;
    UniqueFd ours(sv[0]);
    m.far_end.reset(sv[1]);
    set_nonblocking(ours.get());
    m.control = std::make_shared<MemoryLineControl>();
    m.line = std::make_unique<SocketLine>(std::move(ours), m.control);
    return m;
}

}  // namespace morvane
