// MORVANE against a real Linux login: Debian's /bin/login (with PAM)
// behind inetutils-telnetd, reached through a telnet: line. Such a host
// never asks "Terminal type"; the logon must end at the shell's prompt,
// a message of the day with "$" in it notwithstanding, and a refused
// password must end the run in order.
//
// The test user exists only inside a mount namespace of the test's own:
// copies of /etc/passwd, /etc/shadow and /etc/group holding the user are
// bound over the real ones there, and /run and /var/log are private
// tmpfs mounts, so login's records (utmp, wtmp, lastlog, btmp) and the
// dynamic message of the day never touch the machine. The namespace, and
// the user with it, are gone when the server ends.
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr const char* kUser = "mvtest";
constexpr int kUid = 2999;
// Seventeen characters: longer than the nine the settings once kept.
constexpr const char* kPassword = "Correct-Horse-17c";

// The account's login profile: a greeting that speaks of "$", "#" and
// ">", then a real second of quiet (a slow host's mail check) before
// bash prints its prompt. Anything typed during that second is caught
// and kept in typed-early.txt, where the shell would never see it.
constexpr const char* kProfile =
    "echo 'Your balance: $ 5.00 - pay in $ or # only; > see the notice'\n"
    "sleep 1\n"
    "if read -t 0; then IFS= read -r early; printf '%s\\n' \"$early\" > \"$HOME/typed-early.txt\"; fi\n";

// /bin/login behind telnetd in the test's mount namespace, with one user.
class RealLoginHost {
public:
    explicit RealLoginHost(const std::string& dir) : dir_(dir) {
        ::chmod(dir_.c_str(), 0755);  // the user reaches its home inside
        const std::string home = this->home();
        ::mkdir(home.c_str(), 0755);
        WriteFile(home + "/.bash_profile", kProfile);
        [[maybe_unused]] int rc = ::chown(home.c_str(), kUid, kUid);
        rc = ::chown((home + "/.bash_profile").c_str(), kUid, kUid);

        crypt_data data{};
        const char* hash = ::crypt_r(kPassword, "$6$morvanetest$", &data);
        const std::string entry = std::string(kUser) + ":x:" + std::to_string(kUid) + ":" + std::to_string(kUid);
        WriteFile(dir_ + "/passwd", ReadFile("/etc/passwd") + entry + ":MORVANE test:" + home + ":/bin/bash\n");
        WriteFile(dir_ + "/group", ReadFile("/etc/group") + kUser + ":x:" + std::to_string(kUid) + ":\n");
        WriteFile(dir_ + "/shadow",
                  ReadFile("/etc/shadow") + kUser + ":" + (hash ? hash : "!") + ":19000:0:99999:7:::\n");
        ::chmod((dir_ + "/shadow").c_str(), 0600);
        WriteFile(dir_ + "/motd", "Calls cost $ 2 an hour.\n# The shell host of the tests #\n");

        const std::string script = dir_ + "/login-ns.sh";
        WriteFile(script,
                  "set -e\n"
                  "mount --make-rprivate /\n"
                  "mount -t tmpfs -o mode=0755 tmpfs /run\n"
                  "mount -t tmpfs -o mode=0755 tmpfs /var/log\n"
                  "for f in passwd shadow group; do mount --bind '" +
                      dir_ +
                      "'/$f /etc/$f; done\n"
                      "[ ! -f /etc/motd ] || mount --bind '" +
                      dir_ + "'/motd /etc/motd\n" + "exec '" + MORVANE_BIN_DIR + "/test-inetd' '" + dir_ +
                      "/telnet-port' " + kTelnetd + " -h\n");
        server_ = std::make_unique<TelnetServer>(
            dir_ + "/telnet-port",
            std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "sh", script});
    }
    std::string home() const { return dir_ + "/home"; }
    TelnetServer& server() { return *server_; }

private:
    std::string dir_;
    std::unique_ptr<TelnetServer> server_;
};

// The program seconds the logon's waits took, from the wait trace.
double LogonSeconds(const std::string& trace) {
    double total = 0;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("@logon.cpp:") == std::string::npos) continue;
        const std::size_t at = line.find(" took=");
        if (at != std::string::npos) total += std::atof(line.c_str() + at + 6);
    }
    return total;
}

class RealLogin : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the test user's mount namespace needs root";
        struct stat st {};
        if (!testsupport::have_peer("usr/sbin/telnetd")) GTEST_SKIP() << testsupport::peer_missing("usr/sbin/telnetd");
        if (::stat("/bin/login", &st) != 0) GTEST_SKIP() << "no /bin/login";
        dir_ = testsupport::make_scratch_dir("login");
        ASSERT_FALSE(dir_.empty());
        host_ = std::make_unique<RealLoginHost>(dir_);
        ASSERT_GT(host_->server().port(), 0) << "telnetd did not start";
        ::setenv("MORVANE_STATUS", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("MORVANE_STATUS");
        ::unsetenv("MORVANE_TRACE");
        host_.reset();
        if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
    }
    // A PC directory logging on as the test user with `password`; the
    // number dialled is the server's host:port (the line is "telnet:").
    std::string PcDir(const std::string& password, const std::string& agenda) {
        const std::string pc = MakePcDir(dir_, agenda);
        WriteFile(pc + "/MORVANE.CFG",
                  std::string(kUser) + " USER NAME\n" + password +
                      " PASSWORD\nlocalhost:" + std::to_string(host_->server().port()) +
                      " PHONE NUMBER\nATZ MODEM INIT\n60 TIME OUT\n2 MAX RETRIES\nDL DOWNLOAD DIR\n");
        ::setenv("MORVANE_TRACE", (pc + "/trace.txt").c_str(), 1);
        return pc;
    }
    std::string dir_;
    std::unique_ptr<RealLoginHost> host_;
};

TEST_F(RealLogin, TheLogonEndsAtTheShellPromptWithoutATerminalTypeQuestion) {
    // The first task line is read before the logon and sends nothing.
    const std::string pc = PcDir(kPassword,
                                 "send \n"
                                 "send echo logged-on-as-$USER > marker.txt|\n"
                                 "wait 2\n"
                                 "STOP\n");
    const auto start = std::chrono::steady_clock::now();
    const int status = RunMorvane(pc, "telnet:", {}, std::chrono::seconds(120));
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_EQ(status, 0) << log << ReadFile(pc + "/ERROR.LOG");
    // The 17-character password was taken: the shell ran the agenda's line,
    // and nothing was typed into the profile's quiet second.
    EXPECT_EQ(ReadFile(host_->home() + "/marker.txt"), std::string("logged-on-as-") + kUser + "\n") << log;
    EXPECT_EQ(ReadFile(host_->home() + "/typed-early.txt"), "") << log;
    EXPECT_EQ(log.find("Login incorrect"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);  // never echoed, never logged
    // The logon ends a moment after the prompt, not 180 s of silence later:
    // its waits take the profile's second (20 program seconds here), and
    // two of quiet after the prompt.
    const double logon = LogonSeconds(ReadFile(pc + "/trace.txt"));
    EXPECT_LT(logon, 60.0) << ReadFile(pc + "/trace.txt");
    std::printf("real login: the logon's waits took %.1f program seconds; the whole run %.2f real seconds at %.2f\n",
                logon, real, kTimeScale);
}

TEST_F(RealLogin, ARefusedPasswordEndsTheRunInOrderWithItsOwnStatus) {
    const std::string pc = PcDir("wrong-password-x", "send \nsend echo never > marker.txt|\nSTOP\n");
    const int status = RunMorvane(pc, "telnet:", {}, std::chrono::seconds(120));
    EXPECT_EQ(status, 24);
    const std::string log = WithoutCr(ReadFile(pc + "/MORVANE.LOG"));
    EXPECT_NE(log.find("Login incorrect"), std::string::npos) << log;
    EXPECT_NE(log.find(" Logon refused by the host - see ERROR.LOG\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Error - Exiting..."), std::string::npos) << log;
    EXPECT_EQ(log.find("login: bye"), std::string::npos) << "the end typed into the login prompt\n" << log;
    EXPECT_EQ(log.find("Connection with host failed"), std::string::npos) << log;
    EXPECT_NE(ReadFile(pc + "/ERROR.LOG")
                  .find(std::string(" ! Logon refused: the host refused the user name or "
                                    "password of ") +
                        kUser),
              std::string::npos)
        << ReadFile(pc + "/ERROR.LOG");
    EXPECT_NE(ReadFile(pc + "/morvane.out").find("The host refused the user name or password"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(host_->home() + "/marker.txt"));
}

}  // namespace
}  // namespace e2e
