// Terminal mode and the hot keys in a real terminal (tmux) against the line
// simulator's shell account and the FTP site on loopback: the stand-alone
// terminal of /TERM, dialled and logged into by hand, with the command
// menu and a file received with PgDn; the hot keys during an agenda run;
// Remain at Site and Remain Online from the key to the end of the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/tmux.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMainTitle = "MORVANE  Communications  Version 2.0";
constexpr const char* kReturnTitle = "ALT-Q returns to MORVANE";

// The pane's rows, top to bottom.
std::vector<std::string> Rows(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// The first row holding `text`, or -1.
int RowOf(testsupport::TmuxSession& term, const std::string& text) {
    const std::vector<std::string> rows = Rows(term.capture());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// Waits until `text` is no longer shown; false at the time-out.
bool WaitGone(testsupport::TmuxSession& term, const std::string& text, std::chrono::milliseconds timeout = 30s) {
    const auto end = Clock::now() + timeout;
    while (term.capture().find(text) != std::string::npos) {
        if (Clock::now() > end) return false;
        usleep(10000);
    }
    return true;
}

// Waits until `text` shows on row `row`; false at the time-out.
bool WaitRow(testsupport::TmuxSession& term, const std::string& text, int row,
             std::chrono::milliseconds timeout = 30s) {
    const auto end = Clock::now() + timeout;
    while (RowOf(term, text) != row) {
        if (Clock::now() > end) return false;
        usleep(10000);
    }
    return true;
}

// A text file as an ASCII-mode FTP transfer leaves it on a Unix host.
std::string UnixText(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// Types a line into the pane and ends it with Enter.
void TypeLine(testsupport::TmuxSession& term, const std::string& text) {
    ASSERT_TRUE(term.send_text(text));
    ASSERT_TRUE(term.send_keys({"Enter"}));
}

// In the stand-alone terminal: dials, and logs into the shell account.
void DialAndLogIn(testsupport::TmuxSession& term) {
    TypeLine(term, "ATDT5551234");
    ASSERT_TRUE(term.wait_for_text("CONNECT", 30s)) << term.capture();
    ASSERT_TRUE(term.wait_for_text("login:", 30s)) << term.capture();
    TypeLine(term, "guest");
    ASSERT_TRUE(term.wait_for_text("Password:", 30s)) << term.capture();
    TypeLine(term, "guest");
    ASSERT_TRUE(term.wait_for_text("\n$", 30s)) << term.capture();
}

class TerminalSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
        peers_ = std::make_unique<Peers>();
        if (!peers_->ready()) GTEST_SKIP() << peers_->why_not();
    }
    // MORVANE in tmux in `pc` with `args`, its exit status echoed after it.
    std::unique_ptr<testsupport::TmuxSession> Start(const std::string& pc, const std::vector<std::string>& args,
                                                    double time_scale = kTimeScale) {
        testsupport::TmuxSession::Options options;
        auto term = std::make_unique<testsupport::TmuxSession>(
            MorvaneCommand(pc, peers_->link(), args, time_scale) + "; echo \"status $?\"", options);
        EXPECT_TRUE(term->started());
        return term;
    }
    // The same in the pane's own process, its id written to pc/morvane.pid
    // (the pane ends with MORVANE; wait_exit gives its status).
    std::unique_ptr<testsupport::TmuxSession> StartWithPid(const std::string& pc,
                                                           const std::vector<std::string>& args) {
        std::string cmd = MorvaneCommand(pc, peers_->link(), args);
        const std::size_t at = cmd.find(" && ");
        cmd.replace(at, 4, " && echo $$ > morvane.pid && exec env ");
        auto term = std::make_unique<testsupport::TmuxSession>(cmd, testsupport::TmuxSession::Options{});
        EXPECT_TRUE(term->started());
        return term;
    }
    // Sends SIGTERM to the MORVANE started by StartWithPid.
    static void Terminate(const std::string& pc) {
        const pid_t pid = static_cast<pid_t>(std::stol("0" + ReadFile(pc + "/morvane.pid")));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
    }
    std::unique_ptr<Peers> peers_;
};

TEST_F(TerminalSession, TheStandaloneTerminalDialsLogsInRunsTheMenuReceivesAndLeaves) {
    const std::string pc = peers_->dir() + "/pc";
    ASSERT_EQ(::mkdir(pc.c_str(), 0755), 0);
    WriteFile(pc + "/COMMANDS.MRV", "echo menu-$((6*7))\nls\n");
    WriteFile(peers_->home() + "/hello-from-home.txt", "greetings from the shell account\n");
    auto term = Start(pc, {"/TERM"});
    ASSERT_TRUE(term->wait_for_text("ALT-X exits the program", 20s)) << term->capture();
    EXPECT_EQ(RowOf(*term, "Terminal Mode        [LeftArrow] For Menu"), 24);

    // Dialled and logged in by hand; what is typed is shown only as the
    // modem and the host echo it.
    DialAndLogIn(*term);
    EXPECT_EQ(term->capture().find("Password: guest"), std::string::npos) << "no local echo";
    TypeLine(*term, "ls");
    ASSERT_TRUE(term->wait_for_text("hello-from-home.txt", 30s)) << term->capture();

    // The command menu sends its first line; the shell runs it.
    ASSERT_TRUE(term->send_keys({"Left"}));
    ASSERT_TRUE(term->wait_for_text("echo menu-$((6*7))", 20s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"Enter"}));
    ASSERT_TRUE(term->wait_for_text("menu-42", 30s)) << term->capture();

    // PgDn receives what the account's sz sends, into the current directory.
    TypeLine(*term, "sz hello-from-home.txt");
    ASSERT_TRUE(term->wait_for_text("B00", 30s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"NPage"}));
    const auto end = Clock::now() + 60s;
    while (ReadFile(pc + "/hello-from-home.txt").empty() && Clock::now() < end) usleep(20000);
    EXPECT_EQ(ReadFile(pc + "/hello-from-home.txt"), "greetings from the shell account\n");
    ASSERT_TRUE(term->wait_for_text("ALT-X exits the program", 30s)) << "the screen came back";

    // Alt-X hangs up and ends the program with the closing text.
    ASSERT_TRUE(term->send_keys({"M-x"}));
    ASSERT_TRUE(term->wait_for_text("Thank you for using MORVANE", 30s)) << term->capture();
    ASSERT_TRUE(term->wait_for_text("status 0", 30s)) << term->capture();
    // The simulator logs the command as it reads it, a moment after MORVANE wrote it.
    EXPECT_TRUE(peers_->sim().wait_count("CMD ATH", 1, 10s)) << "the call was hung up\n" << peers_->sim().diagnostics();
}

TEST_F(TerminalSession, A10KbPasteReachesTheShellWholeAndInOrder) {
    const std::string pc = peers_->dir() + "/pc";
    ASSERT_EQ(::mkdir(pc.c_str(), 0755), 0);
    auto term = Start(pc, {"/TERM"});
    ASSERT_TRUE(term->wait_for_text("ALT-X exits the program", 20s)) << term->capture();
    DialAndLogIn(*term);
    TypeLine(*term, "cat > pasted.txt");
    // 130 lines of 79 characters, each ended as the Enter key ends it.
    std::string paste, expected;
    for (int line = 0; line < 130; ++line) {
        std::string text;
        for (int i = 0; i < 79; ++i) text += static_cast<char>('!' + (line * 31 + i * 7) % 90);
        paste += text + "\r";
        expected += text + "\n";
    }
    ASSERT_GE(paste.size(), 10240u);
    ASSERT_TRUE(term->send_text(paste));
    ASSERT_TRUE(term->send_keys({"C-d"}));
    TypeLine(*term, "echo done-$((6*7))");
    ASSERT_TRUE(term->wait_for_text("done-42", 60s)) << term->capture();
    EXPECT_TRUE(ReadFile(peers_->home() + "/pasted.txt") == expected)
        << "got " << ReadFile(peers_->home() + "/pasted.txt").size() << " bytes of " << expected.size();
    ASSERT_TRUE(term->send_keys({"M-x"}));
    ASSERT_TRUE(term->wait_for_text("status 0", 30s)) << term->capture();
}

TEST_F(TerminalSession, WithAProtectedSettingsFileTheTerminalAsksForThePasswordFirst) {
    const std::string pc = peers_->dir() + "/pc";
    ASSERT_EQ(::mkdir(pc.c_str(), 0755), 0);
    WriteFile(peers_->dir() + "/access", "opensesame\n");
    WriteFile(peers_->dir() + "/account", "pw\n");
    std::string out;
    ASSERT_EQ(testsupport::run_program(
                  {testsupport::project_binary("morvane-sig"), "-o", pc + "/MORVANE.SIG", "--access-password-file",
                   peers_->dir() + "/access", "--password-file", peers_->dir() + "/account"},
                  &out),
              0)
        << out;
    auto term = Start(pc, {"/TERM"});
    ASSERT_TRUE(term->wait_for_text("Password required for MORVANE:", 20s)) << term->capture();
    EXPECT_EQ(term->capture().find("Terminal Mode"), std::string::npos);
    TypeLine(*term, "opensesame");
    ASSERT_TRUE(term->wait_for_text("ALT-X exits the program", 20s)) << term->capture();
    TypeLine(*term, "AT");
    ASSERT_TRUE(term->wait_for_text("OK", 20s)) << "the modem answers: " << term->capture();
    ASSERT_TRUE(term->send_keys({"M-x"}));
    ASSERT_TRUE(term->wait_for_text("status 0", 30s)) << term->capture();
}

TEST_F(TerminalSession, HotKeysDuringAnAgendaRun) {
    // A quarter of real time: the help's four seconds last one real second.
    const double scale = 0.25;
    const std::string pc = MakePcDir(peers_->dir(), "ftp archive.example\nwait 1000\nSTOP\n");
    auto term = Start(pc, {}, scale);
    ASSERT_TRUE(term->wait_for_text("Waiting...", 90s)) << term->capture();
    ASSERT_EQ(RowOf(*term, kMainTitle), 13);

    // Alt-T hands the line over; the ftp client answers; Alt-Q gives it back.
    ASSERT_TRUE(term->send_keys({"M-t"}));
    ASSERT_TRUE(term->wait_for_text(kReturnTitle, 20s)) << term->capture();
    TypeLine(*term, "pwd");
    ASSERT_TRUE(term->wait_for_text("Remote directory: /", 20s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"M-q"}));
    ASSERT_TRUE(WaitRow(*term, kMainTitle, 13)) << term->capture();
    EXPECT_EQ(term->capture().find(kReturnTitle), std::string::npos);

    // F3 blanks the screen; F3 again brings it back.
    ASSERT_TRUE(term->send_keys({"F3"}));
    ASSERT_TRUE(WaitGone(*term, kMainTitle)) << term->capture();
    ASSERT_TRUE(term->send_keys({"F3"}));
    ASSERT_TRUE(WaitRow(*term, kMainTitle, 13)) << term->capture();

    // F1 shows the help for four program seconds; a Tab pressed meanwhile
    // moves the boundary once the help has gone.
    ASSERT_TRUE(term->send_keys({"F1"}));
    ASSERT_TRUE(term->wait_for_text("HELP  - Press Any Key to Exit", 20s)) << term->capture();
    const auto shown = Clock::now();
    ASSERT_TRUE(term->send_keys({"Tab"}));
    usleep(300000);
    EXPECT_EQ(RowOf(*term, kMainTitle), -1) << "the help covers the title; the Tab waits";
    EXPECT_NE(term->capture().find("[PGDN]   Receive file - Zmodem"), std::string::npos);
    ASSERT_TRUE(WaitGone(*term, "HELP  - Press Any Key to Exit")) << term->capture();
    const double seconds = std::chrono::duration<double>(Clock::now() - shown).count();
    EXPECT_GE(seconds, 0.9) << "four program seconds are one real second";
    EXPECT_LT(seconds, 4.0);
    ASSERT_TRUE(WaitRow(*term, kMainTitle, 14)) << term->capture();

    // Tab twice moves the boundary two rows further down.
    ASSERT_TRUE(term->send_keys({"Tab", "Tab"}));
    ASSERT_TRUE(WaitRow(*term, kMainTitle, 16)) << term->capture();
    EXPECT_NE(Rows(term->capture())[24].find("ALT-X Exit"), std::string::npos);

    ASSERT_TRUE(term->send_keys({"M-x"}));
    ASSERT_TRUE(term->wait_for_text("Thank you for using MORVANE", 60s)) << term->capture();
    ASSERT_TRUE(term->wait_for_text("status 0", 30s)) << term->capture();
}

TEST_F(TerminalSession, RemainAtSiteOpensTerminalModeAtTheCurrentSiteBeforeTheNextOne) {
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\ncd /pub/msdos/diskutil\nget readme.txt\n"
                                     "wait 1000\n"
                                     "ftp archive.example\ncd /pub/msdos/txtutl\nget faq.txt\nSTOP\n");
    auto term = Start(pc, {});
    ASSERT_TRUE(term->wait_for_text("Waiting...", 90s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"F4"}));
    ASSERT_TRUE(term->wait_for_text("Remain at Site", 20s)) << term->capture();
    EXPECT_EQ(term->capture().find(kReturnTitle), std::string::npos) << "only at the next ftp line";
    ASSERT_TRUE(term->send_keys({"F6"}));  // the wait ends at once
    ASSERT_TRUE(term->wait_for_text(kReturnTitle, 30s)) << term->capture();

    // Still connected to the site, in its directory.
    TypeLine(*term, "pwd");
    ASSERT_TRUE(term->wait_for_text("Remote directory: /pub/msdos/diskutil", 30s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"M-q"}));

    // Leaving it opens the next site; the run goes on to its end.
    ASSERT_TRUE(term->wait_for_text("status 0", 120s)) << term->capture();
    EXPECT_EQ(ReadFile(pc + "/DL/readme.txt"), UnixText(ReadFile(peers_->site() + "/pub/msdos/diskutil/readme.txt")));
    EXPECT_EQ(ReadFile(pc + "/DL/faq.txt"), UnixText(ReadFile(peers_->site() + "/pub/msdos/txtutl/faq.txt")));
    const std::string log = WithoutStamps(ReadFile(pc + "/MORVANE.LOG"));
    const std::size_t second = log.find("Connecting to host", log.find("Connecting to host") + 1);
    EXPECT_NE(second, std::string::npos) << log;
}

TEST_F(TerminalSession, RemainOnlineOpensTerminalModeAfterByeThenLogsOutAndHangsUp) {
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\ncd /pub/msdos/diskutil\nget readme.txt\n"
                                     "wait 1000\nSTOP\n");
    auto term = Start(pc, {});
    ASSERT_TRUE(term->wait_for_text("Waiting...", 90s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"F5"}));
    ASSERT_TRUE(term->wait_for_text("Remain Online", 20s)) << term->capture();
    ASSERT_TRUE(term->send_keys({"F6"}));

    // The fetched file comes home, "bye" ends the ftp client, then the
    // user has the shell.
    ASSERT_TRUE(term->wait_for_text(kReturnTitle, 60s)) << term->capture();
    EXPECT_EQ(ReadFile(pc + "/DL/readme.txt"), UnixText(ReadFile(peers_->site() + "/pub/msdos/diskutil/readme.txt")));
    TypeLine(*term, "echo $((6*7))");
    ASSERT_TRUE(term->wait_for_text("\n42", 30s)) << term->capture();
    const int hangups = peers_->sim().count("CMD ATH");
    ASSERT_TRUE(term->send_keys({"M-q"}));

    ASSERT_TRUE(term->wait_for_text("Thank you for using MORVANE", 60s)) << term->capture();
    ASSERT_TRUE(term->wait_for_text("status 0", 30s)) << term->capture();
    EXPECT_TRUE(peers_->sim().wait_count("CMD ATH", hangups + 1, 10s)) << "hung up after the user left\n"
                                                                       << peers_->sim().diagnostics();
    const std::string log = WithoutStamps(ReadFile(pc + "/MORVANE.LOG"));
    EXPECT_NE(log.find(" <stamp> Exiting normally.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("42"), std::string::npos) << "terminal mode's host text is logged too";
}

TEST_F(TerminalSession, ATerminationSignalEndsTheProgramInOrderFromTheMenuAndFromThePause) {
    {
        SCOPED_TRACE("the command menu of the stand-alone terminal");
        const std::string pc = peers_->dir() + "/pc-menu";
        ASSERT_EQ(::mkdir(pc.c_str(), 0755), 0);
        WriteFile(pc + "/COMMANDS.MRV", "ls\n");
        auto term = StartWithPid(pc, {"/TERM"});
        ASSERT_TRUE(term->wait_for_text("ALT-X exits the program", 20s)) << term->capture();
        ASSERT_TRUE(term->send_keys({"Left"}));
        ASSERT_TRUE(term->wait_for_text(" ls ", 20s)) << term->capture();
        Terminate(pc);
        ASSERT_TRUE(term->wait_for_text("Thank you for using MORVANE", 30s)) << term->capture();
        EXPECT_EQ(term->wait_exit(30s), std::optional<int>(0));
    }
    {
        SCOPED_TRACE("the pause of an agenda run");
        const std::string pc = MakePcDir(peers_->dir(), "ftp archive.example\nwait 1000\nSTOP\n");
        auto term = StartWithPid(pc, {});
        ASSERT_TRUE(term->wait_for_text("Waiting...", 90s)) << term->capture();
        ASSERT_TRUE(term->send_keys({"F2"}));
        ASSERT_TRUE(term->wait_for_text("MORVANE is Paused", 20s)) << term->capture();
        Terminate(pc);
        ASSERT_TRUE(term->wait_for_text("Thank you for using MORVANE", 30s)) << term->capture();
        EXPECT_EQ(term->wait_exit(30s), std::optional<int>(0));
        EXPECT_NE(WithoutStamps(ReadFile(pc + "/MORVANE.LOG")).find(" <stamp> Exiting normally.\r\n"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace e2e
