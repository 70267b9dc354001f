// The relay of a line's loan to a child program: see relay_loan.h.
#include "morvane/kit/relay_loan.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace morvane {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The relay's exit statuses.
constexpr int kExitStopped = 0, kExitConnectionEnded = 1, kExitCarrierLost = 2;

// Waits for `stop` to become readable (closed), then leaves with `status`.
[[noreturn]] void await_stop(int stop, int status) {
    // Nothing is written to the pipe: closing its last write end makes poll report POLLHUP, which
    // ends the wait.
    pollfd s{stop, POLLIN, 0};
    while (::poll(&s, 1, -1) < 0 && errno == EINTR) {}
    ::_exit(status);
}

// Moves bytes between the connection and the child's socket, decoding and
// encoding on the way, until `stop` is closed.
[[noreturn]] void run_relay(int sock, int child, int stop, RelayCodec& codec) {
    // The fork inherited the program's handlers; with the defaults back, these signals simply end
    // the relay.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    std::string buf(kReadChunk, '\0'), data, replies;
    int ended = kExitStopped;  // why the connection is no more, once it is not
    for (;;) {
        pollfd p[3] = {{stop, POLLIN, 0}, {child, POLLIN, 0}, {sock, static_cast<short>(ended ? 0 : POLLIN), 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            ::_exit(kExitConnectionEnded);
        }
        // Checked before any transfer, so once a stop is seen no more bytes are taken from the
        // connection.
        if (p[0].revents) ::_exit(ended);
        if (p[2].revents) {
            ssize_t r = ::recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                ended = kExitConnectionEnded;
                ::shutdown(child, SHUT_RDWR);
            } else if (r > 0) {
                // Both strings are reused from pass to pass, and decode may leave either empty, as
                // when a chunk holds framing only.
                data.clear();
                replies.clear();
                codec.decode(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(r), &data,
                             &replies);
                if (!replies.empty() && !send_all(sock, replies, stop)) ended = kExitConnectionEnded;
                if (!data.empty() && !send_all(child, data, stop)) ::_exit(ended);
                // Tested after the send above, so data decoded along with the carrier drop still
                // reaches the child before its socket is shut down.
                if (codec.carrier_lost() && !ended) {
                    ended = kExitCarrierLost;
                    ::shutdown(child, SHUT_RDWR);
                }
            }
        }
        if (p[1].revents) {
            ssize_t r = ::recv(child, buf.data(), buf.size(), MSG_DONTWAIT);
            // Once `ended` is set, bytes from the child are read and dropped, until recv returns 0
            // and the relay settles into waiting.
            if (r > 0 && !ended) {
                data.clear();
                codec.encode(reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(r), &data);
                if (!send_all(sock, data, stop)) ended = kExitConnectionEnded;
            } else if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                await_stop(stop, ended);  // the child closed its end
            }
        }
    }
}

}  // namespace

// True does not mean all was sent: what the socket would not take stays at the front of *out for
// the next call.
bool send_some(int fd, std::string* out) {
    while (!out->empty()) {
        ssize_t r = ::send(fd, out->data(), out->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            out->erase(0, static_cast<std::size_t>(r));
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;
    }
    return true;
}

// With 100000 bytes of which the first send takes 65536, `done` is 65536 and the next send offers
// the other 34464. `stop` is looked at only when a send takes nothing.
bool send_all(int fd, const std::string& data, int stop) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
        if (p[1].revents) return false;
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
}

// Returns in the parent only; the forked relay leaves through _exit. It decodes with its own copy
// of `codec`, so the caller's object does not change during the loan, and the exit status alone
// tells how it ended.
int RelayLoan::lend(int sock, const std::string& early, RelayCodec& codec) {
    // A loan still running ends here, and its unread bytes are discarded.
    take_back(nullptr);
    int pair[2], stop[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    // From here the owners close all four descriptors on any return, except those moved into the
    // members.
    UniqueFd mine(pair[0]), theirs(pair[1]), stop_r(stop[0]), stop_w(stop[1]);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        theirs.reset();
        // While the relay held a write end itself, the parent's close would never show on stop_r.
        stop_w.reset();
        if (!early.empty()) send_all(mine.get(), early, stop_r.get());
        // Bytes already sent stay readable after the shutdown, so the child gets `early` and then
        // end of file.
        if (sock < 0) {
            ::shutdown(mine.get(), SHUT_RDWR);
            await_stop(stop_r.get(), kExitConnectionEnded);
        }
        run_relay(sock, mine.get(), stop_r.get(), codec);
    }
    relay_ = pid;
    relay_stop_ = std::move(stop_w);
    lent_ = std::move(theirs);
    int flags = ::fcntl(lent_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(lent_.get(), F_SETFL, flags & ~O_NONBLOCK);
    return lent_.get();
}

RelayEnd RelayLoan::take_back(std::string* in) {
    if (relay_ < 0) return RelayEnd::Stopped;
    // Must come before waitpid, which would otherwise wait for a relay that is still waiting for
    // this close.
    relay_stop_.reset();
    int status = 0;
    while (::waitpid(relay_, &status, 0) < 0 && errno == EINTR) {}
    relay_ = -1;
    // Data the relay passed on that the child never read is the program's.
    char buf[kReadChunk];
    // The relay has exited, so everything it passed on is already in the socket buffer and a
    // non-blocking read finds it all.
    for (;;) {
        ssize_t r = ::recv(lent_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (r <= 0) break;
        if (in) in->append(buf, static_cast<std::size_t>(r));
    }
    lent_.reset();
    // A relay killed by a signal has no exit status and counts as a connection that ended.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kExitConnectionEnded;
    return code == kExitCarrierLost       ? RelayEnd::CarrierLost
           : code == kExitConnectionEnded ? RelayEnd::ConnectionEnded
                                          : RelayEnd::Stopped;
}

}  // namespace morvane
