// The whole main job on this machine for the end-to-end tests: an FTP
// archive on loopback (proftpd), the line simulator with its shell account
// (tnftp, sz), and MORVANE run as its own program in a PC directory with
// its MORVANE.CFG and agenda, headless or in tmux.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ftp_fixture.h"
#include "support/linesim_fixture.h"
#include "support/peers.h"

namespace e2e {

// Real seconds per program second in these runs.
inline constexpr double kTimeScale = 0.05;

// A real FTP server (proftpd unless `server` says otherwise) serving a
// staged copy of the test archive, and the simulator whose shell account
// reaches it through `ftp_client` (empty: tnftp). Check ready() first.
class Peers {
public:
    explicit Peers(int transfer_rate_kbps = 0, testsupport::FtpKind server = testsupport::FtpKind::proftpd,
                   const std::string& ftp_client = "");
    // Stops the simulator and the server; the scratch directory goes
    // with them unless the test failed (it is kept to look into).
    ~Peers();
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;
    bool ready() const { return ready_; }
    // True when the FTP server asked for is not on this machine at all
    // (a reason to skip, where any other failure to start is a fault).
    bool server_missing() const { return ftp_ && !ftp_->available(); }
    const std::string& why_not() const { return why_not_; }
    // The staged archive's root ("/" of the site), the scratch directory,
    // the account's home, and the line's link.
    const std::string& site() const { return site_; }
    const std::string& dir() const { return dir_; }
    std::string home() const { return sim_ ? sim_->sandbox() : std::string(); }
    std::string link() const { return sim_ ? sim_->link() : std::string(); }
    testsupport::FtpServer& ftp() { return *ftp_; }
    testsupport::Linesim& sim() { return *sim_; }

private:
    std::string dir_, site_, why_not_;
    std::unique_ptr<testsupport::FtpServer> ftp_;
    std::unique_ptr<testsupport::Linesim> sim_;
    bool ready_ = false;
};

// The standard time-out of these runs, in program seconds: long enough
// that a loaded machine never passes for a silent host (15 real seconds
// at kTimeScale), while a wait that is meant to time out still can.
inline constexpr int kRunTimeout = 300;

// A PC directory for MORVANE: MORVANE.CFG for the shell account with the
// time-out given, an agenda, and a download directory DL.
std::string MakePcDir(const std::string& parent, const std::string& agenda, int timeout_seconds = kRunTimeout,
                      const std::string& extra_config = "");

// Runs build/bin/morvane in `pc_dir` on the line at `link`, headless,
// with `args`; its exit status, or -1 when it did not end in time (it is
// then killed). Its output goes to pc_dir/morvane.out.
int RunMorvane(const std::string& pc_dir, const std::string& link, const std::vector<std::string>& args,
               std::chrono::seconds timeout = std::chrono::seconds(120));

// Starts the same run without waiting; its process id, or -1.
pid_t StartMorvane(const std::string& pc_dir, const std::string& link, const std::vector<std::string>& args);
// Waits for a run started so; as RunMorvane.
int WaitMorvane(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(120));

// Debian's real telnet server (inetutils), unpacked by scripts/peers.sh.
inline const std::string kTelnetd = testsupport::peer_program("usr/sbin/telnetd");

// telnetd behind the test's own inetd (test-inetd), on a loopback port
// the system picks. The first form logs callers onto the simulator's
// shell account (or runs `login_body`, a shell script, in its place);
// `server` is the server's command up to the login program (inetutils
// telnetd -h -E when empty); the second runs `argv`, a command that ends
// by exec'ing test-inetd
// with `port_file` (so that it may first enter a namespace of its own).
class TelnetServer {
public:
    TelnetServer(const std::string& dir, const std::string& home, const std::string& login_body = "",
                 const std::vector<std::string>& server = {});
    TelnetServer(const std::string& port_file, const std::vector<std::string>& argv);
    ~TelnetServer();
    TelnetServer(const TelnetServer&) = delete;
    TelnetServer& operator=(const TelnetServer&) = delete;
    int port() const { return port_; }
    std::string line() const { return "telnet:127.0.0.1:" + std::to_string(port_); }

private:
    void Start(const std::vector<std::string>& argv);
    std::string port_file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The shell command line that runs MORVANE as RunMorvane does (for tmux).
std::string MorvaneCommand(const std::string& pc_dir, const std::string& link, const std::vector<std::string>& args,
                           double time_scale = kTimeScale);

// Two files' contents equal, told without printing binary bytes.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);
// A text with its carriage returns taken out.
std::string WithoutCr(std::string text);

// A file's whole content ("" when missing).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// The log's date and time stamps (" MM/DD/YYYY HH:MM:SS ") made "<stamp>".
std::string WithoutStamps(const std::string& text);

}  // namespace e2e
