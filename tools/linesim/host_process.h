// The far end of a call: a program run in its own session with a
// pseudo-terminal as its controlling terminal, as a login would run it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/linesim/pty.h"

namespace linesim {

struct HostCommand {
    std::vector<std::string> argv;  // argv[0] is the program's full path
    std::vector<std::string> env;   // the whole environment ("NAME=value")
    std::string secret;             // when not empty: readable on descriptor 3
};

class HostProcess {
public:
    // Starts the program. Returns nullopt (and sets `error`) on failure.
    static std::optional<HostProcess> start(const HostCommand& command, std::string& error);

    HostProcess(HostProcess&& other) noexcept;
    HostProcess& operator=(HostProcess&&) = delete;
    HostProcess(const HostProcess&) = delete;
    // Hangs the session up (hang_up) and waits for the program.
    ~HostProcess();

    int master() const { return pty_.master(); }
    pid_t pid() const { return pid_; }
    // Records that the program's exit status has been collected elsewhere.
    void mark_reaped() { reaped_ = true; }
    bool reaped() const { return reaped_; }
    // Ends the call as a line's hang-up ends a login: every process of the
    // session gets SIGHUP (and SIGCONT, for a stopped job) and the program
    // itself SIGKILL. What ignores the hang-up goes on, as a letter that
    // `mail` hands to sendmail just before the log-out still goes out on a
    // real host; kill_leftovers() ends it.
    void hang_up() const;

private:
    HostProcess(Pty pty, pid_t pid) : pty_(std::move(pty)), pid_(pid) {}
    Pty pty_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The processes whose session id is `sid`, read from /proc.
std::vector<pid_t> session_members(pid_t sid);

// Sends SIGKILL to every process of the sessions `sids` (the calls whose
// programs are gone) and forgets the sessions that have no process left.
void kill_leftovers(std::vector<pid_t>& sids);

}  // namespace linesim
