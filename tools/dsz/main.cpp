// dsz: receives ZMODEM transfers for MORVANE. The line is standard input
// and output; the files go into the download directory, where lrzsz's rz
// runs restricted: no path may lead out of the directory, no file or
// subdirectory is made with a leading dot or a path, and an existing file
// is never replaced (the newcomer gets a new name).
//
// rz runs on a pseudo-terminal of its own and dsz carries the bytes
// between it and the line, so that the end of a session can be seen (see
// session_watch.h). The line's settings and flags are put back as found.
// Exits with rz's status (128 + the signal if one ended it); 2 when the
// arguments or the directory are wrong. When rz fails, the sender is told
// to stop, so it does not go on offering the transfer to a line nobody
// reads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dsz/dsz_args.h"
#include "tools/dsz/session_watch.h"

namespace {

constexpr std::size_t kQueueLimit = 64 * 1024;

// The ZMODEM abort sequence: eight CAN, then as many backspaces to wipe
// them from a terminal.
constexpr std::string_view kAbort = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";

// Milliseconds of a monotonic clock.
std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The line (descriptors 0 and 1) in raw, non-blocking mode for as long as
// this lives; its settings and flags are put back after.
class LineMode {
public:
    LineMode() {
        in_flags_ = ::fcntl(STDIN_FILENO, F_GETFL);
        out_flags_ = ::fcntl(STDOUT_FILENO, F_GETFL);
        is_tty_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (is_tty_) {
            termios raw = saved_;
            ::cfmakeraw(&raw);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
        if (in_flags_ >= 0) ::fcntl(STDIN_FILENO, F_SETFL, in_flags_ | O_NONBLOCK);
        if (out_flags_ >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, out_flags_ | O_NONBLOCK);
    }
    LineMode(const LineMode&) = delete;
    LineMode& operator=(const LineMode&) = delete;
    ~LineMode() {
        if (in_flags_ >= 0) ::fcntl(STDIN_FILENO, F_SETFL, in_flags_);
        if (out_flags_ >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, out_flags_);
        if (is_tty_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

private:
    termios saved_{};
    bool is_tty_ = false;
    int in_flags_ = -1;
    int out_flags_ = -1;
};

// Writes as much of `queue` to `fd` as it takes now.
void flush_some(int fd, std::string& queue) {
    while (!queue.empty()) {
        ssize_t n = ::write(fd, queue.data(), queue.size());
        if (n > 0) {
            queue.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) queue.clear();  // the reader is gone
            return;
        }
    }
}

// Writes all of `queue` to `fd`, waiting at most `timeout_ms` for room.
void flush_all(int fd, std::string& queue, int timeout_ms) {
    std::int64_t give_up = now_ms() + timeout_ms;
    while (!queue.empty()) {
        flush_some(fd, queue);
        int left = static_cast<int>(give_up - now_ms());
        if (queue.empty() || left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
}

// Opens a pseudo-terminal pair in raw mode; the master non-blocking.
bool open_pty(int& master, int& slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) return false;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    return true;
}

// Starts rz with `slave` as its standard input and output. Keyboard
// signals are left to rz, as system() does; `old_int`/`old_quit` are the
// actions to put back.
pid_t start_rz(int slave, const struct sigaction& old_int, const struct sigaction& old_quit) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    char* rz_args[] = {const_cast<char*>("rz"), const_cast<char*>("-R"), const_cast<char*>("-E"), nullptr};
    ::execvp("rz", rz_args);
    std::fprintf(stderr, "dsz: cannot run rz (apt-get install lrzsz): %s\n", std::strerror(errno));
    ::_exit(2);
}

// Carries bytes between the line and rz's terminal until rz has ended and
// its last words are on the line. Returns rz's status.
int relay(int master, pid_t pid, dsz::SessionWatch& watch) {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::string to_rz, to_line;
    bool rz_done = false;
    int status = 0;
    while (!rz_done) {
        pollfd fds[4] = {};
        fds[0] = {STDIN_FILENO, static_cast<short>(to_rz.size() < kQueueLimit ? POLLIN : 0), 0};
        fds[1] = {STDOUT_FILENO, static_cast<short>(to_line.empty() ? 0 : POLLOUT), 0};
        fds[2] = {master, static_cast<short>((to_line.size() < kQueueLimit ? POLLIN : 0) | (to_rz.empty() ? 0 : POLLOUT)), 0};
        fds[3] = {pidfd.get(), POLLIN, 0};
        std::int64_t deadline = watch.deadline();
        int timeout = deadline == dsz::SessionWatch::kNever ? (pidfd.get() < 0 ? 1000 : -1)
                                                            : static_cast<int>(std::max<std::int64_t>(0, deadline - now_ms()));
        int ready = ::poll(fds, pidfd.get() < 0 ? 3 : 4, timeout);
        if (ready < 0 && errno != EINTR) break;
        char buf[65536];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                watch.from_sender(std::string_view(buf, static_cast<std::size_t>(n)));
                to_rz.append(buf, static_cast<std::size_t>(n));
            }
        }
        if (fds[2].revents & POLLIN) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                watch.from_receiver(std::string_view(buf, static_cast<std::size_t>(n)), now_ms());
                to_line.append(buf, static_cast<std::size_t>(n));
            }
        }
        to_rz += watch.due(now_ms());
        flush_some(master, to_rz);
        flush_some(STDOUT_FILENO, to_line);
        // rz has ended (or, without pidfd, its terminal has hung up).
        bool ended = (fds[3].revents & POLLIN) || (pidfd.get() < 0 && (fds[2].revents & (POLLHUP | POLLERR)));
        if (ended && ::waitpid(pid, &status, WNOHANG) == pid) rz_done = true;
    }
    if (!rz_done) {
        pid_t done;
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    // What rz wrote last still goes out.
    char buf[65536];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) to_line.append(buf, static_cast<std::size_t>(n));
    flush_all(STDOUT_FILENO, to_line, 5000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tells the sender to stop. A sender busy with its own time-out misses
// the first abort, so its retry (within six seconds) is answered the same
// way; after that a second of quiet, or the sender's own abort, ends the
// wait; twenty seconds at most.
void cancel_sender() {
    std::string out(kAbort);
    flush_all(STDOUT_FILENO, out, 2000);
    std::int64_t give_up = now_ms() + 20000;
    std::int64_t quiet_until = now_ms() + 6000;
    while (true) {
        std::int64_t left = std::min(give_up, quiet_until) - now_ms();
        if (left <= 0) break;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[4096];
        ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) break;
        if (std::string_view(buf, static_cast<std::size_t>(got)).find("\x18\x18\x18\x18\x18") != std::string_view::npos)
            break;
        out = kAbort;
        flush_all(STDOUT_FILENO, out, 2000);
        quiet_until = now_ms() + 1000;
    }
}

// Runs rz on its own terminal, relaying the line to it; rz's status.
int receive() {
    int master = -1, slave = -1;
    if (!open_pty(master, slave)) {
        std::fprintf(stderr, "dsz: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        if (master >= 0) ::close(master);
        return 2;
    }
    Fd master_fd(master);
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    int status = 2;
    {
        LineMode line;
        pid_t pid = start_rz(slave, old_int, old_quit);
        ::close(slave);
        if (pid < 0) {
            std::fprintf(stderr, "dsz: cannot start rz: %s\n", std::strerror(errno));
        } else {
            dsz::SessionWatch watch;
            status = relay(master, pid, watch);
            if (status != 0 && !watch.sender_aborted()) cancel_sender();
        }
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

}  // namespace

// Checks the arguments and the directory, then receives.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto request = dsz::parse_args(args, error);
    if (!request) {
        std::fprintf(stderr, "dsz: %s\n%s", error.c_str(), dsz::usage_text());
        return 2;
    }
    if (!request->directory.empty()) {
        std::string dir = dsz::linux_path(request->directory);
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "dsz: download directory %s does not exist\n", request->directory.c_str());
            return 2;
        }
        if (::chdir(dir.c_str()) != 0) {
            std::fprintf(stderr, "dsz: cannot enter %s: %s\n", request->directory.c_str(), std::strerror(errno));
            return 2;
        }
    }
    // Restricted twice over: the environment and -R. -E keeps an existing
    // file and receives the new one under another name; never -y.
    ::setenv("ZMODEM_RESTRICTED", "1", 1);
    return receive();
}
