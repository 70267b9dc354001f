// The simulator's event loop: one blocking poll over the line's master,
// the host's master and the signals, timed to the modem's next deadline.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/linesim/event_log.h"
#include "tools/linesim/host_process.h"
#include "tools/linesim/modem.h"
#include "tools/linesim/options.h"
#include "tools/linesim/program_clock.h"
#include "tools/linesim/pty.h"

namespace linesim {

// Where the far end of a call comes from.
struct HostSetup {
    HostCommand command;  // started for every connected call
};

class Simulator {
public:
    // `signal_fd`: a signalfd for SIGCHLD, SIGTERM, SIGINT and SIGHUP, which
    // the caller has blocked.
    Simulator(const Options& opts, DialTable table, HostSetup host, double scale, UniqueFd signal_fd);
    ~Simulator();
    // Runs until SIGTERM, SIGINT or SIGHUP. Returns the exit status.
    int run();

private:
    bool open_line(std::string& error);
    void collect(Millis now);
    void act(const ModemEvent& event, Millis now);
    void read_signals(Millis now);
    void reap_children();
    void read_line(Millis now);
    void read_host();
    void flush_queue(int fd, std::string& queue);
    // Hangs up the host's session (HostProcess::hang_up) and keeps the
    // session, so that what outlives the call ends with the simulator;
    // what was queued for the host goes with it.
    void end_host();
    void finish_host_call(Millis now);
    void try_drop_line(Millis now);
    Millis next_deadline() const;

    Options opts_;
    ProgramClock clock_;
    Modem modem_;
    HostSetup host_setup_;
    EventLog log_;
    UniqueFd signal_fd_;
    std::optional<Pty> line_;
    std::optional<HostProcess> host_;
    std::vector<pid_t> ended_sessions_;
    bool host_exited_ = false;
    std::string to_line_;
    std::string to_host_;
    bool dropping_ = false;
    Millis drop_check_ = kNever;
    Millis drop_give_up_ = kNever;
    bool stop_ = false;
};

}  // namespace linesim
