#include "tools/dsz/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

#include "tools/dsz/confine.h"
#include "tools/dsz/delivery.h"
#include "tools/dsz/file_rules.h"
#include "tools/dsz/offer_scanner.h"
#include "tools/dsz/relay_buffer.h"
#include "tools/dsz/session_watch.h"
#include "tools/dsz/unique_fd.h"

namespace dsz {

namespace {

// Bytes held each way, and the size asked of the pipe to rz.
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kPipeSize = 1024 * 1024;

// rz's status when it cannot be run (dsz's own for a bad request).
constexpr int kCannotStart = 2;

// How long rz is given to end when told to, before it is killed (ms).
constexpr int kRzGrace = 300;

// The ZMODEM abort sequence: eight CAN, then as many backspaces to wipe
// them from a terminal.
constexpr std::string_view kAbort = "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";

// Milliseconds of a monotonic clock.
std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The termination signal caught, and the pipe that wakes the relay on it.
volatile sig_atomic_t g_signal = 0;
int g_signal_pipe = -1;

// Notes SIGTERM or SIGHUP and wakes the relay.
void on_termination(int signo) {
    int saved = errno;
    g_signal = signo;
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe, &b, 1);
    errno = saved;
}

// The keyboard and broken-pipe signals ignored (a write to an rz that has
// gone must fail, not end dsz) and SIGTERM and SIGHUP caught for as long
// as this lives; restore() puts the old actions back, in rz too before it
// starts.
class Signals {
public:
    Signals() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_.reset(p[0]);
            write_end_.reset(p[1]);
            g_signal_pipe = p[1];
        }
        struct sigaction ignore {
        }, catcher{};
        ignore.sa_handler = SIG_IGN;
        catcher.sa_handler = on_termination;
        sigemptyset(&catcher.sa_mask);
        for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], i < kIgnored ? &ignore : &catcher, &old_[i]);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;
    ~Signals() { restore(); }
    // Puts the actions found back.
    void restore() const {
        for (std::size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    // Readable once a termination signal has come.
    int wake_fd() const { return wake_.get(); }

private:
    static constexpr std::size_t kCount = 5, kIgnored = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP};
    struct sigaction old_[kCount] {};
    UniqueFd wake_, write_end_;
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

// The pipes rz talks through: its standard input, output and error;
// dsz keeps the other ends, non-blocking.
struct RzPipes {
    UniqueFd child_in, to_rz;       // rz's standard input; dsz writes to_rz
    UniqueFd from_rz, child_out;    // rz's standard output; dsz reads from_rz
    UniqueFd rz_errors, child_err;  // rz's messages; dsz reads rz_errors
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
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return false;
    pipes.rz_errors.reset(err[0]);
    pipes.child_err.reset(err[1]);
    ::fcntl(pipes.to_rz.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(pipes.from_rz.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(pipes.rz_errors.get(), F_SETFL, O_NONBLOCK);
    // Room for a good stretch of the transfer, so the line is read on
    // while rz writes its file.
    ::fcntl(pipes.to_rz.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    return true;
}

// Starts `rz` (its path) in `dir` on the child ends of `pipes`, confined
// by the kernel to writing in `dir` when `confined` (confine.h). Its
// messages go to dsz, which shows them escaped: the names in them are the
// sender's words. -vv keeps them as they are when rz writes to a
// terminal. Keyboard signals are left to rz, as system() does; `saved`
// holds the actions to put back.
pid_t start_rz(const std::string& rz, const RzPipes& pipes, const std::string& dir, bool confined,
               const Signals& saved) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    saved.restore();
    ::dup2(pipes.child_in.get(), STDIN_FILENO);
    ::dup2(pipes.child_out.get(), STDOUT_FILENO);
    ::dup2(pipes.child_err.get(), STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(kCannotStart);
    if (confined) {
        std::string error = confine(receiver_confinement(rz, {"."}));
        if (!error.empty()) {
            std::fprintf(stderr, "dsz: rz is not started: %s\n", error.c_str());
            ::_exit(kCannotStart);
        }
    }
    char* rz_args[] = {const_cast<char*>("rz"), const_cast<char*>("-R"), const_cast<char*>("-E"),
                       const_cast<char*>("-vv"), nullptr};
    ::execv(rz.c_str(), rz_args);
    std::fprintf(stderr, "dsz: cannot run %s: %s\n", rz.c_str(), std::strerror(errno));
    ::_exit(kCannotStart);
}

using Stop = Outcome::Stop;

// Where the relay stands: the buffers each way, the ends still open, the
// watches over the session, and whether it has been stopped.
struct Flow {
    Flow(const RzPipes& pipes, const Relay::Settings& settings, const FileRules& file_rules, Delivery& files)
        : to_rz_fd(pipes.to_rz.get()),
          from_rz_fd(pipes.from_rz.get()),
          rz_errors_fd(pipes.rz_errors.get()),
          silence_ms(settings.silence_ms),
          limit_ms(settings.limit_ms),
          started_ms(now_ms()),
          heard_ms(started_ms),
          rules(file_rules),
          delivery(files) {}
    RelayBuffer to_rz{kBufferSize}, to_line{kBufferSize};
    int to_rz_fd, from_rz_fd, rz_errors_fd;
    bool line_open = true;              // the line still gives bytes
    std::int64_t silence_ms, limit_ms;  // the sender's silence and the session's time that stop it
    std::int64_t started_ms;            // when the session began
    std::int64_t heard_ms;              // when the sender last sent a byte
    SessionWatch watch;
    OfferScanner scanner;
    std::vector<Offer> found;
    const FileRules& rules;
    Delivery& delivery;
    Stop stop = Stop::kNone;
};

// Checks the offers a read from the sender completed: one the rules
// refuse stops the session before the read reaches rz.
void judge_offers(Flow& r) {
    for (const Offer& offer : r.found) {
        std::string why = offer.kind == Offer::Kind::kCommand ? "a request to run a command"
                                                              : r.rules.refusal(offer.name, offer.name_ended);
        if (why.empty()) {
            r.delivery.offered(offer.name, offer.length);
            continue;
        }
        if (offer.kind == Offer::Kind::kCommand)
            std::fprintf(stderr, "\r\ndsz: the sender sent %s; the transfer is cancelled\r\n", why.c_str());
        else
            std::fprintf(stderr, "\r\ndsz: refused \"%s\": %s; the transfer is cancelled\r\n",
                         shown(offer.name).c_str(), why.c_str());
        r.stop = Stop::kOfferRefused;
        return;
    }
    if (r.scanner.tangled()) {
        std::fprintf(stderr, "\r\ndsz: the sender's headers overlap past following; the transfer is cancelled\r\n");
        r.stop = Stop::kOfferRefused;
    }
}

// Takes what the line has for rz, and looks at it before it goes on.
void take_from_line(Flow& r) {
    auto got = r.to_rz.read_from(STDIN_FILENO);
    if (got.ended) r.line_open = false;
    if (got.bytes.empty()) return;
    // Once rz has closed the session, only the sender's over-and-out goes
    // to it; anything else is the host's shell again, rz's business no more.
    const bool for_rz = r.watch.from_sender(got.bytes);
    // The sender's silence is measured from its last byte once it has
    // spoken; before, a host echoing rz's frames (no sender there at all)
    // does not hold the give-up off.
    if (r.watch.sender_spoke()) r.heard_ms = now_ms();
    if (!for_rz) {
        r.to_rz.drop_last(got.bytes.size());
        return;
    }
    r.found.clear();
    r.scanner.scan(got.bytes, r.found);
    if (!r.found.empty() || r.scanner.tangled()) judge_offers(r);
}

// Takes what rz has for the line; files rz has finished are moved on.
void take_from_rz(Flow& r) {
    auto got = r.to_line.read_from(r.from_rz_fd);
    if (got.ended) r.from_rz_fd = -1;
    // After its ZFIN, rz has nothing more for the sender, which may have
    // gone: a repeated ZFIN would be typed into the host's shell.
    if (!r.watch.from_receiver(got.bytes, now_ms())) r.to_line.drop_last(got.bytes.size());
    if (r.watch.receiving()) r.scanner.receiving_file();
    if (r.watch.take_between_files()) r.delivery.settle();
}

// Shows what rz has written to its standard error, escaped (-1 once it
// has closed it); with `all`, everything there is now.
void pass_messages(int& fd, bool all = false) {
    char buf[4096];
    while (fd >= 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) fd = -1;
        if (n > 0) flush_all(STDERR_FILENO, shown(std::string_view(buf, static_cast<std::size_t>(n)), true), 1000);
        if (!all || n < 0) return;
    }
}

// Writes what each way holds as far as its reader takes it now; once the
// line is gone and all it gave has reached rz, rz is shown the end of
// its input (unless the "OO" is still to be handed over).
void push(Flow& r, UniqueFd& to_rz) {
    if (r.to_rz_fd >= 0 && !r.to_rz.write_to(r.to_rz_fd)) r.to_rz_fd = -1;
    r.to_line.write_to(STDOUT_FILENO);
    if (!r.line_open && r.to_rz_fd >= 0 && r.to_rz.empty() && r.watch.deadline() == SessionWatch::kNever) {
        to_rz.reset();
        r.to_rz_fd = -1;
    }
}

// The poll time-out: to the "OO" hand-over, the end of the sender's
// allowed silence or of the session's time, whichever comes first.
int poll_timeout(const Flow& r, bool have_pidfd) {
    std::int64_t deadline = std::min({r.watch.deadline(), r.heard_ms + r.silence_ms, r.started_ms + r.limit_ms});
    if (!have_pidfd) deadline = std::min(deadline, now_ms() + 1000);
    return static_cast<int>(std::clamp<std::int64_t>(deadline - now_ms(), 0, 60000));
}

// Ends rz now: its input closed, SIGTERM, and SIGKILL if it has not gone
// within kRzGrace. Returns its status.
int end_rz(pid_t pid, int pidfd, UniqueFd& to_rz) {
    to_rz.reset();
    ::kill(pid, SIGTERM);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (::poll(&p, 1, kRzGrace) < 0 && errno == EINTR) {}
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Carries bytes between the line and rz until rz has ended and its last
// words are on the line, or until the session is stopped (rz is then
// ended and nothing more reaches it). Returns rz's status.
// Stops the session once the sender has been silent too long, or the
// session has gone on too long.
void watch_time(Flow& r) {
    const std::int64_t now = now_ms();
    if (now - r.heard_ms >= r.silence_ms) {
        std::fprintf(stderr, "\r\ndsz: the sender has been silent for %.1f seconds; the transfer is cancelled\r\n",
                     static_cast<double>(r.silence_ms) / 1000);
        r.stop = Stop::kSenderSilent;
    } else if (now - r.started_ms >= r.limit_ms) {
        std::fprintf(stderr,
                     "\r\ndsz: the transfer has gone on for %.0f seconds, its limit (MORVANE_ZMODEM_LIMIT); "
                     "it is cancelled\r\n",
                     static_cast<double>(r.limit_ms) / 1000);
        r.stop = Stop::kOverTime;
    }
}

int run_relay(Flow& r, RzPipes& pipes, pid_t pid, int wake_fd) {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool rz_done = false;
    int status = 0;
    while (!rz_done) {
        // Only the ends with something to do are watched (-1: left out).
        pollfd all[7] = {
            {r.line_open && r.to_rz.has_room() ? STDIN_FILENO : -1, POLLIN, 0},
            {r.to_line.empty() ? -1 : STDOUT_FILENO, POLLOUT, 0},
            {r.to_rz.empty() ? -1 : r.to_rz_fd, POLLOUT, 0},
            {r.to_line.has_room() ? r.from_rz_fd : -1, POLLIN, 0},
            {r.rz_errors_fd, POLLIN, 0},
            {wake_fd, POLLIN, 0},
            {pidfd.get(), POLLIN, 0},
        };
        int ready = ::poll(all, pidfd.get() < 0 ? 6 : 7, poll_timeout(r, pidfd.get() >= 0));
        if (ready < 0 && errno != EINTR) break;
        if (g_signal) r.stop = Stop::kSignal;
        if (r.stop == Stop::kNone && all[0].revents) take_from_line(r);
        if (r.stop == Stop::kNone) watch_time(r);
        if (r.stop != Stop::kNone) {
            // What is held for rz (the refused offer's end among it) and
            // what rz said last stay here.
            r.to_rz.clear();
            r.to_line.clear();
            int ended = end_rz(pid, pidfd.get(), pipes.to_rz);
            pass_messages(r.rz_errors_fd, true);
            return ended;
        }
        if (all[3].revents) take_from_rz(r);
        if (all[4].revents) pass_messages(r.rz_errors_fd);
        std::string due = r.watch.due(now_ms());
        if (!due.empty() && r.to_rz_fd >= 0) r.to_rz.append(due);
        push(r, pipes.to_rz);
        // rz has ended (or, without pidfd, closed its output).
        bool ended = (pidfd.get() >= 0 && (all[6].revents & POLLIN)) || (pidfd.get() < 0 && r.from_rz_fd < 0);
        if (ended && ::waitpid(pid, &status, WNOHANG) == pid) rz_done = true;
    }
    while (!rz_done && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // What rz wrote last still goes out.
    std::string last(r.to_line.view());
    char buf[4096];
    ssize_t n;
    while (r.from_rz_fd >= 0 && (n = ::read(r.from_rz_fd, buf, sizeof buf)) > 0) {
        const std::string_view bytes(buf, static_cast<std::size_t>(n));
        if (r.watch.from_receiver(bytes, now_ms())) last.append(bytes);
    }
    flush_all(STDOUT_FILENO, last, 5000);
    pass_messages(r.rz_errors_fd, true);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

struct Relay::Hold {
    Signals signals;
    LineMode line;
};

Relay::Relay() : hold_(std::make_unique<Hold>()) {}

Relay::~Relay() = default;

Outcome Relay::run(const Settings& settings, const FileRules& rules, Delivery& delivery) {
    Outcome outcome;
    RzPipes pipes;
    if (!open_pipes(pipes)) {
        std::fprintf(stderr, "dsz: cannot make a pipe: %s\n", std::strerror(errno));
        return outcome;
    }
    pid_t pid = start_rz(settings.rz, pipes, delivery.work_dir(), settings.confined, hold_->signals);
    pipes.child_in.reset();
    pipes.child_out.reset();
    pipes.child_err.reset();
    if (pid < 0) {
        std::fprintf(stderr, "dsz: cannot start rz: %s\n", std::strerror(errno));
        return outcome;
    }
    Flow r(pipes, settings, rules, delivery);
    outcome.started = true;
    outcome.rz_status = run_relay(r, pipes, pid, hold_->signals.wake_fd());
    outcome.stop = r.stop;
    outcome.signal = g_signal;
    outcome.sender_aborted = r.watch.sender_aborted();
    return outcome;
}

void Relay::cancel_sender(int quiet_ms) {
    std::string out(kAbort);
    flush_all(STDOUT_FILENO, out, quiet_ms == 0 ? 300 : 2000);
    if (quiet_ms == 0) return;
    std::int64_t give_up = now_ms() + 20000;
    std::int64_t quiet_until = now_ms() + quiet_ms;
    while (true) {
        std::int64_t left = std::min(give_up, quiet_until) - now_ms();
        if (left <= 0) break;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            if (g_signal) break;
            continue;
        }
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

}  // namespace dsz
