// MORVANE on an ip232: line through tcpser, the Hayes modem emulator
// (built from its source into the build tree by scripts/tcpser.sh): its
// virtual serial port speaks ip232 (0xFF doubled, DCD and DTR as control
// messages), and its modem dials the shell account: the simulator's
// login on a pseudo-terminal behind a plain TCP port (socat), as a dial-up
// host's modem line would give it. (tcpser and inetutils telnetd never
// finish their option negotiation, the server waiting for an answer
// tcpser does not give.) The main job brings a megabyte of every byte
// value home byte for byte, and a carrier tcpser drops is seen at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "support/peers.h"

namespace e2e {
namespace {

const std::string kTcpser = std::string(MORVANE_BINARY_DIR) + "/tcpser/tcpser";

// A loopback port nobody listens on now.
int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// True when something listens on the loopback port (read from the
// kernel's table: a probe connection would be taken for tcpser's client).
bool Listening(int port) {
    char want[16];
    std::snprintf(want, sizeof want, ":%04X ", port);
    std::ifstream in("/proc/net/tcp");
    for (std::string line; std::getline(in, line);)
        if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
    return false;
}

// A program listening on a loopback port of its own, ended with the
// object; its output to `log` (when given).
class ListeningProgram {
public:
    ListeningProgram(int port, const std::vector<std::string>& argv, const std::string& log = "") : port_(port) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!log.empty() && std::freopen(log.c_str(), "w", stdout)) ::dup2(STDOUT_FILENO, STDERR_FILENO);
            std::vector<char*> v;
            for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
            v.push_back(nullptr);
            ::execv(v[0], v.data());
            ::_exit(127);
        }
        for (int i = 0; i < 250 && !Listening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~ListeningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ListeningProgram(const ListeningProgram&) = delete;
    ListeningProgram& operator=(const ListeningProgram&) = delete;
    int port() const { return Listening(port_) ? port_ : 0; }

private:
    int port_;
    pid_t pid_ = -1;
};

// tcpser with one ip232 port on loopback, and its port for incoming calls
// (which it always opens) on another free one; its log in the directory.
class Tcpser : public ListeningProgram {
public:
    explicit Tcpser(const std::string& dir, int port = FreePort())
        : ListeningProgram(
              port, {kTcpser, "-v", std::to_string(port), "-p", std::to_string(FreePort()), "-s", "38400", "-l", "4"},
              dir + "/tcpser.log") {}
    bool ready() const { return port() > 0; }
    std::string line() const { return "ip232:127.0.0.1:" + std::to_string(port()); }
};

// The shell account on a pseudo-terminal of its own for each call to a
// loopback port: socat runs `script` per connection.
class AccountPort : public ListeningProgram {
public:
    AccountPort(const std::string& script, int port = FreePort())
        : ListeningProgram(port,
                           {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                            "EXEC:" + script + ",pty,setsid,ctty,stderr"}) {}
};

// The login script for the simulator's account; `before` runs first.
std::string AccountScript(const std::string& dir, const std::string& home, const std::string& before = "") {
    WriteFile(dir + "/account", "guest:guest");
    const std::string script = dir + "/account-login.sh";
    WriteFile(script, "#!/bin/sh\nexport MORVANE_TIME_SCALE=" + std::to_string(kTimeScale) + "\n" + before +
                          "exec 3<'" + dir + "/account'\nexec '" + std::string(MORVANE_BIN_DIR) +
                          "/linesim-login' --sandbox '" + home + "'\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

class Ip232Job : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kTcpser.c_str(), X_OK) != 0)
            GTEST_SKIP() << "tcpser is not built (scripts/tcpser.sh " << MORVANE_BINARY_DIR << ")";
        if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
        peers_ = std::make_unique<Peers>();
        if (!peers_->ready()) GTEST_SKIP() << peers_->why_not();
    }
    // A PC directory whose number dials the account through tcpser.
    std::string PcDir(const AccountPort& account, const std::string& agenda) {
        return MakePcDir(peers_->dir(), agenda, kRunTimeout,
                         "127.0.0.1:" + std::to_string(account.port()) + " PHONE NUMBER\n");
    }
    std::unique_ptr<Peers> peers_;
};

TEST_F(Ip232Job, TheMainJobThroughTcpserBringsAMegabyteOfEveryByteHome) {
    std::string all;
    std::mt19937 rng(23);
    while (all.size() < (1u << 20)) {
        if (all.size() % 4096 == 0) all += std::string(300, '\xff') + std::string("\xff\x01\xff\x00\r\0", 6);
        all.push_back(static_cast<char>(rng() & 0xff));
    }
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    WriteFile(peers_->site() + "/pub/msdos/diskutil/allbytes.bin", all);
    AccountPort account(AccountScript(peers_->dir(), peers_->home()));
    ASSERT_GT(account.port(), 0);
    Tcpser tcpser(peers_->dir());
    ASSERT_TRUE(tcpser.ready()) << ReadFile(peers_->dir() + "/tcpser.log");
    const std::string pc = PcDir(account,
                                 "ftp archive.example\n"
                                 "cd /pub/msdos/diskutil\n"
                                 "get readme.txt\n"
                                 "get allbytes.bin\n"
                                 "STOP\n");
    ASSERT_EQ(RunMorvane(pc, tcpser.line(), {}, std::chrono::seconds(240)), 0) << ReadFile(pc + "/MORVANE.LOG");
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/allbytes.bin"), all)) << ReadFile(pc + "/ERROR.LOG");
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/readme.txt"),
                          WithoutCr(ReadFile(peers_->site() + "/pub/msdos/diskutil/readme.txt"))));
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    // tcpser's control messages never show as text.
    EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
    EXPECT_NE(log.find("Exiting normally."), std::string::npos) << log;
}

TEST_F(Ip232Job, ACarrierTcpserDropsIsSeenAtOnce) {
    // The account's login is killed three real seconds into the call, well
    // after the logon: the call's connection closes, tcpser drops DCD.
    AccountPort account(AccountScript(peers_->dir(), peers_->home(), "(sleep 3; kill -9 $$) &\n"));
    ASSERT_GT(account.port(), 0);
    Tcpser tcpser(peers_->dir());
    ASSERT_TRUE(tcpser.ready()) << ReadFile(peers_->dir() + "/tcpser.log");
    const std::string pc = PcDir(account,
                                 "ftp archive.example\n"
                                 "cd /pub/msdos/diskutil\n"
                                 "wait 600\n"
                                 "get readme.txt\n"
                                 "STOP\n");
    const auto start = std::chrono::steady_clock::now();
    RunMorvane(pc, tcpser.line(), {}, std::chrono::seconds(120));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = WithoutCr(ReadFile(pc + "/MORVANE.LOG"));
    EXPECT_NE(log.find("Lost carrier with host"), std::string::npos) << log;
    EXPECT_EQ(log.find("Transferring readme.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
    // Not at the end of the 600-second pause (30 s here).
    EXPECT_LT(took, std::chrono::seconds(20)) << log;
}

}  // namespace
}  // namespace e2e
