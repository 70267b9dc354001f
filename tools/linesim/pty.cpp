/*
 * Opens pseudo-terminal pairs and swaps the symbolic link through which a program finds the slave.
 * Pty::open() must keep its order: the slave can be opened only after the master has been granted
 * and unlocked. point_link() is independent of the class and takes the slave's name as plain text.
 */
#include "tools/linesim/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace linesim {

std::optional<Pty> Pty::open(std::string& error) {
    Pty pty;
    pty.master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!pty.master_ || ::grantpt(pty.master()) != 0 || ::unlockpt(pty.master()) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    char name[128];
    if (::ptsname_r(pty.master(), name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    pty.slave_name_ = name;
    // O_NOCTTY keeps the slave from becoming the simulator's own controlling terminal.
    pty.slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave_) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    termios tio{};
    // Without raw mode the terminal layer would echo what the master writes back to it and
    // translate line ends.
    if (::tcgetattr(pty.slave(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B19200);
        ::tcsetattr(pty.slave(), TCSANOW, &tio);
    }
    return pty;
}

int Pty::unread_by_slave() const {
    // What was written to the master reaches the slave's input a moment
    // later, in the kernel's own time (later still on a loaded machine);
    // until then the count leaves it out. A poll of the slave moves it in.
    pollfd p{slave(), POLLIN, 0};
    ::poll(&p, 1, 0);
    int n = 0;
    // A failed query counts as nothing unread, so a caller waiting for zero goes on.
    if (::ioctl(slave(), FIONREAD, &n) != 0) return 0;
    return n;
}

void Pty::set_size(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master(), TIOCSWINSZ, &ws);
}

bool point_link(const std::string& link, const std::string& target, std::string& error) {
    // symlink() refuses an existing path, so the new link is made under a temporary name, after
    // removing any leftover, and renamed over the old one. A program opening the link finds either
    // the old target or the new, never a gap.
    std::string temp = link + ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        error = "cannot create " + link + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace linesim
