/*
 * Carries bytes between a program on a pseudo-terminal and a host process, with the modem model
 * between them. What the program writes goes to modem_.receive(); collect() then moves the modem's
 * output into to_line_ and to_host_ and passes its events to act(), which starts or ends the host
 * or begins to drop the line. Host output skips the modem and joins to_line_ while the modem is
 * online. Dropping the line means replacing the pty and pointing the link at the new one, so
 * line_->master() must be asked for afresh after any step that may do so.
 */
#include "tools/linesim/simulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace linesim {

namespace {

// A queue longer than this stops reading from the side that fills it.
constexpr std::size_t kQueueLimit = 64 * 1024;

// Modem timing from the options, with the drop delay never shorter than
// 50 real milliseconds, so a program on a loaded machine still reads the
// "NO CARRIER" before the line goes.
ModemTiming timing_for(const Options& opts, const ProgramClock& clock) {
    ModemTiming timing;
    timing.dial_delay = static_cast<Millis>(opts.dial_delay * 1000);
    timing.guard = static_cast<Millis>(opts.guard * 1000);
    // Both values are in program time: if 50 real milliseconds come to 500 program ones, the delay
    // is 500; if they come to 50, it is 200.
    timing.drop_delay = std::max<Millis>(200, clock.from_real_ms(50));
    return timing;
}

}  // namespace

// Members are built in the order the class declares them, so clock_ must stay declared before
// modem_: timing_for() reads it.
Simulator::Simulator(const Options& opts, DialTable table, HostSetup host, double scale, UniqueFd signal_fd)
    : opts_(opts),
      clock_(scale),
      modem_(std::move(table), timing_for(opts, clock_)),
      host_setup_(std::move(host)),
      log_(opts.log_file.empty() ? EventLog() : EventLog(opts.log_file)),
      signal_fd_(std::move(signal_fd)) {}

// end_host() goes first because it adds the current call's session to ended_sessions_, which
// kill_leftovers() then works through.
Simulator::~Simulator() {
    end_host();
    kill_leftovers(ended_sessions_);
    if (!opts_.link.empty()) ::unlink(opts_.link.c_str());
}

int Simulator::run() {
    if (!opts_.log_file.empty() && !log_.ok()) {
        std::fprintf(stderr, "linesim: cannot write the log %s: %s\n", opts_.log_file.c_str(), std::strerror(errno));
        return 1;
    }
    // Orphans of the host's session come back here to be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string error;
    if (!open_line(error)) {
        std::fprintf(stderr, "linesim: %s\n", error.c_str());
        return 1;
    }
    while (!stop_) {
        pollfd fds[3] = {};
        fds[0] = {signal_fd_.get(), POLLIN, 0};
        fds[1].fd = line_->master();
        // Writing is asked for only when something is queued; otherwise a writable descriptor
        // would wake the poll at once, over and over.
        fds[1].events =
            static_cast<short>((to_host_.size() < kQueueLimit ? POLLIN : 0) | (to_line_.empty() ? 0 : POLLOUT));
        nfds_t count = 2;
        if (host_) {
            // While the modem is not online the host's output is left unread in its pty, which
            // holds the host back.
            bool take = modem_.online() && !host_exited_ && to_line_.size() < kQueueLimit;
            fds[2].fd = host_->master();
            fds[2].events = static_cast<short>((take ? POLLIN : 0) | (to_host_.empty() ? 0 : POLLOUT));
            count = 3;
        }
        timespec timeout = clock_.real_until(next_deadline());
        int ready = ::ppoll(fds, count, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "linesim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        // The time is read again after the wait, and timers that are due run before new input is
        // handed to the modem.
        Millis now = clock_.now();
        modem_.advance(now);
        collect(now);
        if (ready <= 0) {
            if (dropping_) try_drop_line(now);
            continue;
        }
        if (fds[0].revents & POLLIN) read_signals(now);
        if (fds[1].revents & (POLLIN | POLLERR)) read_line(now);
        // A count of 3 means the poll covered a host; one that collect() has started since then
        // has no result in fds[2].
        if (host_ && count == 3 && (fds[2].revents & POLLIN)) read_host();
        if (line_ && !to_line_.empty()) flush_queue(line_->master(), to_line_);
        if (host_ && !to_host_.empty()) flush_queue(host_->master(), to_host_);
        // This comes after read_signals(), which sets the flag, so an ended host is finished in
        // the same pass.
        if (host_ && host_exited_) finish_host_call(now);
        if (dropping_) try_drop_line(now);
    }
    return 0;
}

// When this returns false, line_ is still the line it was before.
bool Simulator::open_line(std::string& error) {
    auto pty = Pty::open(error);
    if (!pty || !point_link(opts_.link, pty->slave_name(), error)) return false;
    // The old line goes only once the link names the new one.
    line_ = std::move(pty);
    return true;
}

Millis Simulator::next_deadline() const {
    Millis deadline = modem_.next_deadline();
    if (dropping_) deadline = std::min(deadline, drop_check_);
    return deadline;
}

// Bytes for the far end are taken even without a running host, and thrown away, so that they
// cannot reach the host of a later call.
void Simulator::collect(Millis now) {
    to_line_ += modem_.take_to_terminal();
    if (host_ && !host_exited_) to_host_ += modem_.take_to_far_end();
    else modem_.take_to_far_end();
    for (const auto& event : modem_.take_events()) {
        // Logged before it is acted on: act() can call collect() again, and the events that come
        // of it then follow their cause in the log.
        log_.write(event.log_line());
        act(event, now);
    }
}

void Simulator::act(const ModemEvent& event, Millis now) {
    switch (event.kind) {
    case ModemEvent::StartHost: {
        std::string error;
        // Leaves host_ empty, so that the test below can take an empty host_ to mean a failed
        // start.
        end_host();
        if (auto started = HostProcess::start(host_setup_.command, error)) host_.emplace(std::move(*started));
        if (!host_) {
            std::fprintf(stderr, "linesim: cannot start the host: %s\n", error.c_str());
            // A host that cannot start counts as a far end that hung up, and the simulator keeps
            // running.
            modem_.far_end_hung_up(now);
            collect(now);
        }
        break;
    }
    case ModemEvent::StopHost: end_host(); break;
    case ModemEvent::DropLine:
        dropping_ = true;
        drop_give_up_ = now + std::max<Millis>(1000, clock_.from_real_ms(500));
        try_drop_line(now);
        break;
    default: break;
    }
}

// Called again in later loop passes while dropping_ is set; drop_check_ wakes the loop for it.
// With the floors of 1000 and 20 in force, a drop begun at 5000 with bytes unread is tried again
// from 5020 and goes ahead at 6000 at the latest check.
void Simulator::try_drop_line(Millis now) {
    // Wait (briefly) until the program has read what was sent, then drop.
    if (line_->unread_by_slave() > 0 && now < drop_give_up_) {
        drop_check_ = now + std::max<Millis>(20, clock_.from_real_ms(5));
        return;
    }
    dropping_ = false;
    drop_check_ = kNever;
    // What is still queued was meant for the old line and must not show up on the new one.
    to_line_.clear();
    std::string error;
    if (!open_line(error)) {
        std::fprintf(stderr, "linesim: %s\n", error.c_str());
        stop_ = true;
        return;
    }
    modem_.line_replaced();
}

// Reads until no whole record is left. A signal other than SIGCHLD only sets stop_, so the current
// pass is still completed.
void Simulator::read_signals(Millis now) {
    signalfd_siginfo info{};
    while (::read(signal_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) reap_children();
        else stop_ = true;
    }
    (void)now;
}

// Pending SIGCHLDs merge into one, so a single signal may stand for several children, adopted
// orphans among them. The host's own end is only noted here; run() does the rest once its last
// output can be read.
void Simulator::reap_children() {
    while (true) {
        pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) break;
        if (host_ && pid == host_->pid()) {
            host_->mark_reaped();
            host_exited_ = true;
        }
    }
}

void Simulator::read_line(Millis now) {
    char buf[4096];
    ssize_t n = ::read(line_->master(), buf, sizeof buf);
    if (n > 0) {
        modem_.receive(std::string_view(buf, static_cast<std::size_t>(n)), now);
        // Collected at once, so that the modem's answer is written out in this same pass.
        collect(now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A line that fails cannot be mended: a fresh one takes its place.
        std::string error;
        to_line_.clear();
        if (!open_line(error)) {
            std::fprintf(stderr, "linesim: %s\n", error.c_str());
            stop_ = true;
        }
    }
}

// End of file and errors are passed over: the host's end is learned from SIGCHLD, not from here.
void Simulator::read_host() {
    char buf[4096];
    ssize_t n = ::read(host_->master(), buf, sizeof buf);
    if (n > 0 && modem_.online()) to_line_.append(buf, static_cast<std::size_t>(n));
}

// Writes as much as the descriptor takes. On EAGAIN the rest stays queued in order, and run() asks
// for POLLOUT until it is gone.
void Simulator::flush_queue(int fd, std::string& queue) {
    while (!queue.empty()) {
        ssize_t n = ::write(fd, queue.data(), queue.size());
        if (n > 0) {
            queue.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) queue.clear();  // the reader is gone
            break;
        }
    }
}

void Simulator::end_host() {
    host_exited_ = false;
    to_host_.clear();
    if (!host_) return;
    // Copied first, since the pid is out of reach once host_ is reset.
    pid_t session = host_->pid();
    host_.reset();
    // The sessions of earlier calls that have ended of themselves are
    // forgotten, so the list holds only those with a process left.
    std::erase_if(ended_sessions_, [](pid_t sid) { return session_members(sid).empty(); });
    ended_sessions_.push_back(session);
}

// The order matters: the output is drained before end_host() gives up the master, and the modem
// hears of the hang-up after that, so its message follows the host's last bytes in to_line_.
void Simulator::finish_host_call(Millis now) {
    // What the host wrote before it ended still reaches the line.
    char buf[4096];
    while (true) {
        ssize_t n = ::read(host_->master(), buf, sizeof buf);
        if (n <= 0) break;
        if (modem_.online()) to_line_.append(buf, static_cast<std::size_t>(n));
    }
    end_host();
    modem_.far_end_hung_up(now);
    collect(now);
    // The pass's own flush of the line has already run, so this one sends what was added here.
    if (line_ && !to_line_.empty()) flush_queue(line_->master(), to_line_);
}

}  // namespace linesim
