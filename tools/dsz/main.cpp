// dsz: receives ZMODEM transfers for MORVANE. The line is standard input
// and output; the files go into the download directory, where lrzsz's rz
// runs restricted: no path may lead out of the directory, no file or
// subdirectory is made with a leading dot or a path, and an existing file
// is never replaced (the newcomer gets a new name).
//
// rz talks through a pipe each way and dsz carries the bytes between it
// and the line, so that the end of a session can be seen and the "OO" a
// sender lost handed over (see session_watch.h). The relay does no work
// per byte: large reads and writes, one blocking poll on only the ends
// that have something to do. When the line hangs up, rz is shown the end
// of its input once all the line gave has reached it. The line's settings and flags are put back as found.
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
#include "tools/dsz/relay_buffer.h"
#include "tools/dsz/session_watch.h"

namespace {

// Bytes held each way, and the size asked of the pipe to rz.
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kPipeSize = 1024 * 1024;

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
    // Closes the descriptor held and holds `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The keyboard and broken-pipe signals ignored for as long as this lives
// (a write to an rz that has gone must fail, not end dsz); restore() puts
// the old actions back, in rz too before it starts.
class SavedSignals {
public:
    SavedSignals() {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &ignore, &old_[i]);
    }
    SavedSignals(const SavedSignals&) = delete;
    SavedSignals& operator=(const SavedSignals&) = delete;
    ~SavedSignals() { restore(); }
    // Puts the actions found back.
    void restore() const {
        for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    }

private:
    static constexpr std::size_t kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGQUIT, SIGPIPE};
    struct sigaction old_[kCount] {};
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

// Writes all of `queue` to `fd`, waiting at most `timeout_ms` for room;
// what a reader that has gone cannot take is dropped.
void flush_all(int fd, std::string_view queue, int timeout_ms) {
    std::int64_t give_up = now_ms() + timeout_ms;
    while (!queue.empty()) {
        ssize_t n = ::write(fd, queue.data(), queue.size());
        if (n > 0) {
            queue.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int left = static_cast<int>(give_up - now_ms());
        if ((n < 0 && errno != EAGAIN) || left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
}

// The two pipes rz talks through: it reads `rz_in`'s read end and writes
// `rz_out`'s write end; dsz keeps the other ends, non-blocking.
struct RzPipes {
    Fd child_in, to_rz;     // rz's standard input; dsz writes to_rz
    Fd from_rz, child_out;  // rz's standard output; dsz reads from_rz
};

// Opens the pipes; false on failure.
bool open_pipes(RzPipes& pipes) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    pipes.child_in.reset(in[0]);
    pipes.to_rz.reset(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    pipes.from_rz.reset(out[0]);
    pipes.child_out.reset(out[1]);
    ::fcntl(pipes.to_rz.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(pipes.from_rz.get(), F_SETFL, O_NONBLOCK);
    // Room for a good stretch of the transfer, so the line is read on
    // while rz writes its file.
    ::fcntl(pipes.to_rz.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    return true;
}

// Starts rz with `in` and `out` as its standard input and output. Keyboard
// signals are left to rz, as system() does; `saved` holds the actions to
// put back.
pid_t start_rz(int in, int out, const SavedSignals& saved) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    saved.restore();
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    char* rz_args[] = {const_cast<char*>("rz"), const_cast<char*>("-R"), const_cast<char*>("-E"), nullptr};
    ::execvp("rz", rz_args);
    std::fprintf(stderr, "dsz: cannot run rz (apt-get install lrzsz): %s\n", std::strerror(errno));
    ::_exit(2);
}

// Where the relay stands: the buffers each way and the ends still open.
struct RelayState {
    dsz::RelayBuffer to_rz, to_line;
    int to_rz_fd, from_rz_fd;
    bool line_open = true;  // the line still gives bytes
};

// Takes what the line has for rz.
void take_from_line(RelayState& st, dsz::SessionWatch& watch) {
    auto got = st.to_rz.read_from(STDIN_FILENO);
    if (got.ended) st.line_open = false;
    watch.from_sender(got.bytes);
}

// Takes what rz has for the line.
void take_from_rz(RelayState& st, dsz::SessionWatch& watch) {
    auto got = st.to_line.read_from(st.from_rz_fd);
    if (got.ended) st.from_rz_fd = -1;
    watch.from_receiver(got.bytes, now_ms());
}

// Writes what each way holds as far as its reader takes it now; once the
// line is gone and all it gave has reached rz, rz is shown the end of
// its input (unless the "OO" is still to be handed over).
void push(RelayState& st, const dsz::SessionWatch& watch, Fd& to_rz) {
    if (st.to_rz_fd >= 0 && !st.to_rz.write_to(st.to_rz_fd)) st.to_rz_fd = -1;
    st.to_line.write_to(STDOUT_FILENO);
    if (!st.line_open && st.to_rz_fd >= 0 && st.to_rz.empty() && watch.deadline() == dsz::SessionWatch::kNever) {
        to_rz.reset();
        st.to_rz_fd = -1;
    }
}

// The poll time-out: to the "OO" hand-over if one is due, else none (a
// second at a time when rz's end cannot be watched directly).
int poll_timeout(const dsz::SessionWatch& watch, bool have_pidfd) {
    std::int64_t deadline = watch.deadline();
    if (deadline == dsz::SessionWatch::kNever) return have_pidfd ? -1 : 1000;
    return static_cast<int>(std::clamp<std::int64_t>(deadline - now_ms(), 0, 60000));
}

// Carries bytes between the line and rz until rz has ended and its last
// words are on the line. Returns rz's status.
int relay(RzPipes& pipes, pid_t pid, dsz::SessionWatch& watch) {
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    RelayState st{dsz::RelayBuffer(kBufferSize), dsz::RelayBuffer(kBufferSize), pipes.to_rz.get(), pipes.from_rz.get()};
    bool rz_done = false;
    int status = 0;
    while (!rz_done) {
        // Only the ends with something to do are watched (-1: left out).
        pollfd fds[4] = {
            {st.line_open && st.to_rz.has_room() ? STDIN_FILENO : -1, POLLIN, 0},
            {st.to_line.empty() ? -1 : STDOUT_FILENO, POLLOUT, 0},
            {st.to_rz.empty() ? -1 : st.to_rz_fd, POLLOUT, 0},
            {st.to_line.has_room() ? st.from_rz_fd : -1, POLLIN, 0},
        };
        pollfd all[5] = {fds[0], fds[1], fds[2], fds[3], {pidfd.get(), POLLIN, 0}};
        int ready = ::poll(all, pidfd.get() < 0 ? 4 : 5, poll_timeout(watch, pidfd.get() >= 0));
        if (ready < 0 && errno != EINTR) break;
        if (all[0].revents) take_from_line(st, watch);
        if (all[3].revents) take_from_rz(st, watch);
        std::string due = watch.due(now_ms());
        if (!due.empty() && st.to_rz_fd >= 0) st.to_rz.append(due);
        push(st, watch, pipes.to_rz);
        // rz has ended (or, without pidfd, closed its output).
        bool ended = (pidfd.get() >= 0 && (all[4].revents & POLLIN)) || (pidfd.get() < 0 && st.from_rz_fd < 0);
        if (ended && ::waitpid(pid, &status, WNOHANG) == pid) rz_done = true;
    }
    while (!rz_done && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // What rz wrote last still goes out.
    std::string last(st.to_line.view());
    char buf[4096];
    ssize_t n;
    while (st.from_rz_fd >= 0 && (n = ::read(st.from_rz_fd, buf, sizeof buf)) > 0)
        last.append(buf, static_cast<std::size_t>(n));
    flush_all(STDOUT_FILENO, last, 5000);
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

// Runs rz on its own pipes, relaying the line to it; rz's status.
int receive() {
    RzPipes pipes;
    if (!open_pipes(pipes)) {
        std::fprintf(stderr, "dsz: cannot make a pipe: %s\n", std::strerror(errno));
        return 2;
    }
    SavedSignals signals;
    LineMode line;
    pid_t pid = start_rz(pipes.child_in.get(), pipes.child_out.get(), signals);
    pipes.child_in.reset();
    pipes.child_out.reset();
    if (pid < 0) {
        std::fprintf(stderr, "dsz: cannot start rz: %s\n", std::strerror(errno));
        return 2;
    }
    dsz::SessionWatch watch;
    int status = relay(pipes, pid, watch);
    if (status != 0 && !watch.sender_aborted()) cancel_sender();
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
