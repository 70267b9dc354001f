// The shell account behind the simulated modem: the log-on dialogue, the
// shell with its sandbox, job control, the end of the call at log-out, and
// the account's ftp reaching the loopback FTP server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ftp_fixture.h"
#include "support/linesim_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FtpServer;
using testsupport::LineEnd;
using testsupport::Linesim;
using testsupport::LinesimOptions;

constexpr auto kWait = 10s;

// The bytes of a file.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Dials (echo off) and reads up to the "login:" prompt; returns what came.
std::string call(LineEnd& line) {
    line.send("ATE0\r");
    line.read_until("OK\r\n", kWait);
    line.send("ATDT 5551234\r");
    return line.read_until("login: ", kWait);
}

// Answers the log-on prompts and reads up to the shell's first prompt.
std::string log_on(LineEnd& line, const std::string& user = "guest", const std::string& password = "guest") {
    std::string got = call(line);
    line.send(user + "\r");
    got += line.read_until("Password: ", kWait);
    line.send(password + "\r");
    got += line.read_until("Terminal type? [vt100] ", kWait);
    got += line.read_until("$ ", kWait);
    return got;
}

// Types a shell command and reads up to the next prompt.
std::string shell(LineEnd& line, const std::string& command) {
    line.send(command + "\r");
    line.read_until(command + "\r\n", kWait);
    return line.read_until("$ ", kWait);
}

TEST(ShellAccount, AsksForLoginPasswordAndTerminalTypeThenRunsAShellInTheSandbox) {
    Linesim sim;
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    std::string got = log_on(line);
    EXPECT_NE(got.find("CONNECT 19200"), std::string::npos) << got;
    EXPECT_NE(got.find("Terminal type"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("$ ")) << got;
    EXPECT_EQ(got.find("Login incorrect"), std::string::npos) << got;

    EXPECT_EQ(shell(line, "echo $HOME:$PATH:$TERM:$USER"),
              sim.sandbox() + ":" + sim.sandbox() + "/bin:vt100:guest\r\n$ ");
    EXPECT_EQ(shell(line, "pwd"), sim.sandbox() + "\r\n$ ");
    // Real programs are on the account's PATH.
    for (const char* program : {"ls", "rm", "sz", "zip", "cat"})
        EXPECT_TRUE(fs::exists(fs::path(sim.sandbox()) / "bin" / program)) << program;
    EXPECT_EQ(shell(line, "echo made > new.txt; cat new.txt"), "made\r\n$ ");
    EXPECT_EQ(file_bytes(fs::path(sim.sandbox()) / "new.txt"), "made\n");
}

TEST(ShellAccount, WrongLogonIsRefusedAndThePasswordIsNeverEchoed) {
    LinesimOptions opts;
    opts.account = "pat:s3cret word";
    Linesim sim(opts);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    call(line);
    struct Try {
        const char* user;
        const char* password;
    } wrong[] = {{"pat", "guess"}, {"guest", "s3cret word"}};
    for (const auto& t : wrong) {
        line.send(std::string(t.user) + "\r");
        EXPECT_EQ(line.read_until("Password: ", kWait), std::string(t.user) + "\r\nPassword: ");
        line.send(std::string(t.password) + "\r");
        std::string got = line.read_until("login: ", kWait);
        EXPECT_EQ(got, "\r\nLogin incorrect\r\nlogin: ") << t.user;
    }
    line.send("pat\r");
    line.read_until("Password: ", kWait);
    line.send("s3cret word\r");
    std::string got = line.read_until("$ ", kWait);
    EXPECT_NE(got.find("Terminal type"), std::string::npos) << got;
    EXPECT_EQ(got.find("s3cret"), std::string::npos) << got;
    // Nor does the password reach the event log.
    for (const auto& l : sim.log_lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(ShellAccount, ThirdWrongLogonEndsTheCall) {
    Linesim sim;
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    call(line);
    for (int i = 0; i < 3; ++i) {
        line.send("guest\r");
        line.read_until("Password: ", kWait);
        line.send("nope\r");
        EXPECT_NE(line.read_until("Login incorrect\r\n", kWait).find("Login incorrect"), std::string::npos);
    }
    std::string got = line.read_until("NO CARRIER\r\n", kWait);
    EXPECT_TRUE(got.ends_with("\r\nNO CARRIER\r\n")) << got;
    EXPECT_EQ(got.find("login:"), std::string::npos) << got;
    line.read_for(kWait);  // ends at the hang-up
    EXPECT_TRUE(line.hung_up());
}

TEST(ShellAccount, JobControlStopsAProgramAndLogoutEndsTheCall) {
    Linesim sim;
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    log_on(line);
    // The program says it is ready once it owns the terminal: bash hands the
    // terminal to the job before the job's first word runs.
    line.send("sh -c 'echo ready; exec sleep 300'\r");
    line.read_until("sleep 300'\r\n", kWait);
    ASSERT_NE(line.read_until("ready\r\n", kWait).find("ready\r\n"), std::string::npos);
    line.send("\x1a");
    std::string got = line.read_until("$ ", kWait);
    EXPECT_NE(got.find("Stopped"), std::string::npos) << got;
    EXPECT_NE(got.find("sleep 300"), std::string::npos) << got;
    // bash keeps the stopped job from the first exit, not the second.
    line.send("exit\r");
    EXPECT_NE(line.read_until("$ ", kWait).find("There are stopped jobs."), std::string::npos);
    line.send("exit\r");
    got = line.read_until("NO CARRIER\r\n", kWait);
    EXPECT_TRUE(got.ends_with("\r\nNO CARRIER\r\n")) << got;
    line.read_for(kWait);  // ends at the hang-up
    EXPECT_TRUE(line.hung_up());
    EXPECT_EQ(sim.count("NOCARRIER"), 1);
}

// The account's shell leaves a job behind that ignores the hang-up, as
// `mail` leaves sendmail delivering the letter just typed. The call's end
// does not cut it short; the simulator's end does.
TEST(ShellAccount, AJobIgnoringTheHangUpOutlivesTheCallButNotTheSimulator) {
    Linesim sim;
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    // The jobs read a pipe this test holds open at both ends: they wait
    // until it writes, whatever happens to the call meanwhile.
    const std::string fifo = sim.sandbox() + "/go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int go = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(go, 0);
    LineEnd line(sim.link());
    log_on(line);
    shell(line, "(trap '' HUP; read word < go; echo \"$word\" > done) &");
    shell(line, "(trap '' HUP; echo $BASHPID > stays.pid; exec sleep 300 < /dev/null) &");
    ASSERT_TRUE(testsupport::wait_for_path(sim.sandbox() + "/stays.pid", kWait));
    line.send("exit\r");
    ASSERT_TRUE(line.read_until("NO CARRIER\r\n", kWait).ends_with("NO CARRIER\r\n"));
    ASSERT_EQ(sim.count("NOCARRIER"), 1);

    ASSERT_EQ(::write(go, "finished\n", 9), 9);
    EXPECT_TRUE(testsupport::wait_for_path(sim.sandbox() + "/done", kWait)) << "the job ended with the call";
    ::close(go);
    pid_t stays = 0;
    std::ifstream(sim.sandbox() + "/stays.pid") >> stays;
    ASSERT_GT(stays, 0);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, stays, 0));
    ASSERT_GE(pidfd, 0) << "the job ended with the call";
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 0), 0) << "the job ended with the call";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the job outlived the simulator";
    ::close(pidfd);
}

TEST(ShellAccount, FileSentWithSzArrivesThroughDszOnTheLine) {
    if (access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed (apt-get install lrzsz)";
    Linesim sim;
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    log_on(line);
    // Every byte value, many times over, with "+++" runs for good measure.
    std::string data;
    for (unsigned i = 0; i < 300000; ++i) data += static_cast<char>((i * 7919u) >> 3);
    data += "+++ATH0\r+++";
    std::ofstream(fs::path(sim.sandbox()) / "big.bin", std::ios::binary) << data;
    std::string download = sim.dir() + "/download";
    fs::create_directories(download);

    line.send("sz big.bin\r");
    std::string got = line.read_until("B00", kWait);
    ASSERT_TRUE(got.ends_with("B00")) << got;
    std::string dsz = testsupport::project_binary("dsz");
    std::vector<char*> argv = {dsz.data(), const_cast<char*>("-r "), download.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, line.fd(), 0);
    posix_spawn_file_actions_adddup2(&actions, line.fd(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, (sim.dir() + "/dsz.err").c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(testsupport::wait_child(pid, 60s), 0) << file_bytes(sim.dir() + "/dsz.err");
    std::string arrived = file_bytes(fs::path(download) / "big.bin");
    EXPECT_EQ(arrived.size(), data.size());
    EXPECT_TRUE(arrived == data) << "the file differs";
    // The shell is back once sz has ended; the call is still up.
    line.send("\r");
    EXPECT_TRUE(line.read_until("$ ", kWait).ends_with("$ "));
    EXPECT_EQ(sim.count("NOCARRIER"), 0);
}

// An FTP site and a shell account whose ftp reaches it.
class AccountFtp : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::project_binary("linesim").empty() || access("/usr/bin/tnftp", X_OK) != 0)
            GTEST_SKIP() << "tnftp is not installed (apt-get install tnftp)";
        scratch_ = testsupport::make_scratch_dir("account-ftp");
        root_ = FtpServer::stage_archive(scratch_ + "/site");
        ASSERT_FALSE(root_.empty());
        ftp_ = std::make_unique<FtpServer>(testsupport::FtpOptions{root_, 32, 0});
        if (!ftp_->available()) GTEST_SKIP() << ftp_->skip_reason();
        ASSERT_TRUE(ftp_->started()) << ftp_->diagnostics();
        LinesimOptions opts;
        opts.ftp_port = ftp_->port();
        sim_ = std::make_unique<Linesim>(opts);
        ASSERT_TRUE(sim_->started()) << sim_->diagnostics();
        line_ = std::make_unique<LineEnd>(sim_->link());
        log_on(*line_);
    }
    void TearDown() override {
        line_.reset();
        sim_.reset();
        ftp_.reset();
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }
    // Types an ftp command and reads until `reply` (or the time-out).
    std::string ftp(const std::string& command, const std::string& reply) {
        line_->send(command + "\r");
        return line_->read_until(reply, kWait);
    }
    // Starts ftp on a site name and logs on anonymously.
    void open_site(const std::string& site, const std::string& user) {
        EXPECT_NE(ftp("ftp " + site, "Name (").find("Connected to"), std::string::npos);
        EXPECT_NE(ftp(user, "Password:").find("331"), std::string::npos);
        std::string got = ftp("me@example.org", "ftp> ");
        EXPECT_NE(got.find("230"), std::string::npos) << got << ftp_->diagnostics();
    }
    std::string scratch_, root_;
    std::unique_ptr<FtpServer> ftp_;
    std::unique_ptr<Linesim> sim_;
    std::unique_ptr<LineEnd> line_;
};

TEST_F(AccountFtp, RepliesTheAgendaWaitsForAppearAndFilesArriveWhole) {
    open_site("ftp.simtel.net", "anonymous");
    struct Step {
        const char* command;
        const char* reply;
    } steps[] = {
        {"hash", "Hash mark printing on"},
        {"bin", "200 Type set to I"},
        {"cd /pub/msdos/nothere", "550 /pub/msdos/nothere: No such file or directory"},
        {"cd /pub/msdos/diskutil/readme.txt", "550 /pub/msdos/diskutil/readme.txt: Not a directory"},
        {"cd /pub/msdos/diskutil", "250 CWD command successful"},
        {"get cmos22.zip", "226 Transfer complete"},
        {"get dskchk13.zip", "bytes received in"},
        {"get none.zip", "550 none.zip: No such file or directory"},
        {"asc", "200 Type set to A"},
        {"get readme.txt", "226 Transfer complete"},
        {"ls -lt", "226 Transfer complete"},
    };
    for (const auto& s : steps) {
        std::string got = ftp(s.command, s.reply);
        EXPECT_NE(got.find(s.reply), std::string::npos) << s.command << " gave:\n" << got;
        line_->read_until("ftp> ", kWait);
    }
    fs::path site = fs::path(root_) / "pub/msdos/diskutil";
    fs::path home = sim_->sandbox();
    for (const char* name : {"cmos22.zip", "dskchk13.zip"})
        EXPECT_EQ(file_bytes(home / name), file_bytes(site / name)) << name;
    // A text file crosses in ASCII mode: the same lines on a Unix host.
    std::string text = file_bytes(site / "readme.txt");
    std::erase(text, '\r');
    EXPECT_EQ(file_bytes(home / "readme.txt"), text);
    EXPECT_FALSE(fs::exists(home / "none.zip"));
    EXPECT_NE(ftp("bye", "$ ").find("221"), std::string::npos);
}

TEST_F(AccountFtp, ListingIsNewestFirstAndFtpIsAnAnonymousNameToo) {
    open_site("wuarchive.wustl.edu", "ftp");
    ftp("cd /pub/msdos/leech", "ftp> ");
    std::string got = ftp("ls -lt", "226 Transfer complete");
    auto third = got.find("third.bin"), second = got.find("second.txt"), first = got.find("first.txt");
    ASSERT_NE(first, std::string::npos) << got;
    EXPECT_LT(third, second);
    EXPECT_LT(second, first);
    EXPECT_NE(got.find("Jun  3  1992"), std::string::npos) << got;
}

TEST_F(AccountFtp, StalledTransferIsSuspendedWithControlZ) {
    open_site("ftp.simtel.net", "anonymous");
    ftp("bin", "ftp> ");
    ftp("cd /pub/msdos/games", "ftp> ");
    ftp_->freeze();
    line_->send("get tetris3.zip\r");
    // Once ftp names the files it has left its prompt and the transfer waits.
    ASSERT_NE(line_->read_until("remote: tetris3.zip", kWait).find("remote: tetris3.zip"), std::string::npos);
    line_->send("\x1a");
    std::string got = line_->read_until("$ ", kWait);
    ftp_->thaw();
    EXPECT_NE(got.find("Stopped"), std::string::npos) << got;
}

TEST_F(AccountFtp, HostsUnderInvalidAreLookedUpAndNotFound) {
    std::string got = ftp("ftp no.such.host.invalid", "ftp> ");
    EXPECT_EQ(got.find("Connected to"), std::string::npos) << got;
    EXPECT_NE(got.find("Can't lookup `no.such.host.invalid:ftp'"), std::string::npos) << got;
    ftp("bye", "$ ");
}

}  // namespace
