// Tests that need a modem line start the line simulator with this fixture.
//
//     testsupport::LinesimOptions opts;
//     opts.dial = "5551234 = BUSY, CONNECT 14400\n";   // dial table text
//     opts.host = "cat";                              // or the shell account
//     testsupport::Linesim sim(opts);                 // waits for the link
//     ASSERT_TRUE(sim.started()) << sim.diagnostics();
//     setenv("MORVANE_COM1", sim.link().c_str(), 1);  // for MORVANE
//     ...
//     EXPECT_EQ(sim.count("DIAL"), 21);                // from its event log
//
// Without `host`, the call reaches the shell account (user guest, password
// guest unless `account` says otherwise) whose home is `sandbox` (default:
// a fresh directory inside the fixture's scratch directory). LineEnd opens
// the line the way a serial program does, for tests that talk to the modem
// themselves. The destructor stops the simulator (SIGTERM) and removes the
// scratch directory.
//
// A test whose account needs host names, daemons on fixed loopback ports
// or real mail puts the account in a network and mount namespace of its
// own (root only; see namespaces_available()):
//
//     opts.netns.enabled = true;
//     opts.netns.hosts = {{"archie.test", "127.0.0.1"}};   // its /etc/hosts
//     opts.netns.daemons = {{archied + " --port 23 ...", 23}};
//     opts.netns.mail = true;          // mail delivered into sim.mailbox()
//     testsupport::Linesim sim(opts);  // up once every daemon's port listens
//
// Inside, only loopback exists and no name server answers; nothing the
// account or a daemon does reaches the machine's network or files. The
// peers unpacked by scripts/peers.sh lie at their packages' own paths
// (/usr/sbin/leafnode, /usr/sbin/exim4; see peers.h). The
// daemons and everything else left in the namespace end with the fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// A daemon started inside the namespace before the line opens.
struct NamespaceDaemon {
    std::string command;  // run by /bin/sh -c inside the namespace
    int port = 0;         // a loopback TCP port it must listen on first; 0: none
};

// The namespace of the shell account (all empty: the machine's own).
struct NetNamespace {
    bool enabled = false;
    std::vector<std::pair<std::string, std::string>> hosts;  // name, loopback address
    std::vector<NamespaceDaemon> daemons;
    std::vector<std::pair<std::string, std::string>> binds;  // test's path, system path
    bool mail = false;  // the account's `mail` (bsd-mailx) delivers through exim4 into mailbox()
};

// True when this process may make the namespaces (it runs as root); tests
// that need them skip otherwise, saying why.
bool namespaces_available();

struct LinesimOptions {
    std::string dial;                     // dial table text; empty: every number connects
    std::string host;                     // --host command; empty: the shell account
    std::string account;                  // USER:PASSWORD; empty: linesim's default
    std::string sandbox;                  // the account's home; empty: <scratch>/home
    int ftp_port = 0;                     // --ftp-port; 0: none
    std::string ftp_client;               // --ftp-client; empty: linesim's default (tnftp)
    double time_scale = 0.02;             // MORVANE_TIME_SCALE given to linesim
    std::vector<std::string> extra_args;  // more linesim options
    NetNamespace netns;                   // the account's own network and mount namespace
};

class Linesim {
public:
    explicit Linesim(const LinesimOptions& options = {});
    ~Linesim();
    Linesim(const Linesim&) = delete;
    Linesim& operator=(const Linesim&) = delete;

    // True once the link exists and the simulator runs.
    bool started() const { return started_; }
    // The symlink to the line (set MORVANE_COM1 to it).
    const std::string& link() const { return link_; }
    // The fixture's scratch directory, the event log, the account's home.
    const std::string& dir() const { return dir_; }
    const std::string& log_path() const { return log_path_; }
    const std::string& sandbox() const { return sandbox_; }
    pid_t pid() const { return pid_; }
    // The mailbox every letter of the account lands in (netns.mail).
    std::string mailbox() const { return dir_ + "/mail/mailboxes/mbox"; }
    // The MTA's own logs (its deliveries and complaints), for failure messages.
    std::string mail_log() const;
    // The processes now in the account's namespace (none without one).
    std::vector<pid_t> namespace_members() const;

    // The event log's lines so far.
    std::vector<std::string> log_lines() const;
    // How many log lines start with `prefix` ("DIAL", "CMD ATH").
    int count(std::string_view prefix) const;
    // Waits until `count(prefix)` reaches `n`; false at the time-out.
    bool wait_count(std::string_view prefix, int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until the link names a pseudo-terminal other than `old_target`
    // (the line was dropped and replaced); false at the time-out.
    bool wait_new_line(const std::string& old_target,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The pseudo-terminal the link names now.
    std::string link_target() const;
    // Stops the simulator with SIGTERM and returns its exit status
    // (-1 if it had to be killed).
    int stop();
    // linesim's standard error so far, for failure messages.
    std::string diagnostics() const;

private:
    std::string dir_, link_, log_path_, sandbox_, stderr_path_;
    pid_t pid_ = -1;
    unsigned long netns_inode_ = 0;  // the account's namespace, when it has one
    bool started_ = false;
};

// One open end of the line, in raw mode, as a serial program holds it.
class LineEnd {
public:
    explicit LineEnd(const std::string& path);
    ~LineEnd();
    LineEnd(const LineEnd&) = delete;
    LineEnd& operator=(const LineEnd&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Writes all of `bytes`.
    bool send(std::string_view bytes);
    // Reads until what arrived (since the last read) contains `text`, the
    // time-out passes, or the line hangs up. Returns what arrived; the
    // caller checks it. Bytes after `text` stay for the next read.
    std::string read_until(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads whatever arrives within `period`.
    std::string read_for(std::chrono::milliseconds period);
    // True once a read has found the line hung up (carrier lost).
    bool hung_up() const { return hung_up_; }

private:
    // Reads once, waiting at most until `deadline`; false at the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string pending_;
    bool hung_up_ = false;
};

// Full path of a program built by the project (MORVANE_BIN_DIR/name).
std::string project_binary(const std::string& name);

// Makes a fresh scratch directory under TMPDIR (or /tmp); empty on failure.
std::string make_scratch_dir(const std::string& prefix);

// Waits until `path` exists (it may be a symlink); false at the time-out.
bool wait_for_path(const std::string& path, std::chrono::milliseconds timeout);

// Waits until `done()` holds, looking again whenever something in the
// directory `dir` is made, written or renamed; false at the time-out.
bool wait_for_change(const std::function<bool()>& done, const std::string& dir, std::chrono::milliseconds timeout);

// Waits for child `pid` for at most `timeout`; its exit status (128 + the
// signal for a signal), or -1 at the time-out.
int wait_child(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace testsupport
