// The end-to-end tests' peers and MORVANE runs: see e2e_support.h.
#include "e2e_support.h"

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sstream>

// Sets up the peers of an end-to-end run and drives MORVANE against them. Peers stages an archive,
// serves it over FTP and starts the line simulator; TelnetServer offers a loopback telnet port as
// another kind of line. MakePcDir writes the configuration and agenda, then StartMorvane and
// WaitMorvane, or RunMorvane for both, run the program on the line given by its link. The text
// helpers at the end make its logs and files comparable.
extern char** environ;

namespace e2e {

// Each step needs the one before: the server serves the staged site, and the simulator is given
// the server's port. A failed step leaves its reason in why_not_ and returns with ready_ still
// false.
Peers::Peers(int transfer_rate_kbps, testsupport::FtpKind server, const std::string& ftp_client) {
    dir_ = testsupport::make_scratch_dir("e2e");
    if (dir_.empty()) {
        why_not_ = "no scratch directory";
        return;
    }
    site_ = testsupport::FtpServer::stage_archive(dir_ + "/site");
    if (site_.empty()) {
        why_not_ = "the test archive could not be staged";
        return;
    }
    testsupport::FtpOptions fo;
    fo.kind = server;
    fo.root = site_;
    fo.transfer_rate_kbps = transfer_rate_kbps;
    ftp_ = std::make_unique<testsupport::FtpServer>(fo);
    // ftp_ stays set on this return, which is how server_missing() tells an absent server from one
    // that failed to start.
    if (!ftp_->available()) {
        why_not_ = ftp_->skip_reason();
        return;
    }
    if (!ftp_->started()) {
        why_not_ = std::string(testsupport::ftp_kind_name(server)) + " did not start: " + ftp_->diagnostics();
        return;
    }
    testsupport::LinesimOptions lo;
    lo.ftp_port = ftp_->port();
    lo.ftp_client = ftp_client;
    lo.time_scale = kTimeScale;
    sim_ = std::make_unique<testsupport::Linesim>(lo);
    if (!sim_->started()) {
        why_not_ = "linesim did not start: " + sim_->diagnostics();
        return;
    }
    ready_ = true;
}

Peers::~Peers() {
    // The simulator goes first because its shell account reaches out to the FTP server.
    sim_.reset();
    ftp_.reset();
    if (dir_.empty() || ::testing::Test::HasFailure()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

TelnetServer::TelnetServer(const std::string& dir, const std::string& home, const std::string& login_body,
                           const std::vector<std::string>& server) {
    const std::string account = dir + "/telnet-account";
    WriteFile(account, "guest:guest");
    const std::string script = dir + "/telnet-login.sh";
    std::string body = login_body;
    // The default login opens the account file on descriptor 3, then execs linesim-login in the
    // simulator's sandbox.
    if (body.empty())
        body = "exec 3<'" + account + "'\nexec '" + std::string(MORVANE_BIN_DIR) + "/linesim-login' --sandbox '" +
               home + "'\n";
    WriteFile(script, "#!/bin/sh\nexport MORVANE_TIME_SCALE=" + std::to_string(kTimeScale) + "\n" + body);
    ::chmod(script.c_str(), 0755);
    port_file_ = dir + "/telnet-port";
    std::vector<std::string> argv = {std::string(MORVANE_BIN_DIR) + "/test-inetd", port_file_};
    // The finished command reads test-inetd, port file, server command, login script. The script
    // comes last because the server's command runs up to its login program.
    if (server.empty()) argv.insert(argv.end(), {kTelnetd, "-h", "-E"});
    else argv.insert(argv.end(), server.begin(), server.end());
    argv.push_back(script);
    Start(argv);
}

// `port_file` must be the same path that `argv` hands to test-inetd, or port() stays 0.
TelnetServer::TelnetServer(const std::string& port_file, const std::vector<std::string>& argv) : port_file_(port_file) {
    Start(argv);
}

void TelnetServer::Start(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char*> v;
        for (auto& a : args) v.push_back(a.data());
        v.push_back(nullptr);
        ::execvp(v[0], v.data());
        ::_exit(127);
    }
    // Polls for the port for about 4 seconds (200 tries of 20 ms). A file that is missing or still
    // empty fails the read and leaves port_ at 0, which is also what port() returns if nothing
    // ever appears.
    for (int i = 0; i < 200 && port_ == 0; ++i) {
        std::ifstream in(port_file_);
        if (!(in >> port_)) port_ = 0;
        if (port_ == 0) ::usleep(20000);
    }
}

TelnetServer::~TelnetServer() {
    // Also skips the -1 of a failed fork, which kill() would take as every process it may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string MakePcDir(const std::string& parent, const std::string& agenda, int timeout_seconds,
                      const std::string& extra_config) {
    std::string pc = parent + "/pc";
    mkdir(pc.c_str(), 0755);
    mkdir((pc + "/DL").c_str(), 0755);
    std::string timeout = std::to_string(timeout_seconds);
    // Pads the value to the 25 columns that stand before each label: "300" gets 22 spaces, so TIME
    // OUT lines up with the other entries.
    timeout.resize(25, ' ');
    WriteFile(pc + "/MORVANE.CFG",
              "; MORVANE.CFG of the end-to-end runs\n"
              "me@pc.example            FULL ADDRESS\n"
              "guest                    USER NAME\n"
              "guest                    PASSWORD\n"
              "5551234                  PHONE NUMBER\n"
              "ATZ                      MODEM INIT\n" +
                  timeout +
                  "TIME OUT\n"
                  "3                        MAX RETRIES\n"
                  "DL                       DOWNLOAD DIR\n" +
                  extra_config);
    WriteFile(pc + "/AGENDA.1", agenda);
    return pc;
}

// Quotes a word for /bin/sh.
static std::string Quoted(const std::string& s) {
    std::string out = "'";
    // A single quote can't stand inside single quotes, so it closes the word, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string MorvaneCommand(const std::string& pc_dir, const std::string& link, const std::vector<std::string>& args,
                           double time_scale) {
    std::string cmd = "cd " + Quoted(pc_dir) + " && MORVANE_COM1=" + Quoted(link) +
                      " MORVANE_TIME_SCALE=" + std::to_string(time_scale) + " " +
                      Quoted(testsupport::project_binary("morvane"));
    for (const auto& a : args) cmd += " " + Quoted(a);
    return cmd;
}

pid_t StartMorvane(const std::string& pc_dir, const std::string& link, const std::vector<std::string>& args) {
    std::string program = testsupport::project_binary("morvane");
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        // Comes before the open below, so that the relative name morvane.out lands in the PC
        // directory. Status 126 means the setup failed, 127 that the exec did.
        if (chdir(pc_dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open("morvane.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setsid();  // no controlling terminal: a headless run
        setenv("MORVANE_COM1", link.c_str(), 1);
        setenv("MORVANE_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int WaitMorvane(pid_t pid, std::chrono::seconds timeout) {
    if (pid < 0) return -1;
    int status = testsupport::wait_child(pid, timeout);
    // A run out of time is killed and then waited for again, so that it leaves no zombie; the
    // caller still gets -1.
    if (status == -1) {
        kill(pid, SIGKILL);
        testsupport::wait_child(pid, std::chrono::seconds(5));
    }
    return status;
}

int RunMorvane(const std::string& pc_dir, const std::string& link, const std::vector<std::string>& args,
               std::chrono::seconds timeout) {
    return WaitMorvane(StartMorvane(pc_dir, link, args), timeout);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// True when `text` holds a log stamp " MM/DD/YYYY HH:MM:SS " at `at`.
static bool StampAt(const std::string& text, std::size_t at) {
    static const char shape[] = " 99/99/9999 99:99:99 ";
    const std::size_t len = sizeof shape - 1;
    if (at + len > text.size()) return false;
    for (std::size_t i = 0; i < len; ++i) {
        char c = text[at + i];
        // A 9 in the shape matches any digit and other characters match themselves, so 99/99/9999
        // passes as a date too.
        if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

std::string WithoutStamps(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (StampAt(text, i)) {
            out += " <stamp> ";
            // The length of the whole stamp, with its leading and trailing space.
            i += 21;
        } else {
            out += text[i++];
        }
    }
    return out;
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // Counts from 0: "abc" against "abd" differs at byte 2. When one text is the start of the
    // other, this ends at the shorter one's length.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                         << ", first difference at byte " << at;
}

std::string WithoutCr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace e2e
