// The serial port of a swept run and its relay: see line_relay.h.
#include "line_relay.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace faults {

namespace {

constexpr std::size_t kHold = 64 * 1024;  // bytes held for a side that does not take them yet
constexpr std::size_t kSentKept = 32;     // bytes of the program's own kept to see "logout"

// The settings a port has as the program finds it: a terminal's defaults
// at 9600 bit/s with hang-up on close, nothing like the raw 19200 the
// program sets.
bool set_found(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfsetspeed(&t, B9600);
    t.c_cflag |= HUPCL;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// The settings of fd, as bytes to compare.
std::string settings_of(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return {};
    std::string s;
    auto add = [&s](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
    add(&t.c_iflag, sizeof t.c_iflag);
    add(&t.c_oflag, sizeof t.c_oflag);
    add(&t.c_cflag, sizeof t.c_cflag);
    add(&t.c_lflag, sizeof t.c_lflag);
    add(t.c_cc, sizeof t.c_cc);
    speed_t in = ::cfgetispeed(&t), out = ::cfgetospeed(&t);
    add(&in, sizeof in);
    add(&out, sizeof out);
    return s;
}

// Writes what fd takes now from the front of `queue`; false once fd failed.
bool flush(int fd, std::string& queue) {
    while (!queue.empty()) {
        ssize_t n = ::write(fd, queue.data(), queue.size());
        if (n > 0) {
            queue.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
    return true;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The target a symbolic link names now ("" when none).
std::string target_of(const std::string& link) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

LineRelay::~LineRelay() {
    stop();
    close_fd(master_);
    close_fd(slave_);
    close_fd(far_);
    close_fd(stop_fd_);
}

bool LineRelay::open(std::string* why) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        *why = std::string("no pseudo-terminal for the port: ") + std::strerror(errno);
        return false;
    }
    port_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (slave_ < 0 || stop_fd_ < 0 || !set_found(slave_)) {
        *why = std::string("the port cannot be set up: ") + std::strerror(errno);
        return false;
    }
    found_ = settings_of(slave_);
    return true;
}

void LineRelay::start(const std::string& link, long cut_at) {
    link_ = link;
    cut_at_ = cut_at;
    open_far_end();
    thread_ = std::thread([this] { run(); });
}

void LineRelay::stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) std::perror("relay stop");
    thread_.join();
}

// Opens the far end's line as a serial program does, once the link names
// a line other than the one that ended.
bool LineRelay::open_far_end() {
    close_fd(far_);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string target = target_of(link_);
    while ((target.empty() || target == far_target_) && std::chrono::steady_clock::now() < end) {
        pollfd p{stop_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) return false;
        target = target_of(link_);
    }
    far_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (far_ < 0) return false;
    far_target_ = target;
    termios t{};
    if (::tcgetattr(far_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(far_, TCSANOW, &t);
    }
    return true;
}

void LineRelay::cut_line(bool by_fault) {
    close_fd(master_);
    close_fd(slave_);
    close_fd(far_);
    cut_by_fault_ = by_fault;
    cut_ = true;
}

void LineRelay::run() {
    std::string to_far, to_port;
    char buf[4096];
    // Takes n bytes read from one side: all of them, or those up to the
    // cut; true when the line is cut with them.
    auto take = [&](std::string& queue, std::size_t n) {
        long before = bytes_.load();
        if (cut_at_ > 0 && before + static_cast<long>(n) >= cut_at_) n = static_cast<std::size_t>(cut_at_ - before);
        queue.append(buf, n);
        bytes_ = before + static_cast<long>(n);
        return cut_at_ > 0 && bytes_.load() >= cut_at_;
    };
    while (!cut_) {
        pollfd p[3] = {{stop_fd_, POLLIN, 0}, {master_, 0, 0}, {far_, 0, 0}};
        p[1].events = static_cast<short>((to_far.size() < kHold ? POLLIN : 0) | (to_port.empty() ? 0 : POLLOUT));
        p[2].events = static_cast<short>((to_port.size() < kHold ? POLLIN : 0) | (to_far.empty() ? 0 : POLLOUT));
        if (::poll(p, far_ >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        if (p[1].revents & POLLIN) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                sent_.append(buf, static_cast<std::size_t>(n));
                if (sent_.find("logout") != std::string::npos) logged_out_ = true;
                if (sent_.size() > kSentKept) sent_.erase(0, sent_.size() - kSentKept);
                bool cut_now = take(to_far, static_cast<std::size_t>(n));
                if (far_ >= 0) flush(far_, to_far);
                if (cut_now) cut_line(true);
            }
        }
        if (cut_) break;
        if (far_ >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(far_, buf, sizeof buf);
            if (n > 0) {
                bool cut_now = take(to_port, static_cast<std::size_t>(n));
                flush(master_, to_port);
                if (cut_now) cut_line(true);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The far end hung up: after the program's log-out the
                // modem is back in command state on a fresh line; before
                // it, the carrier is gone and so is the port.
                flush(master_, to_port);
                if (!logged_out_) cut_line(false);
                else if (!open_far_end()) break;
                to_far.clear();
            }
        }
        if (cut_) break;
        if (!to_port.empty()) flush(master_, to_port);
        if (far_ >= 0 && !to_far.empty()) flush(far_, to_far);
    }
}

std::string LineRelay::given_back() const {
    if (cut_) return "the line was cut";
    std::string now = settings_of(slave_);
    std::string why;
    if (now != found_) why = "the port's settings are not as they were found";
    int exclusive = 0;
    if (::ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        if (!why.empty()) why += "; ";
        why += "the port is left for exclusive use";
    }
    return why;
}

}  // namespace faults
