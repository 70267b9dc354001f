// The linesim program over a real pseudo-terminal: the modem as a serial
// program meets it, the bridge to a host command, the end of a call and
// the event log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/linesim_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LineEnd;
using testsupport::Linesim;
using testsupport::LinesimOptions;

// The guard time at the fixture's scale (0.7 program s * 0.02), with room.
constexpr auto kGuardPause = 60ms;

// Options with a host command and a dial table.
LinesimOptions with_host(const std::string& host, const std::string& dial = "") {
    LinesimOptions opts;
    opts.host = host;
    opts.dial = dial;
    return opts;
}

// Switches the echo off and dials; returns what the modem answered.
std::string dial(LineEnd& line, const std::string& number) {
    // Echo has to be off before the dial, or the typed ATDT line would come back in front of the
    // result and break the exact comparisons in the tests.
    line.send("ATE0\r");
    line.read_until("OK\r\n", 5s);
    line.send("ATDT " + number + "\r");
    // A result arrives framed as "\r\nBUSY\r\n", so one read stops at the leading line end and the
    // second brings the word itself. A longer answer, such as RING followed by more, would be left
    // partly unread for the caller.
    std::string reply = line.read_until("\r\n", 5s);
    return reply + line.read_until("\r\n", 5s);
}

TEST(LinesimProgram, DialsFollowTheTableAndAreLogged) {
    Linesim sim(with_host("cat", "555 = BUSY, NO DIALTONE, CONNECT 14400\n* = ERROR\n"));
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_TRUE(line.is_open());
    line.send("AT\r");
    // The echo is still on here: "AT\r" comes back first, then "\r\nOK\r\n".
    EXPECT_EQ(line.read_until("OK\r\n", 5s), "AT\r\r\nOK\r\n");
    EXPECT_EQ(dial(line, "555"), "\r\nBUSY\r\n");
    // The number 1 has no entry of its own and falls to "*". The dial between the calls to 555
    // does not use up a result of 555, whose next answer is still NO DIALTONE.
    EXPECT_EQ(dial(line, "1"), "\r\nERROR\r\n");
    EXPECT_EQ(dial(line, "555"), "\r\nNO DIALTONE\r\n");
    EXPECT_EQ(dial(line, "555"), "\r\nCONNECT 14400\r\n");
    // The log is written by another process, so the test waits for the CONNECT event before it
    // compares the DIAL lines.
    ASSERT_TRUE(sim.wait_count("CONNECT", 1, 5s));
    std::vector<std::string> dials;
    for (const auto& l : sim.log_lines())
        if (l.starts_with("DIAL")) dials.push_back(l);
    EXPECT_EQ(dials, (std::vector<std::string>{"DIAL 555 BUSY", "DIAL 1 ERROR", "DIAL 555 NO DIALTONE",
                                               "DIAL 555 CONNECT 14400"}));
    EXPECT_EQ(sim.log_lines().front(), "CMD AT");
}

TEST(LinesimProgram, HostCommandIsBridgedBothWays) {
    // The host's terminal does not echo, so every byte that comes back was
    // carried to cat and back by the bridge.
    Linesim sim(with_host("stty -echo; echo ready; exec cat"));
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_EQ(dial(line, "1"), "\r\nCONNECT 19200\r\n");
    // Seeing "ready" proves that stty has already run. Text sent earlier could still be echoed by
    // the host's terminal and come back twice.
    ASSERT_EQ(line.read_until("ready\r\n", 5s), "ready\r\n");
    line.send("hello host\r");
    // The carriage return sent comes back as "\r\n": the host's terminal turns it into a newline
    // on input and adds the carriage return on output.
    EXPECT_EQ(line.read_until("\r\n", 5s), "hello host\r\n");
    std::string bulk, expected;
    for (int i = 0; i < 500; ++i) {
        bulk += "line " + std::to_string(i) + "\r";
        expected += "line " + std::to_string(i) + "\r\n";
    }
    line.send(bulk);
    // Comparing the whole text, not just its end, catches a byte lost, doubled or out of order
    // among the 500 lines.
    EXPECT_EQ(line.read_until("line 499\r\n", 10s), expected);
}

TEST(LinesimProgram, HostEndingGivesNoCarrierDropsTheLineAndOffersAFreshOne) {
    Linesim sim(with_host("printf 'goodbye\\n'"));
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    // Taken before the call, because the fresh line is recognised by the link no longer pointing
    // at this first terminal.
    std::string first = sim.link_target();
    {
        LineEnd line(sim.link());
        ASSERT_NE(dial(line, "1").find("CONNECT"), std::string::npos);
        std::string got = line.read_until("NO CARRIER\r\n", 5s);
        EXPECT_NE(got.find("goodbye\r\n"), std::string::npos) << got;
        EXPECT_TRUE(got.ends_with("\r\nNO CARRIER\r\n")) << got;
        line.read_for(10s);  // ends at the hang-up
        EXPECT_TRUE(line.hung_up()) << "the master must close after the call";
    }
    ASSERT_TRUE(sim.wait_new_line(first, 5s));
    LineEnd again(sim.link());
    again.send("AT\r");
    EXPECT_EQ(again.read_until("OK\r\n", 5s), "AT\r\r\nOK\r\n");
    auto lines = sim.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NOCARRIER"), lines.end());
}

TEST(LinesimProgram, EscapeAndHangUpEndTheHostAndTheLine) {
    // exec keeps the process number, so the number the shell writes for itself is also that of
    // cat.
    Linesim sim(with_host("echo $$ > host.pid; exec cat"));
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_NE(dial(line, "1").find("CONNECT"), std::string::npos);
    line.send("x\r");
    // One "x" is the echo of the host's terminal, the other is cat's copy. Once both are here cat
    // is running, and the pid file was written before it.
    line.read_until("x\r\nx\r\n", 5s);
    // The escape counts only after a silence of at least the guard time, about 14 ms at this
    // scale. Without the pause "+++" would follow the host's traffic too closely.
    std::this_thread::sleep_for(kGuardPause);
    line.send("+++");
    EXPECT_EQ(line.read_until("OK\r\n", 5s), "\r\nOK\r\n");
    line.send("ATH0\r");
    EXPECT_EQ(line.read_until("NO CARRIER\r\n", 5s), "\r\nOK\r\n\r\nNO CARRIER\r\n");
    line.read_for(10s);  // ends at the hang-up
    EXPECT_TRUE(line.hung_up());

    // The host was started in the simulator's working directory.
    std::ifstream pid_file("host.pid");
    pid_t host = 0;
    ASSERT_TRUE(pid_file >> host);
    std::filesystem::remove("host.pid");
    // Signal 0 sends nothing and only asks whether the process exists. An ended process that
    // nobody has waited for still exists, so this also requires the host to have been reaped.
    EXPECT_NE(::kill(host, 0), 0) << "the host must be gone after the hang-up";
    for (const char* event : {"ESCAPE", "HANGUP", "NOCARRIER"}) EXPECT_EQ(sim.count(event), 1) << event;
}

TEST(LinesimProgram, RingAnsweredAndHungUpKeepsTheLineForTheRedial) {
    Linesim sim(with_host("cat", "* = RING, CONNECT\n"));
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    EXPECT_EQ(dial(line, "1"), "\r\nRING\r\n");
    line.send("ATA\r");
    EXPECT_EQ(line.read_until("CONNECT 19200\r\n", 5s), "\r\nCONNECT 19200\r\n");
    std::this_thread::sleep_for(kGuardPause);
    line.send("+++");
    line.read_until("OK\r\n", 5s);
    line.send("ATH0\r");
    EXPECT_EQ(line.read_until("NO CARRIER\r\n", 5s), "\r\nOK\r\n\r\nNO CARRIER\r\n");
    // The redial takes the second result of the table, a bare CONNECT without a speed, on the same
    // open terminal. In the test above, the same escape and ATH0 ended with the line hung up.
    EXPECT_EQ(dial(line, "1"), "\r\nCONNECT\r\n");
    EXPECT_FALSE(line.hung_up());
    EXPECT_EQ(sim.count("RING"), 1);
}

TEST(LinesimProgram, TerminationRemovesTheLinkAndEndsTheCall) {
    Linesim sim(with_host("echo $$ > host2.pid; exec cat"));
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    LineEnd line(sim.link());
    ASSERT_NE(dial(line, "1").find("CONNECT"), std::string::npos);
    line.send("y\r");
    line.read_until("y\r\ny\r\n", 5s);
    EXPECT_EQ(sim.stop(), 0);
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // too, and a link left behind would go unnoticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.link())));
    std::ifstream pid_file("host2.pid");
    pid_t host = 0;
    ASSERT_TRUE(pid_file >> host);
    std::filesystem::remove("host2.pid");
    EXPECT_NE(::kill(host, 0), 0);
}

// Runs linesim with `args` and returns its exit status and standard error.
std::pair<int, std::string> run_linesim(const std::vector<std::string>& args) {
    std::string dir = testsupport::make_scratch_dir("linesim-args");
    std::string err_path = dir + "/err";
    std::vector<std::string> all = {testsupport::project_binary("linesim")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must therefore not change or go away
    // before the spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, and `pid` means something only
    // when it returns 0. A failed spawn gives -1, which cannot pass for the status 2 expected of a
    // refusal.
    int status = rc == 0 ? testsupport::wait_child(pid, 10s) : -1;
    std::ifstream in(err_path);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return {status, err};
}

TEST(LinesimProgram, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--host", "cat"}, "--link PATH is required"},
        {{"--link", "/tmp/x", "--bogus", "1"}, "unknown option --bogus"},
        {{"--link", "/tmp/x", "--host"}, "missing value after --host"},
        {{"--link", "/tmp/x", "--host", "cat", "--ftp-port", "http"}, "bad --ftp-port"},
        {{"--link", "/tmp/x", "--host", "cat", "--guard", "-1"}, "bad --guard"},
        {{"--link", "/tmp/x"}, "needs --sandbox"},
        {{"--link", "/tmp/x", "--sandbox", "/tmp", "--account", "nocolon"}, "USER:PASSWORD"},
        {{"--link", "/tmp/x", "--host", "cat", "--dial", "/nonexistent/tab"}, "cannot read dial table"},
    };
    // Status 2 alone would not tell one refusal from another, so the message must match as well.
    for (const auto& c : cases) {
        auto [status, err] = run_linesim(c.args);
        EXPECT_EQ(status, 2) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << "got: " << err;
    }
}

TEST(LinesimProgram, MalformedDialTableStopsTheStart) {
    Linesim sim(with_host("cat", "555 = BUZY\n"));
    EXPECT_FALSE(sim.started());
    // The reason names the line of the table and quotes the unknown word, so the misspelt entry
    // can be found.
    EXPECT_NE(sim.diagnostics().find("line 1: unknown result \"BUZY\""), std::string::npos) << sim.diagnostics();
}

}  // namespace
