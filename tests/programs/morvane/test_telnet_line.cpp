// MORVANE on a telnet: line against Debian's real telnet server: the
// server (inetutils-telnetd) runs the simulator's shell-account login, so
// the same account answers; MORVANE's built-in modem dials the
// connection, logs on, drives ftp and brings the files home through sz,
// the telnet relay and dsz, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr const char* kTelnetd = "/usr/sbin/telnetd";

// telnetd behind the test's own inetd, on a loopback port the system
// picks, logging callers onto the simulator's shell account.
class TelnetServer {
public:
    TelnetServer(const std::string& dir, const std::string& home, const std::string& login_body = "") {
        const std::string account = dir + "/telnet-account";
        WriteFile(account, "guest:guest");
        script_ = dir + "/telnet-login.sh";
        std::string body = login_body;
        if (body.empty())
            body = "exec 3<'" + account + "'\nexec '" + std::string(MORVANE_BIN_DIR) + "/linesim-login' --sandbox '" +
                   home + "'\n";
        WriteFile(script_, "#!/bin/sh\nexport MORVANE_TIME_SCALE=" + std::to_string(kTimeScale) + "\n" + body);
        ::chmod(script_.c_str(), 0755);
        port_file_ = dir + "/telnet-port";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(MORVANE_BIN_DIR "/test-inetd", "test-inetd", port_file_.c_str(), kTelnetd, "-h", "-E",
                    script_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::ifstream in(port_file_);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TelnetServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string line() const { return "telnet:127.0.0.1:" + std::to_string(port_); }

private:
    std::string script_, port_file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class TelnetJob : public ::testing::Test {
protected:
    void SetUp() override {
        struct stat st {};
        if (::stat(kTelnetd, &st) != 0) GTEST_SKIP() << "inetutils-telnetd is not installed";
        peers_ = std::make_unique<Peers>();
        if (!peers_->ready()) GTEST_SKIP() << peers_->why_not();
    }
    std::unique_ptr<Peers> peers_;
};

TEST_F(TelnetJob, TheMainJobBringsEveryFileHomeByteForByte) {
    // A megabyte holding every byte value, runs of 0xFF among them.
    std::string all;
    std::mt19937 rng(7);
    while (all.size() < (1u << 20)) {
        if (all.size() % 4096 == 0) all.append(300, '\xff');
        all.push_back(static_cast<char>(rng() & 0xff));
    }
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    WriteFile(peers_->site() + "/pub/msdos/diskutil/allbytes.bin", all);

    TelnetServer telnet(peers_->dir(), peers_->home());
    ASSERT_GT(telnet.port(), 0);
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\n"
                                     "cd /pub/msdos/diskutil\n"
                                     "get readme.txt\n"
                                     "get cmos22.zip\n"
                                     "get allbytes.bin\n"
                                     "get missing.zip\n"
                                     "STOP\n");
    ASSERT_EQ(RunMorvane(pc, telnet.line(), {}, std::chrono::seconds(180)), 0) << ReadFile(pc + "/MORVANE.LOG");
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/allbytes.bin"), all));
    EXPECT_TRUE(
        SameBytes(ReadFile(pc + "/DL/cmos22.zip"), ReadFile(peers_->site() + "/pub/msdos/diskutil/cmos22.zip")));
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/readme.txt"),
                          WithoutCr(ReadFile(peers_->site() + "/pub/msdos/diskutil/readme.txt"))));
    struct stat st {};
    EXPECT_NE(::stat((pc + "/DL/missing.zip").c_str(), &st), 0);
    const std::string log = WithoutStamps(WithoutCr(ReadFile(pc + "/MORVANE.LOG")));
    for (const char* status : {"Connecting to host: archive.example", "Transferring allbytes.bin",
                               "Downloading files from Internet site ", "Exiting normally."})
        EXPECT_NE(log.find(" <stamp> " + std::string(status) + "\n"), std::string::npos) << status;
    EXPECT_EQ(WithoutStamps(WithoutCr(ReadFile(pc + "/ERROR.LOG"))).find("Connection with host failed"),
              std::string::npos);
}

TEST_F(TelnetJob, ARefusedPortIsBusyAndRedialledToTheLimit) {
    int closed_port;
    {
        TelnetServer probe(peers_->dir(), peers_->home());
        closed_port = probe.port();
    }  // the server is gone: its port refuses
    ASSERT_GT(closed_port, 0);
    const std::string pc = MakePcDir(peers_->dir(), "ftp archive.example\nSTOP\n");
    RunMorvane(pc, "telnet:127.0.0.1:" + std::to_string(closed_port), {}, std::chrono::seconds(180));
    const std::string log = WithoutCr(ReadFile(pc + "/MORVANE.LOG"));
    std::size_t busy = 0;
    for (std::size_t at = log.find("BUSY"); at != std::string::npos; at = log.find("BUSY", at + 1)) ++busy;
    EXPECT_GE(busy, 2u) << log;
    EXPECT_EQ(log.find("CONNECT"), std::string::npos) << log;
}

TEST_F(TelnetJob, TheServerClosingMidRunIsALostCarrier) {
    // The account's login is killed three real seconds into the call,
    // well after the logon, and telnetd closes the connection with it.
    const std::string account = peers_->dir() + "/telnet-account";
    TelnetServer telnet(peers_->dir(), peers_->home(),
                        "(sleep 3; kill -9 $$) &\nexec 3<'" + account + "'\nexec '" + std::string(MORVANE_BIN_DIR) +
                            "/linesim-login' --sandbox '" + peers_->home() + "'\n");
    ASSERT_GT(telnet.port(), 0);
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\n"
                                     "cd /pub/msdos/diskutil\n"
                                     "wait 600\n"
                                     "get readme.txt\n"
                                     "STOP\n");
    RunMorvane(pc, telnet.line(), {}, std::chrono::seconds(180));
    const std::string log = WithoutCr(ReadFile(pc + "/MORVANE.LOG"));
    EXPECT_NE(log.find("Lost carrier with host"), std::string::npos) << log;
    EXPECT_EQ(log.find("Transferring readme.txt"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
