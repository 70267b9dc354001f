// Scripts, archie searches and mass mail end to end: MORVANE dials the
// line simulator, whose shell account lives in a network namespace of its
// own with a real bash, the real telnet client, the archie server on
// port 23 of archie.test, and the real mail handing each letter to exim4,
// which delivers it into a mailbox the test reads back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/tmux.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The shell account's network: archie.test (127.0.0.1) runs the archie
// server, archie.closed.test (127.0.0.3) has nothing on port 23, and
// archie.nowhere.test is in no hosts file.
testsupport::LinesimOptions Account(bool archie_disabled, const std::string& sandbox = "") {
    testsupport::LinesimOptions opts;
    opts.time_scale = kTimeScale;
    opts.sandbox = sandbox;
    opts.netns.enabled = true;
    opts.netns.hosts = {{"archie.test", "127.0.0.1"}, {"archie.closed.test", "127.0.0.3"}};
    std::string archied = testsupport::project_binary("archied") + " --port 23 --name archie.test --index " +
                          std::string(SHARED_DATA_DIR) + "/archie-index";
    if (archie_disabled) archied += " --disabled";
    opts.netns.daemons = {{archied, 23}};
    opts.netns.mail = true;
    return opts;
}

// A logon script for the account: its prompts answered one by one.
const char kLogonScript[] =
    "// the provider's logon\n"
    "waitfor login:\n"
    "send guest|\n"
    "waitfor Password:\n"
    "send guest|\n"
    "waitfor [vt100]\n"
    "send vt100|\n"
    "waitfor $\n"
    "RETURN\n";

// The agendas below start with the logon script: a login line is the one
// line before the first task that neither types at the login prompt nor
// waits through it (a first wait line would let the built-in logon wait
// out its 180 seconds, the prompt having come during the wait).
const char kLogon[] = "login LOGON.SCR\n";

// A mailing that ends the agenda is followed by a script that waits for the
// shell's prompt: after its "EOT", `mail` still hands the letter to sendmail
// before the shell is back, and at the tests' time scale the log-out and the
// hang-up follow the last "EOT" within a fraction of a second (seconds on a
// real line), which a loaded disk can outlast.
const char kPromptScript[] = "waitfor $\nRETURN\n";
const char kBackAtTheShell[] = "run PROMPT.SCR\n";

class Services : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::namespaces_available()) GTEST_SKIP() << "the account's own network needs root";
        dir_ = testsupport::make_scratch_dir("services");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        sim_.reset();
        if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
    }
    // Starts the account; false (with the reason recorded) when it did not come up.
    void Start(bool archie_disabled = false, const std::string& sandbox = "") {
        sim_ = std::make_unique<testsupport::Linesim>(Account(archie_disabled, sandbox));
        ASSERT_TRUE(sim_->started()) << sim_->diagnostics();
    }
    // Runs MORVANE headless on the agenda; the PC directory.
    std::string Run(const std::string& agenda, int timeout = kRunTimeout) {
        std::string pc = MakePcDir(dir_, agenda, timeout);
        WriteFile(pc + "/LOGON.SCR", kLogonScript);
        WriteFile(pc + "/PROMPT.SCR", kPromptScript);
        for (const auto& [name, text] : files_) WriteFile(pc + "/" + name, text);
        EXPECT_EQ(RunMorvane(pc, sim_->link(), {}), 0) << ReadFile(pc + "/MORVANE.LOG");
        return pc;
    }

    std::string dir_;
    std::unique_ptr<testsupport::Linesim> sim_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// The letters of an mbox, each as its headers and body.
struct Letter {
    std::string to, subject, body;
};
std::vector<Letter> Letters(const std::string& mbox) {
    std::vector<Letter> out;
    std::size_t at = 0;
    while ((at = mbox.find("From ", at)) != std::string::npos) {
        std::size_t next = mbox.find("\nFrom ", at);
        std::string one = mbox.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
        at = next == std::string::npos ? mbox.size() : next + 1;
        auto header = [&](const std::string& name) {
            std::size_t h = one.find("\n" + name + ": ");
            if (h == std::string::npos) return std::string();
            h += name.size() + 3;
            return one.substr(h, one.find('\n', h) - h);
        };
        std::size_t body = one.find("\n\n");
        out.push_back(
            {header("Envelope-to"), header("Subject"), body == std::string::npos ? "" : one.substr(body + 2)});
    }
    return out;
}

// Waits until the mailbox holds `n` letters (exim delivers in a process of
// its own, just after each `mail` has ended, and a loaded disk may keep it
// a while).
std::vector<Letter> WaitForLetters(const testsupport::Linesim& sim, std::size_t n) {
    std::vector<Letter> letters;
    const std::string box = sim.mailbox();
    testsupport::wait_for_change(
        [&] {
            letters = Letters(ReadFile(box));
            return letters.size() >= n;
        },
        box.substr(0, box.rfind('/')), 60s);
    return letters;
}

TEST_F(Services, ALoginScriptBeforeTheFirstTaskReplacesTheBuiltInLogon) {
    Start();
    std::string pc = Run("login LOGON.SCR\nsend echo scripted-$((6*7))|\nwait 2\nSTOP\n");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Running script"), std::string::npos) << log;
    EXPECT_EQ(log.find("Logging onto Internet site"), std::string::npos) << log;
    // The shell took the command: the script did the logon.
    EXPECT_NE(log.find("scripted-42"), std::string::npos) << log;
    EXPECT_EQ(log.find("Login incorrect"), std::string::npos) << log;
}

TEST_F(Services, TheSameLoginLineAfterTheFirstTaskOnlyRunsTheScript) {
    Start();
    files_ = {{"TOUCH.SCR", "send touch made-by-script|\nwait 1\n"}};
    std::string pc = Run("wait 1\nlogin TOUCH.SCR\nwait 1\nSTOP\n");
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Logging onto Internet site"), std::string::npos) << log;
    EXPECT_NE(log.find("Running script"), std::string::npos) << log;
    struct stat st {};
    EXPECT_EQ(stat((sim_->sandbox() + "/made-by-script").c_str(), &st), 0) << log;
}

TEST_F(Services, ScriptsDeleteOnTheAccountAndWaitForItsText) {
    Start();
    for (const char* name : {"a.tmp", "b.tmp", "keep.txt"}) WriteFile(sim_->sandbox() + "/" + name, "x");
    files_ = {{"CLEAN.SCR", "send echo READY-$((1+1))|\nwaitfor READY-2\ndelete *.tmp\nsend ls|\nwait 1\n"}};
    std::string pc = Run(std::string(kLogon) + "run CLEAN.SCR\nSTOP\n");
    struct stat st {};
    EXPECT_NE(stat((sim_->sandbox() + "/a.tmp").c_str(), &st), 0);
    EXPECT_NE(stat((sim_->sandbox() + "/b.tmp").c_str(), &st), 0);
    EXPECT_EQ(stat((sim_->sandbox() + "/keep.txt").c_str(), &st), 0);
}

// ARCHIE.CAP: the answer to "servers" and then each search's, in order,
// with CR LF line ends; only the first server is called, and a command
// holding "return" ends the list.
TEST_F(Services, ArchieCapturesServersAndEachSearchInOrderFromTheRealTelnet) {
    Start();
    files_ = {{"WEEK.ARC",
               "Searches of the week\n"
               "archie.test\n"
               "archie.nowhere.test\n"
               "COMMAND\n"
               "prog pkz\n"
               "find lha\n"
               "prog returned\n"
               "prog unz\n"}};
    std::string pc = Run(std::string(kLogon) + "archie WEEK.ARC\nSTOP\n");
    std::string capture = ReadFile(pc + "/ARCHIE.CAP");
    std::size_t servers = capture.find("# The archie servers known here:");
    std::size_t pkz = capture.find("pkz204g.exe");
    std::size_t lha = capture.find("lha213.exe");
    ASSERT_NE(servers, std::string::npos) << capture;
    ASSERT_NE(pkz, std::string::npos) << capture;
    ASSERT_NE(lha, std::string::npos) << capture;
    EXPECT_LT(servers, pkz);
    EXPECT_LT(pkz, lha);
    EXPECT_EQ(capture.find("unz50p1.exe"), std::string::npos) << capture;
    EXPECT_EQ(capture.find("returned"), std::string::npos) << capture;
    // Every line ends in one CR LF.
    for (std::size_t at = capture.find('\n'); at != std::string::npos; at = capture.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(capture[at - 1], '\r') << "at byte " << at;
        if (at > 1) {
            EXPECT_NE(capture[at - 2], '\r') << "at byte " << at;
        }
    }
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Connected to archie.test"), std::string::npos) << log;
    EXPECT_EQ(log.find("archie.nowhere.test"), std::string::npos) << log;
}

TEST_F(Services, ArchieSendsALastCommandThatHasNoLineEnd) {
    Start();
    files_ = {{"LAST.ARC", "archie.test\nCOMMAND\nprog pkz\nprog unz"}};
    std::string pc = Run(std::string(kLogon) + "archie LAST.ARC\nSTOP\n");
    std::string capture = ReadFile(pc + "/ARCHIE.CAP");
    EXPECT_NE(capture.find("pkz204g.exe"), std::string::npos) << capture;
    EXPECT_NE(capture.find("unz50p1.exe"), std::string::npos) << capture;
}

TEST_F(Services, ArchieWithoutALoginPromptLeavesAnOlderCaptureByteForByte) {
    Start();
    const std::string older = "last week's answers\r\n\x1a\xff binary tail";
    files_ = {{"CLOSED.ARC", "archie.closed.test\nCOMMAND\nprog pkz\n"}, {"ARCHIE.CAP", older}};
    std::string pc = Run(std::string(kLogon) + "archie CLOSED.ARC\nSTOP\n", 40);
    EXPECT_EQ(ReadFile(pc + "/ARCHIE.CAP"), older);
    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Unable to connect to remote host"), std::string::npos) << log;
}

// The notes go on the status line, which a real terminal shows while the
// agenda goes on.
TEST_F(Services, ArchieNotesForAnUnknownHostAndADisabledServerShowOnTheStatusLine) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    struct NoteCase {
        const char* title;
        bool disabled;
        const char* server;
        const char* note;
    };
    // inetutils telnet reports a name it cannot find as a lookup failure.
    const NoteCase cases[] = {
        {"name in no hosts file", false, "archie.nowhere.test", "Performing ARCHIE   - Could not access"},
        {"archie disabled", true, "archie.test", "Performing ARCHIE   - Archie is not available"},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.title);
        sim_.reset();
        Start(c.disabled);
        std::string pc = MakePcDir(dir_, std::string(kLogon) + "archie NOTE.ARC\nwait 60\nSTOP\n", 60);
        WriteFile(pc + "/LOGON.SCR", kLogonScript);
        WriteFile(pc + "/NOTE.ARC", std::string(c.server) + "\nCOMMAND\nprog pkz\n");
        std::remove((pc + "/ARCHIE.CAP").c_str());
        testsupport::TmuxSession term(MorvaneCommand(pc, sim_->link(), {}));
        ASSERT_TRUE(term.started());
        EXPECT_TRUE(term.wait_for_text(c.note, 60s)) << term.capture() << ReadFile(pc + "/MORVANE.LOG");
        EXPECT_TRUE(term.wait_exit(60s).has_value());
        struct stat st {};
        EXPECT_NE(stat((pc + "/ARCHIE.CAP").c_str(), &st), 0) << "nothing is captured";
    }
}

TEST_F(Services, TenRecipientsReceiveTenLettersInFileOrderWithOneSubjectAndText) {
    Start();
    std::string file = "// the monthly letter\nSubject: Monthly report\n";
    for (int i = 1; i <= 10; ++i) file += "TO: member" + std::to_string(i) + "@far.test\n";
    file += "TEXT:\nThe figures are in.\nSee you next month.\nRETURN\n";
    files_ = {{"MONTH.TXT", file}};
    std::string pc = Run(std::string(kLogon) + "mail MONTH.TXT\n" + kBackAtTheShell + "STOP\n");
    auto letters = WaitForLetters(*sim_, 10);
    ASSERT_EQ(letters.size(), 10u) << ReadFile(sim_->mailbox()) << sim_->mail_log();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(letters[i].to, "member" + std::to_string(i + 1) + "@far.test");
        EXPECT_EQ(letters[i].subject, "Monthly");
        EXPECT_EQ(letters[i].body, "The figures are in.\nSee you next month.\n\n");
    }
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG").find("Problems with mailing"), std::string::npos);
}

TEST_F(Services, ToAndSubjectLinesInsideTheTextAddARecipientAndChangeEverySubject) {
    Start();
    files_ = {{"NEWS.TXT",
               "Subject: Old\n"
               "TO: first@far.test\n"
               "TEXT:\n"
               "line one\n"
               "to: second@far.test is told as well\n"
               "subject: Changed\n"
               "line two\n"
               "RETURN\n"}};
    Run(std::string(kLogon) + "mail NEWS.TXT\n" + kBackAtTheShell + "STOP\n");
    auto letters = WaitForLetters(*sim_, 2);
    ASSERT_EQ(letters.size(), 2u) << ReadFile(sim_->mailbox()) << sim_->mail_log();
    EXPECT_EQ(letters[0].to, "first@far.test");
    EXPECT_EQ(letters[1].to, "second@far.test");
    for (const Letter& l : letters) {
        EXPECT_EQ(l.subject, "Changed");
        EXPECT_EQ(l.body, "line one\nto: second@far.test is told as well\nline two\n\n");
    }
}

// An account whose bsd-mailx asks for copies after the letter: each copy
// prompt is answered empty, "EOT" follows, and every letter goes.
TEST_F(Services, ACopyPromptAfterTheLetterIsAnsweredAndEveryLetterGoes) {
    std::string home = dir_ + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    WriteFile(home + "/.mailrc", "set askcc\n");
    Start(false, home);
    files_ = {{"TWO.TXT", "Subject: Hello\nTO: one@far.test\nTO: two@far.test\nTEXT:\nhi\n"}};
    std::string pc = Run(std::string(kLogon) + "mail TWO.TXT\n" + kBackAtTheShell + "STOP\n");
    auto letters = WaitForLetters(*sim_, 2);
    ASSERT_EQ(letters.size(), 2u) << ReadFile(sim_->mailbox()) << sim_->mail_log();
    EXPECT_EQ(letters[1].to, "two@far.test");
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG"), "");
    EXPECT_NE(ReadFile(pc + "/MORVANE.LOG").find("Cc: "), std::string::npos);
}

// GNU Mailutils' mail, unpacked by scripts/peers.sh, as the account's
// `mail`: it asks "Cc:" before the subject (askcc, as Debian's
// /etc/mail.rc sets it) and says nothing after a letter.
class Mailutils : public Services {
protected:
    void SetUp() override {
        Services::SetUp();
        if (IsSkipped()) return;
        const std::string root = testsupport::peers_root();
        if (!testsupport::have_peer("usr/bin/mail.mailutils"))
            GTEST_SKIP() << testsupport::peer_missing("usr/bin/mail.mailutils");
        home_ = dir_ + "/home";
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home_ + "/bin").c_str(), 0755), 0);
        WriteFile(home_ + "/bin/mail", "#!/bin/sh\nLD_LIBRARY_PATH='" + root + "/usr/lib/x86_64-linux-gnu' exec '" +
                                           root + "/usr/bin/mail.mailutils' \"$@\"\n");
        ::chmod((home_ + "/bin/mail").c_str(), 0755);
    }
    std::string home_;
};

TEST_F(Mailutils, ThreeLettersGoWithTheirCopyPromptsAnsweredAndTheListRequestSucceeds) {
    WriteFile(home_ + "/.mailrc", "set askcc\n");
    Start(false, home_);
    files_ = {{"THREE.TXT", "Subject: Hello\nTO: one@far.test\nTO: two@far.test\nTO: three@far.test\nTEXT:\nhi\n"}};
    ::setenv("MORVANE_LIST_SERVER", "lists@far.test", 1);
    // Mailutils is done when the shell's prompt is back: no script waits for it.
    std::string pc = Run(std::string(kLogon) + "mail THREE.TXT\norlane list\nSTOP\n");
    ::unsetenv("MORVANE_LIST_SERVER");
    auto letters = WaitForLetters(*sim_, 4);
    ASSERT_EQ(letters.size(), 4u) << ReadFile(sim_->mailbox()) << sim_->mail_log();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(letters[i].to, std::string(i == 0 ? "one" : i == 1 ? "two" : "three") + "@far.test");
        EXPECT_EQ(letters[i].subject, "Hello");
        EXPECT_EQ(letters[i].body, "hi\n\n");
    }
    EXPECT_EQ(letters[3].to, "lists@far.test");
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG"), "");
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("Cc: "), std::string::npos) << log;
    EXPECT_EQ(log.find("EOT"), std::string::npos) << log;
    EXPECT_NE(log.find("Success - List will be mailed to you within 48 hours"), std::string::npos) << log;
}

// Mailutils that cannot hand a letter on says so: reported, and the
// mailing stops there.
TEST_F(Mailutils, AMailThatCannotSendIsReportedAndTheMailingStops) {
    WriteFile(home_ + "/.mailrc", "set askcc\nset sendmail=sendmail:///bin/false\n");
    Start(false, home_);
    files_ = {{"TWO.TXT", "Subject: Hello\nTO: one@far.test\nTO: two@far.test\nTEXT:\nhi\n"}};
    std::string pc = Run(std::string(kLogon) + "mail TWO.TXT\nSTOP\n");
    EXPECT_NE(ReadFile(pc + "/ERROR.LOG").find("! Problems with mailing your letters:  Check log file"),
              std::string::npos)
        << ReadFile(pc + "/ERROR.LOG");
    const std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_NE(log.find("cannot send"), std::string::npos) << log;
    EXPECT_EQ(log.find("two@far.test"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
