// A host that floods the line faster than MORVANE reads cannot hold off
// the end of the run: SIGTERM, SIGHUP and SIGINT, and Ctrl-C typed in the
// terminal, end a flooded run in order within two seconds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "support/case_names.h"
#include "support/tmux.h"

namespace e2e {
namespace {

using std::chrono::steady_clock;

// A "modem" on a loopback port that sends nothing but text, as fast as the
// connection takes it, from the moment MORVANE connects until it hangs up.
class FloodHost {
public:
    FloodHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodHost() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    FloodHost(const FloodHost&) = delete;
    FloodHost& operator=(const FloodHost&) = delete;
    std::string link() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // Bytes the connection has taken so far.
    long long sent() const { return sent_; }

private:
    void Serve() {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const std::string text = [] {
            std::string t;
            while (t.size() < 64 * 1024) t += "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO\r\n";
            return t;
        }();
        while (!stop_) {
            const ssize_t n = ::send(c, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ += n;
        }
        ::close(c);
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
};

// Waits until the host has sent `bytes` more than it had: MORVANE is
// reading the flood.
bool FloodUnderWay(const FloodHost& host, long long bytes) {
    const long long from = host.sent();
    for (auto end = steady_clock::now() + std::chrono::seconds(30); steady_clock::now() < end;) {
        if (host.sent() - from >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct FloodCase {
    const char* title;
    int signo;
    const char* line;  // the status line the end logs
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.title; }

const FloodCase kSignals[] = {
    {"SIGTERM", SIGTERM, "Ended by SIGTERM"},
    {"SIGHUP", SIGHUP, "Ended by SIGHUP"},
    {"SIGINT", SIGINT, "Ended by SIGINT"},
};

class FloodSignal : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodSignal, EndsTheFloodedRunInOrderWithinTwoSeconds) {
    const FloodCase& c = GetParam();
    char dir[] = "/tmp/morvane-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    FloodHost host;
    ASSERT_GT(host.port(), 0);
    // The modem's "OK" never comes: the set-up wait takes the flood in.
    const std::string pc = MakePcDir(dir, "STOP\n");
    const pid_t morvane = StartMorvane(pc, host.link(), {});
    ASSERT_GT(morvane, 0);
    ASSERT_TRUE(FloodUnderWay(host, 16 << 20)) << ReadFile(pc + "/morvane.out");

    const auto signalled = steady_clock::now();
    ASSERT_EQ(::kill(morvane, c.signo), 0);
    const int status = WaitMorvane(morvane, std::chrono::seconds(20));
    const auto took = steady_clock::now() - signalled;
    ASSERT_EQ(status, 0) << "the orderly end, as after any run";
    EXPECT_LE(took, std::chrono::seconds(2)) << std::chrono::duration<double>(took).count() << " s";
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    const std::size_t line = log.find(c.line), end = log.find("Exiting normally.");
    EXPECT_NE(line, std::string::npos) << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    EXPECT_NE(end, std::string::npos);
    EXPECT_LT(line, end);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Flood, FloodSignal, ::testing::ValuesIn(kSignals), testsupport::TitleName{});

// Ctrl-C typed at MORVANE's screen is the keyboard's interrupt, as SIGINT
// from a terminal would be: a flooded run ends by it in order.
TEST(FloodKeys, CtrlCInTheTerminalEndsTheFloodedRunInOrder) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "no tmux";
    char dir[] = "/tmp/morvane-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    FloodHost host;
    ASSERT_GT(host.port(), 0);
    const std::string pc = MakePcDir(dir, "STOP\n");
    testsupport::TmuxSession term(MorvaneCommand(pc, host.link(), {}));
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(FloodUnderWay(host, 16 << 20)) << term.capture();
    const auto typed = steady_clock::now();
    ASSERT_TRUE(term.send_keys({"C-c"}));
    const std::optional<int> status = term.wait_exit(std::chrono::seconds(20));
    const auto took = steady_clock::now() - typed;
    ASSERT_TRUE(status.has_value()) << term.capture();
    EXPECT_EQ(*status, 0);
    EXPECT_LE(took, std::chrono::seconds(2)) << std::chrono::duration<double>(took).count() << " s";
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Ended by SIGINT"), std::string::npos) << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace e2e
