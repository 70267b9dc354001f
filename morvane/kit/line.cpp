// What every line shares: the descriptor owner, the line parameters, the
// host and port of a socket line, and the results of non-blocking reads
// and writes.
#include "morvane/kit/line.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace morvane {

// Closes the held descriptor and takes a new one.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// A line's result of a non-blocking read: the bytes read, 0 to try again,
// or -1 (and `state` set) once the far end is gone (EOF) or the read
// failed (EIO, a reset).
ssize_t read_result(ssize_t r, LineState& state) {
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    state.hung = true;
    if (r < 0) state.failed = true;
    return -1;
}

// A line's result of a non-blocking write, on the same terms.
ssize_t write_result(ssize_t r, LineState& state) {
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EINTR) return 0;
    state.hung = state.failed = true;
    return -1;
}

// ---- line parameters ------------------------------------------------------

namespace {

struct SpeedEntry {
    long speed;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

}  // namespace

// The termios code of a speed, or B0 when it is not a standard one.
speed_t speed_code(long speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.code;
    return B0;
}

// Puts O_NONBLOCK on a descriptor.
bool set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// True when poll reports that the far end of fd has gone.
bool far_end_gone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Parses "<speed><parity><data bits><stop bits>", e.g. "19200N81".
bool parse_line_params(const char* text, LineParams* out) {
    if (!text || !out) return false;
    const char* s = text;
    long speed = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && digits < 7) {
        speed = speed * 10 + (*s++ - '0');
        ++digits;
    }
    if (digits == 0 || speed_code(speed) == B0) return false;
    char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    if (!parity || !std::strchr("NEOMS", parity)) return false;
    ++s;
    if (*s < '5' || *s > '8') return false;
    int data = *s++ - '0';
    if (*s != '1' && *s != '2') return false;
    int stop = *s++ - '0';
    if (*s != '\0') return false;
    *out = LineParams{speed, parity, data, stop};
    return true;
}

// HOST:PORT, with a v6 address in brackets.
bool split_host_port(const std::string& hp, std::string* host, std::string* port) {
    auto colon = hp.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= hp.size()) return false;
    *host = hp.substr(0, colon);
    *port = hp.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    for (char c : *port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !host->empty();
}

}  // namespace morvane
