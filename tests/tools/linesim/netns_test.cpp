// The shell account in a network and mount namespace of its own: host
// names of the test's own /etc/hosts, daemons on fixed loopback ports,
// the real telnet client reaching them, the real mail handing letters to
// a real MTA that delivers into the test's mailbox, and nothing left
// running when the simulator ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/linesim_fixture.h"
#include "support/run_program.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LineEnd;
using testsupport::Linesim;
using testsupport::LinesimOptions;

constexpr auto kWait = 10s;

// The whole of a text file ("" if missing).
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Dials, logs on as guest and reads up to the shell's first prompt.
std::string log_on(LineEnd& line) {
    line.send("ATE0\r");
    std::string got = line.read_until("OK\r\n", kWait);
    line.send("ATDT 5551234\r");
    got += line.read_until("login: ", kWait);
    line.send("guest\r");
    got += line.read_until("Password: ", kWait);
    line.send("guest\r");
    got += line.read_until("$ ", kWait);
    return got;
}

// Types a shell command and reads up to the next prompt.
std::string shell(LineEnd& line, const std::string& command) {
    line.send(command + "\r");
    line.read_until(command + "\r\n", kWait);
    return line.read_until("$ ", kWait);
}

// Options for an account with the archie server of the fixture index on
// archie.test port 23.
LinesimOptions archie_account(bool disabled = false) {
    LinesimOptions opts;
    opts.netns.enabled = true;
    opts.netns.hosts = {{"archie.test", "127.0.0.1"}, {"other.test", "127.0.0.2"}};
    std::string command = testsupport::project_binary("archied") + " --port 23 --name archie.test --index " +
                          std::string(MORVANE_SOURCE_DIR) + "/tests/data/archie-index";
    if (disabled) command += " --disabled";
    opts.netns.daemons = {{command, 23}};
    return opts;
}

// True once none of `pids` runs, within ten seconds (a kill takes effect
// a moment after it is sent; a zombie has ended).
bool all_ended(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (pid_t pid : pids) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;  // gone already
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        bool ended = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1;
        ::close(fd);
        if (!ended) return false;
    }
    return true;
}

class Namespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::namespaces_available()) GTEST_SKIP() << "the account's own namespace needs root";
    }
};

TEST_F(Namespace, TheAccountSeesTheTestsHostsAndNoNameServerAndTheMachineKeepsItsOwn) {
    std::string machine_hosts = file_text("/etc/hosts");
    Linesim sim(archie_account());
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_TRUE(log_on(line).ends_with("$ "));
    std::string hosts = shell(line, "cat /etc/hosts");
    EXPECT_NE(hosts.find("127.0.0.1\tarchie.test"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("127.0.0.2\tother.test"), std::string::npos) << hosts;
    EXPECT_EQ(shell(line, "cat /etc/resolv.conf; echo end"), "end\r\n$ ");
    // Only loopback: no other interface is there to reach.
    EXPECT_EQ(shell(line, "tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '"), "lo\r\n$ ");
    EXPECT_EQ(file_text("/etc/hosts"), machine_hosts);
}

TEST_F(Namespace, TheRealTelnetReachesTheDaemonOnPort23ByItsName) {
    Linesim sim(archie_account());
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_TRUE(log_on(line).ends_with("$ "));
    line.send("telnet archie.test\r");
    std::string got = line.read_until("login: ", kWait);
    EXPECT_NE(got.find("Connected to archie.test"), std::string::npos) << got;
    line.send("archie\r");
    got = line.read_until("archie> ", kWait);
    EXPECT_NE(got.find("has the value"), std::string::npos) << got;
    line.send("prog lha\r");
    got = line.read_until("archie> ", kWait);
    EXPECT_NE(got.find("lha213.exe"), std::string::npos) << got;
    EXPECT_NE(got.find("Location: /systems/ibmpc/simtel/compress"), std::string::npos) << got;
    line.send("quit\r");
    got = line.read_until("$ ", kWait);
    EXPECT_NE(got.find("Connection closed"), std::string::npos) << got;

    // A name the hosts file lacks is not found; no name server is asked.
    line.send("telnet archie.nowhere.test\r");
    got = line.read_until("$ ", kWait);
    EXPECT_NE(got.find("Server lookup failure"), std::string::npos) << got;
}

TEST_F(Namespace, DaemonsAndEverythingLeftInTheNamespaceEndWithTheSimulator) {
    Linesim sim(archie_account());
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_TRUE(log_on(line).ends_with("$ "));
    // A session of the daemon and a process of the account, still running.
    line.send("telnet archie.test\r");
    line.read_until("login: ", kWait);
    auto members = sim.namespace_members();
    EXPECT_GE(members.size(), 4u);  // linesim, archied, its session, the account's shell and telnet
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(all_ended(members)) << "a process of the namespace outlived the simulator";
}

TEST_F(Namespace, ADaemonThatNeverListensFailsTheStartWithItsReason) {
    LinesimOptions opts;
    opts.netns.enabled = true;
    opts.netns.daemons = {{"exit 3", 23}};
    Linesim sim(opts);
    EXPECT_FALSE(sim.started());
    EXPECT_NE(sim.diagnostics().find("daemon ended before its port opened: exit 3"), std::string::npos)
        << sim.diagnostics();
}

TEST_F(Namespace, TheRealMailHandsEachLetterToTheMtaWhichDeliversItIntoTheMailbox) {
    LinesimOptions opts;
    opts.netns.enabled = true;
    opts.netns.mail = true;
    Linesim sim(opts);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_TRUE(log_on(line).ends_with("$ "));
    line.send("mail alice@far.test\r");
    std::string got = line.read_until("Subject: ", kWait);
    ASSERT_TRUE(got.ends_with("Subject: ")) << got;
    line.send("Greetings\r");
    line.send("first line\rsecond line\r.\r");
    got = line.read_until("$ ", kWait);
    EXPECT_NE(got.find("EOT"), std::string::npos) << got;
    // exim delivers in a process of its own, just after mail has ended.
    std::string box;
    const std::string mailbox = sim.mailbox();
    testsupport::wait_for_change(
        [&] {
            box = file_text(mailbox);
            return box.find("second line") != std::string::npos;
        },
        mailbox.substr(0, mailbox.rfind('/')), 60s);
    EXPECT_NE(box.find("Envelope-to: alice@far.test"), std::string::npos) << box << sim.mail_log();
    EXPECT_NE(box.find("Subject: Greetings"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nfirst line\nsecond line\n"), std::string::npos) << box;
}

TEST_F(Namespace, WithoutAMailDirectoryTheAccountsMailGoesNowhere) {
    LinesimOptions opts;
    opts.netns.enabled = true;
    Linesim sim(opts);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_TRUE(log_on(line).ends_with("$ "));
    std::string got = shell(line, "echo text | mail -s x bob@far.test; echo status $?");
    EXPECT_NE(got.find("status"), std::string::npos) << got;
    EXPECT_EQ(shell(line, "cmp /usr/sbin/sendmail /bin/false && echo same"), "same\r\n$ ");
}

TEST_F(Namespace, PeersLieAtTheirPackagesPathsAndWhatTheNamespaceWritesThereStaysInside) {
    // A tree such as scripts/peers.sh unpacks: a daemon, a file the
    // machine has too, and a spool to bind where the machine has none.
    const std::string dir = testsupport::make_scratch_dir("netns-peers");
    ASSERT_FALSE(dir.empty());
    const std::string tree = dir + "/root", spool = dir + "/spool";
    std::filesystem::create_directories(tree + "/usr/sbin");
    std::filesystem::create_directories(tree + "/etc");
    std::filesystem::create_directories(spool);
    testsupport::write_file(tree + "/usr/sbin/morvane-peer-probe", "#!/bin/sh\necho probe answers\n");
    ::chmod((tree + "/usr/sbin/morvane-peer-probe").c_str(), 0755);
    testsupport::write_file(tree + "/etc/debian_version", "the tree's copy\n");
    testsupport::write_file(spool + "/article", "in the spool\n");
    const std::string machine_version = file_text("/etc/debian_version");
    LinesimOptions opts;
    opts.netns.enabled = true;
    opts.netns.binds = {{spool, "/var/spool/morvane-probe"}};
    opts.extra_args = {"--peers", tree};
    {
        Linesim sim(opts);
        ASSERT_TRUE(sim.started()) << sim.diagnostics();
        LineEnd line(sim.link());
        ASSERT_TRUE(log_on(line).ends_with("$ "));
        EXPECT_EQ(shell(line, "/usr/sbin/morvane-peer-probe"), "probe answers\r\n$ ");
        EXPECT_EQ(shell(line, "cat /etc/debian_version"), "the tree's copy\r\n$ ");
        EXPECT_EQ(shell(line, "cat /var/spool/morvane-probe/article"), "in the spool\r\n$ ");
        EXPECT_EQ(shell(line, "touch /etc/morvane-probe-written && echo written"), "written\r\n$ ");
        // The machine's own programs are there as before.
        EXPECT_EQ(shell(line, "/usr/bin/env echo still"), "still\r\n$ ");
    }
    EXPECT_FALSE(std::filesystem::exists("/usr/sbin/morvane-peer-probe"));
    EXPECT_FALSE(std::filesystem::exists("/var/spool/morvane-probe"));
    EXPECT_FALSE(std::filesystem::exists("/etc/morvane-probe-written"));
    EXPECT_EQ(file_text("/etc/debian_version"), machine_version);
    // Nothing is left beside the tree (the memory layer's mount point).
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
