// The FTP task engine against scripted host replies: every outcome of
// each task, the skip flags, hammering and the stalled-transfer recovery,
// on the hand-driven clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace agendatest {
namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

// The replies of tnftp and proftpd to a good anonymous log-on.
const char kConnected[] = "Connected to site.example.\r\n220 ProFTPD Server ready.\r\nName (site.example:guest): ";
const char kPasswordPrompt[] = "331 Anonymous login ok, send your complete email address as your password\r\nPassword:";
const char kLoggedIn[] = "230 Anonymous access granted, restrictions apply\r\nftp> ";
const char kHashOn[] = "Hash mark printing on (1024 bytes/hash mark).\r\nftp> ";

// A good log-on, with one reply swapped or dropped by the case.
Steps GoodLogon() {
    // Each trigger is what the program types at that stage, and each reply is given once, since
    // Run() adds the steps with the default count of 1. The user name "ftp" and the password with
    // a leading "-" are the words used at Speed 1; a test at Speed 2 needs steps of its own.
    return {{"ftp site.example\n", kConnected},
            {"ftp\r", kPasswordPrompt},
            {"-me@pc.example\r", kLoggedIn},
            {"hash\r", kHashOn}};
}

// Replaces the reply to `trigger` ("" drops it: the host stays silent).
Steps With(Steps steps, const std::string& trigger, const std::string& reply) {
    // Triggers are compared whole, so one that matches no step changes nothing and the good log-on
    // runs instead. A step given an empty reply stays in the list: its trigger is still consumed,
    // with nothing sent back.
    for (auto& s : steps)
        if (s.first == trigger) s.second = reply;
    return steps;
}

class Engine : public AgendaTest {
protected:
    // Records a task as the interpreter would, scripts the host, runs it.
    int Run(int code, const char* todo, const Steps& steps) {
        CURRENT_TASK = code;
        std::strcpy(Todo, todo);
        for (const auto& s : steps) host_->on(s.first, s.second);
        host_->start();
        int result = -1;
        EXPECT_FALSE(Perform(&result));
        return result;
    }
    // A `new 3` line at site.example in /pub, the host answering the
    // listing with `reply`, on a fresh host and an empty NEWFILES.1.
    void ListThree(const std::string& reply) {
        WriteFile("NEWFILES.1", "");
        std::strcpy(CurrentSite, "site.example");
        std::strcpy(CurrentDir, "/pub");
        MaxNewFiles = 3;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        Run(TASK_NEWFILES, "new 3\n\r", {{"ls -lt\r", reply}});
    }
    // Names of the fetched-file list in order, joined by blanks.
    static std::string Fetched() {
        std::string names;
        for (nodetag* n = nhead; n; n = n->next) names += std::string(n->string) + " ";
        return names;
    }
};

// ---- Opening a site ----

struct SiteCase {
    const char* name;
    Steps steps;
    const char* shown;   // the status line as the window shows it
    std::string errors;  // ERROR.LOG afterwards
    int abandoned;       // GotoNextFtp afterwards (Ctrl-Z sent with it)
    const char* site;    // CurrentSite afterwards
};

// googletest finds this by the argument's type and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

const std::string kNoErrors;

std::vector<SiteCase> SiteCases() {
    const char* failed = "Connection with host failed:";
    return {
        {"LogsOnAndTurnsHashOn", GoodLogon(), "Connecting to host: site.example  - Online", kNoErrors, 0,
         "site.example"},
        {"UnknownHost", With(GoodLogon(), "ftp site.example\n", "ftp: site.example: unknown host\r\n"),
         "Connecting to host: site.example  - Unknown host", AgendaTest::ErrorEntry(failed, "site.example"), 1,
         "old.example"},
        {"ConnectTimedOut", With(GoodLogon(), "ftp site.example\n", "ftp: connect: Timed out\r\n"),
         "Connecting to host: site.example  - Timed out", AgendaTest::ErrorEntry(failed, "site.example"), 1,
         "old.example"},
        {"ConnectionRefused", With(GoodLogon(), "ftp site.example\n", "ftp: connect: Connection refused\r\n"),
         "Connecting to host: site.example  - Connection Refused", AgendaTest::ErrorEntry(failed, "site.example"), 1,
         "old.example"},
        {"HostUnreachable", With(GoodLogon(), "ftp site.example\n", "ftp: connect: Network is unreachable\r\n"),
         "Connecting to host: site.example  - Host Unreachable", AgendaTest::ErrorEntry(failed, "site.example"), 1,
         "old.example"},
        {"NoAnswerToTheConnect", With(GoodLogon(), "ftp site.example\n", ""), "Connecting to host: site.example",
         AgendaTest::ErrorEntry(failed, "site.example"), 1, "old.example"},
        {"NoNamePrompt", With(GoodLogon(), "ftp site.example\n", "Connected to site.example.\r\n220 ready\r\n"),
         "Did not receive NAME prompt connecting with host",
         AgendaTest::ErrorEntry("Did not receive NAME prompt at", "site.example"), 1, "old.example"},
        {"LoginFailed", With(GoodLogon(), "ftp\r", "530 Login failed.\r\n"),
         "Could not log on site.  System may not be available",
         AgendaTest::ErrorEntry("Could not log in as anonymous.  System may not be available", " "), 1, "old.example"},
        {"PasswordPromptTimedOut", With(GoodLogon(), "ftp\r", "421 Timed out\r\n"),
         "Could not log on site.  System may not be available",
         AgendaTest::ErrorEntry("Could not log in as anonymous.  System may not be available", " "), 1, "old.example"},
        {"LoginIncorrect", With(GoodLogon(), "-me@pc.example\r", "530 Login incorrect.\r\n"),
         "Connecting to host: site.example  - Incorrect Login",
         AgendaTest::ErrorEntry("Error while logging into:", "site.example"), 1, "old.example"},
        {"LoginNotConfirmed", With(GoodLogon(), "-me@pc.example\r", ""), "Connecting to host: site.example",
         AgendaTest::ErrorEntry("Error while logging into:", "site.example"), 1, "old.example"},
        {"HashNotConfirmedKeepsTheSite", With(GoodLogon(), "hash\r", ""), "Could not turn on HASH printing",
         AgendaTest::ErrorEntry("Could not turn on HASH printing", " "), 0, "old.example"},
    };
}

class SiteTable : public Engine, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(SiteTable, Outcome) {
    const SiteCase& c = GetParam();
    std::strcpy(CurrentSite, "old.example");
    DEBUG = 1;
    EXPECT_EQ(Run(TASK_FTP, "ftp site.example\n", c.steps), 0);
    EXPECT_NE(ScreenText().find(c.shown), std::string::npos) << ScreenText();
    EXPECT_EQ(ReadFile("ERROR.LOG"), c.errors);
    EXPECT_EQ(GotoNextFtp, c.abandoned);
    EXPECT_STREQ(CurrentSite, c.site);
    std::string sent = host_->received();
    EXPECT_EQ(sent.rfind("bye\r", 0), 0u) << "the previous client is ended first";
    EXPECT_EQ(sent.find('\x1a') != std::string::npos, c.abandoned == 1);
    // The debug note follows the line that starts the client.
    EXPECT_NE(Log().find(StatusLine("Connecting to host: site.example") + "\nperforming task - FTP\n"),
              std::string::npos);
}

// The case name becomes part of the test's name, where googletest takes letters, digits and
// underscores; names within one table must also differ.
INSTANTIATE_TEST_SUITE_P(Engine, SiteTable, ::testing::ValuesIn(SiteCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Engine, LogonWordsFollowTheSpeed) {
    struct SpeedCase {
        int speed;
        const char* user;
        const char* password;
    };
    const SpeedCase speeds[] = {{1, "ftp\r", "-me@pc.example\r"}, {2, "anonymous\r", "me@pc.example\r"}};
    for (const SpeedCase& s : speeds) {
        SCOPED_TRACE(s.speed);
        Speed = s.speed;
        Steps steps = {{"ftp site.example\n", kConnected},
                       {s.user, kPasswordPrompt},
                       {s.password, kLoggedIn},
                       {"hash\r", kHashOn}};
        Run(TASK_FTP, "ftp site.example\n", steps);
        EXPECT_STREQ(CurrentSite, "site.example");
        EXPECT_EQ(host_->count(s.user), 1);
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
    }
}

TEST_F(Engine, SiteWithoutNameSendsTheLineAsItIs) {
    // The step changed here waits for a line that is not sent, so the host stays silent after "ftp
    // \n" and the connect fails. With no name given, the site is shown as " current site", whose
    // own leading blank makes the two blanks after the colon in the log.
    Run(TASK_FTP, "ftp \n", With(GoodLogon(), "ftp site.example\n", ""));
    EXPECT_NE(host_->received().find("ftp \n"), std::string::npos);
    EXPECT_NE(Log().find(StatusLine("Connecting to host:  current site")), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("Connection with host failed:", " current site"));
}

// ---- Hammering ----

// Thirty refusals: thirty attempts with a pause between them, then the
// site is given up without being abandoned.
TEST_F(Engine, HammeringGivesUpAfterThirtyRefusals) {
    const std::string trace = dir_ + "/trace.txt";
    ::setenv("MORVANE_TRACE", trace.c_str(), 1);
    HammerSite = 1;
    Steps steps;
    host_->on("ftp site.example\n", kConnected, -1);
    host_->on("ftp\r", "530 Login failed.\r\n", -1);
    pc::Millis start = clock_.now();
    // Well inside the first pause (which starts about 5 s in), the label
    // blinks on the main window's top frame.
    std::string label;
    int label_attr = -1;
    clock_.at(start + 20000, [&] {
        label = pc::screen().row_bytes(Row).substr(2, 10);
        label_attr = pc::screen().get(Row, 2).attr;
    });
    EXPECT_EQ(Run(TASK_FTP, "ftp site.example\n", steps), 1);
    EXPECT_EQ(label, "Pausing...");
    EXPECT_EQ(label_attr, 0x9F);
    EXPECT_EQ(host_->count("ftp site.example\n"), 30);
    std::string log = Log();
    for (int attempt = 1; attempt <= 30; ++attempt)
        EXPECT_NE(log.find(StatusLine("Hammering at site - attempt " + std::to_string(attempt))), std::string::npos)
            << attempt;
    EXPECT_EQ(log.find("attempt 31"), std::string::npos);
    EXPECT_NE(log.find(StatusLine("Hammering stopped - site not available")), std::string::npos);
    EXPECT_EQ(HammerSite, 1);
    EXPECT_EQ(GotoNextFtp, 0);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
    // 29 pauses of the standard time-out lie between the 30 attempts.
    EXPECT_GE(clock_.now() - start, 29 * 29000);
    EXPECT_EQ(ScreenText().find("Pausing..."), std::string::npos) << ScreenText();
    // Each of those pauses waits on hammering's own never-matching text.
    ::unsetenv("MORVANE_TRACE");
    const std::string lines = ReadFile(trace);
    std::size_t pauses = 0;
    for (std::size_t at = 0; (at = lines.find("timeout=30s speed=Fast patterns=\"$&#*@&\"", at)) != std::string::npos;
         ++at)
        ++pauses;
    EXPECT_EQ(pauses, 29u) << lines;
}

// A log-on that reaches "Password:" sets the count back; the site is
// then logged on at the next attempt.
TEST_F(Engine, HammeringResetsOnPasswordPrompt) {
    HammerSite = 1;
    host_->on("ftp site.example\n", kConnected, -1);
    // Used up after two refusals; turn() then passes this rule over and the next one with the same
    // trigger answers, so the third attempt gets the password prompt.
    host_->on("ftp\r", "530 Login failed.\r\n", 2);
    host_->on("ftp\r", kPasswordPrompt);
    host_->on("-me@pc.example\r", kLoggedIn);
    host_->on("hash\r", kHashOn);
    EXPECT_EQ(Run(TASK_FTP, "ftp site.example\n", {}), 0);
    EXPECT_EQ(host_->count("ftp site.example\n"), 3);
    std::string log = Log();
    EXPECT_NE(log.find(StatusLine("Hammering at site - attempt 2")), std::string::npos);
    EXPECT_EQ(HammerSite, 1);
    EXPECT_STREQ(CurrentSite, "site.example");
}

// A retry that gets through opens the site even though an attempt in
// between abandoned it.
TEST_F(Engine, HammeringRetryThatGetsThroughOpensTheSite) {
    HammerSite = 1;
    // Three rules share this trigger with one use each. They are taken in the order added: greeted
    // and then refused, unknown host, greeted again, which makes the three attempts counted below.
    host_->on("ftp site.example\n", kConnected);
    host_->on("ftp\r", "530 Login failed.\r\n");
    host_->on("ftp site.example\n", "ftp: site.example: unknown host\r\n");
    host_->on("ftp site.example\n", kConnected);
    host_->on("ftp\r", kPasswordPrompt);
    host_->on("-me@pc.example\r", kLoggedIn);
    host_->on("hash\r", kHashOn);
    EXPECT_EQ(Run(TASK_FTP, "ftp site.example\n", {}), 0);
    EXPECT_EQ(host_->count("ftp site.example\n"), 3);
    EXPECT_EQ(GotoNextFtp, 0);
    EXPECT_STREQ(CurrentSite, "site.example");
    // The unknown host of the second attempt writes this entry, while the refusal of the first,
    // met with hammering armed, writes none.
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("Connection with host failed:", "site.example"));
}

// A site opened while an earlier site's lines are being passed over (a
// list request opens its own site from an immediate line) leaves that
// skip running, hammered or not: only an `ftp` line of the agenda ends it.
TEST_F(Engine, SiteOpenedDuringASkipLeavesTheSkipRunning) {
    for (int hammer : {0, 1}) {
        SCOPED_TRACE(hammer);
        // 0 is hammering off, 1 armed. The second round puts one refused attempt in front of the
        // good log-on that Run() scripts, so the connect line is sent 1 + 1 = 2 times.
        HammerSite = hammer;
        // The skip is already running when the task starts, and success has to leave it at 1. In
        // the retry test above the flag began at 0, and success had to bring it back there.
        GotoNextFtp = 1;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        if (hammer) {
            host_->on("ftp site.example\n", kConnected);
            host_->on("ftp\r", "530 Login failed.\r\n");
        }
        EXPECT_EQ(Run(TASK_FTP, "ftp site.example\n", GoodLogon()), 0);
        EXPECT_EQ(host_->count("ftp site.example\n"), 1 + hammer);
        EXPECT_STREQ(CurrentSite, "site.example");
        EXPECT_EQ(GotoNextFtp, 1);
        // Emptied so that the second round cannot pass on the name the first one left.
        CurrentSite[0] = '\0';
    }
}

// Armed but never refused: a silent "Password:" wait shows attempt 0 and
// the agenda goes on without a pause or an abandoned site.
TEST_F(Engine, HammeringArmedPasswordTimeoutMovesOn) {
    HammerSite = 1;
    // The empty reply consumes the user name and sends nothing, so the password wait runs out. The
    // return is 0, not the 1 of a site given up after thirty refusals.
    EXPECT_EQ(Run(TASK_FTP, "ftp site.example\n", With(GoodLogon(), "ftp\r", "")), 0);
    EXPECT_EQ(host_->count("ftp site.example\n"), 1);
    EXPECT_NE(Log().find(StatusLine("Hammering at site - attempt 0")), std::string::npos);
    EXPECT_EQ(GotoNextFtp, 0);
    EXPECT_EQ(HammerSite, 1);
}

// ---- Changing directory ----

struct CdCase {
    const char* name;
    const char* reply;
    const char* dir;  // CurrentDir afterwards
    int next_ftp, next_cd;
    bool error;          // "Change Directory Failed:" entry written
    const char* suffix;  // shown after the status, or ""
};

void PrintTo(const CdCase& c, std::ostream* os) { *os << c.name; }

const CdCase kCdCases[] = {
    {"Success", "250 CWD command successful\r\nftp> ", "/pub/msdos", 0, 0, false, ""},
    {"ChangedExactly", "250 Change exactly done\r\n", "/pub/msdos", 0, 0, false, ""},
    {"AppropriateDirectory", "250 an appropriate directory\r\n", "/pub/msdos", 0, 0, false, ""},
    {"NoSuchFile", "550 /pub/msdos: No such file or directory\r\n", "/", 0, 1, true, "  - Bad directory"},
    {"NotADirectory", "550 /pub/msdos: Not a directory\r\n", "/", 0, 1, true, "  - Bad directory"},
    {"NotConnected", "Not connected.\r\n", "/", 1, 0, false, "  - No longer connected"},
    {"Silence", "", "/", 0, 1, true, ""},
};

class CdTable : public Engine, public ::testing::WithParamInterface<CdCase> {};

TEST_P(CdTable, Outcome) {
    const CdCase& c = GetParam();
    std::strcpy(CurrentDir, "/");
    Run(TASK_CD, "cd /pub/msdos\n", {{"cd /pub/msdos\n", c.reply}});
    EXPECT_STREQ(CurrentDir, c.dir);
    EXPECT_EQ(GotoNextFtp, c.next_ftp);
    EXPECT_EQ(GotoNextCdorFtp, c.next_cd);
    EXPECT_EQ(ReadFile("ERROR.LOG"), c.error ? ErrorEntry("Change Directory Failed:", "cd /pub/msdos\n") : "");
    EXPECT_NE(ScreenText().find(std::string("Changing to directory /pub/msdos") + c.suffix), std::string::npos);
    EXPECT_EQ(Log().find("Change Directory Failed\n") != std::string::npos, c.error);
    EXPECT_EQ(host_->received().find('\x1a'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engine, CdTable, ::testing::ValuesIn(kCdCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Listing the newest files ----

const char kListing[] =
    "ls -lt\r\n229 Entering Extended Passive Mode (|||40001|)\r\n"
    "150 Opening ASCII mode data connection for file list\r\n"
    "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 newest.zip\r\n"
    "drwxr-xr-x   2 ftp ftp   4096 Mar  2 10:00 subdir\r\n"
    "-rw-r--r--   1 ftp ftp    100 Mar  1 10:00 second.txt\r\n"
    "-rw-r--r--   1 ftp ftp    100 Feb  1 10:00 third.txt\r\n"
    "-rw-r--r--   1 ftp ftp    100 Jan  1 10:00 oldest.txt\r\n";

TEST_F(Engine, ListingEndsOnEitherTextAndKeepsTheNewest) {
    struct End {
        const char* name;
        const char* tail;
    };
    const End ends[] = {{"current client", "226 Transfer complete\r\nftp> "},
                        {"older client", "1234 bytes received in 0.01 seconds\r\nftp> "},
                        {"vsftpd", "226 Directory send OK.\r\nftp> "},
                        {"pure-ftpd", "226-Options: -l -t\r\n226 3 matches total\r\nftp> "}};
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        WriteFile("NEWFILES.1", "");
        std::strcpy(CurrentSite, "site.example");
        std::strcpy(CurrentDir, "/pub/msdos");
        MaxNewFiles = 3;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        Run(TASK_NEWFILES, "new 3\n\r", {{"ls -lt\r", std::string(kListing) + e.tail}});
        EXPECT_EQ(ReadFile("NEWFILES.1"),
                  "\r\nftp site.example\r\ncd /pub/msdos\r\n\r\n"
                  "-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 newest.zip\r\n"
                  "-rw-r--r--   1 ftp ftp    100 Mar  1 10:00 second.txt\r\n"
                  "-rw-r--r--   1 ftp ftp    100 Feb  1 10:00 third.txt\r\n");
        EXPECT_EQ(NumNewFiles, 3);
        EXPECT_FALSE(pc::dos_exists("AABBCC.DD"));
        EXPECT_EQ(GettingNewFiles, 0);
        EXPECT_EQ(fptr, nullptr);
        EXPECT_NE(ScreenText().find("Getting last 3 files - Received.  Sorting..."), std::string::npos);
        EXPECT_EQ(ReadFile("ERROR.LOG"), "");
    }
}

// A hostile listing: names that would retitle the terminal, clear it or
// write its clipboard. NEWFILES.1, which the user reads with cat, keeps
// them as the activity log does: each opener of a sequence followed by
// CAN, which cancels it; every other byte as it came.
TEST_F(Engine, AHostileListingIsKeptReadableAndInert) {
    ListThree(
        "-rw-r--r--   1 ftp ftp  1 Mar  3 10:00 \x1b]0;PWNED\x07a.zip\r\n"
        "-rw-r--r--   1 ftp ftp  1 Mar  2 10:00 \x1b[2J\x1b]52;c;ZWNobyBoaQ==\x07b.zip\r\n"
        "-rw-r--r--   1 ftp ftp  1 Mar  1 10:00 \x9b"
        "2J\xc2\x9d"
        "0;T\x07\xc3\xa9t\xc3\xa9.zip\r\n"
        "226 Transfer complete\r\nftp> ");
    EXPECT_EQ(ReadFile("NEWFILES.1"),
              "\r\nftp site.example\r\ncd /pub\r\n\r\n"
              "-rw-r--r--   1 ftp ftp  1 Mar  3 10:00 \x1b\x18]0;PWNED\x07a.zip\r\n"
              "-rw-r--r--   1 ftp ftp  1 Mar  2 10:00 \x1b\x18[2J\x1b\x18]52;c;ZWNobyBoaQ==\x07b.zip\r\n"
              "-rw-r--r--   1 ftp ftp  1 Mar  1 10:00 \x9b\x18"
              "2J\xc2\x9d\x18"
              "0;T\x07\xc3\xa9t\xc3\xa9.zip\r\n");
    EXPECT_EQ(NumNewFiles, 3);
}

TEST_F(Engine, ListingFailures) {
    struct Failure {
        const char* name;
        const char* reply;
        int next_ftp;
        std::string errors;
        const char* captured;  // the capture ends with the wait
    };
    const Failure failures[] = {
        {"not connected", "Not connected.\r\n", 1, "", "Not connected"},
        {"silence", "150 Opening ASCII mode data connection\r\n", 0, ErrorEntry("Timeout in getting new files", ""),
         "150 Opening ASCII mode data connection\r\r\n"},  // CR CR LF, as DOS stores it
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        WriteFile("ERROR.LOG", "");
        WriteFile("NEWFILES.1", "");
        GotoNextFtp = 0;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        Run(TASK_NEWFILES, "new 20\n\r", {{"ls -lt\r", f.reply}});
        EXPECT_EQ(GotoNextFtp, f.next_ftp);
        EXPECT_EQ(ReadFile("ERROR.LOG"), f.errors);
        EXPECT_EQ(ReadFile("NEWFILES.1"), "") << "an unfinished listing is not filtered";
        EXPECT_EQ(ReadFile("AABBCC.DD"), f.captured);
        EXPECT_EQ(GettingNewFiles, 0);
        EXPECT_EQ(fptr, nullptr);
    }
}

// ---- Fetching and sending files ----

struct FileCase {
    const char* name;
    int code;
    const char* file;
    Steps steps;
    const char* shown;
    std::string errors;
    int next_ftp;
    const char* fetched;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// A shell's report of a suspended job, sent in answer to Ctrl-Z. The word "Stopped" is what the
// recovery from a stalled get waits for.
const char kStopped[] = "\r\n[1]+  Stopped                 ftp site.example\r\n$ ";

std::vector<FileCase> FileCases() {
    const std::string failed = AgendaTest::ErrorEntry("File transfer failed:", "readme.txt");
    const std::string serious =
        AgendaTest::ErrorEntry("Internet is having some serious problems...", "") +
        AgendaTest::ErrorEntry(
            "   I waited sent a CONTROL-Z and got no \"Stopped\" response after "
            "a long wait.  This is",
            "") +
        AgendaTest::ErrorEntry("   very unusual, and inhibits me from continuing.  Aborting script.", "");
    Steps text_mode = {{"asc\r", "200 Type set to A.\r\nftp> "}};
    auto get = [&](const std::string& reply) {
        Steps s = text_mode;
        s.push_back({"get readme.txt\n\r", reply});
        return s;
    };
    auto put = [&](const std::string& reply) {
        Steps s = text_mode;
        s.push_back({"put readme.txt\n", reply});
        return s;
    };
    return {
        {"GetReceived", TASK_GET, "readme.txt",
         get("150 Opening\r\n#\r\n226 Transfer complete\r\n512 bytes received\r\n"),
         "Transferring readme.txt - Received", "", 0, "readme.txt "},
        {"GetBinaryByName",
         TASK_GET,
         "tool.zip",
         {{"bin\r", "200 Type set to I.\r\n"}, {"get tool.zip\n\r", "226 Transfer complete\r\n"}},
         "Transferring tool.zip - Received",
         "",
         0,
         "tool.zip "},
        {"GetNoSuchFile", TASK_GET, "readme.txt", get("550 readme.txt: No such file or directory\r\n"),
         "Transferring readme.txt  - File does not exist", "", 0, ""},
        {"GetNotConnected", TASK_GET, "readme.txt", get("Not connected.\r\n"),
         "Transferring readme.txt  - No longer connected", "", 1, ""},
        {"GetStalledClientSuspended", TASK_GET, "readme.txt",
         [&] {
             Steps s = get("150 Opening BINARY mode\r\n###");
             s.push_back({"\x1a", kStopped});
             return s;
         }(),
         "Transferring readme.txt - Failed", failed, 1, ""},
        {"GetStalledNoStoppedReport", TASK_GET, "readme.txt", get("150 Opening\r\n#"),
         "Transferring readme.txt - Failed", serious + failed, 1, ""},
        {"PutComplete", TASK_PUT, "readme.txt", put("226 Transfer complete\r\n"), "Sending readme.txt", "", 0, ""},
        {"PutNoSuchFile", TASK_PUT, "readme.txt", put("local: readme.txt: No such file\r\n"),
         "Sending readme.txt  - File does not exist", "", 0, ""},
        {"PutReadOnly", TASK_PUT, "readme.txt", put("553 readme.txt: Read only file system\r\n"),
         "Sending readme.txt  - No uploads allowed", "", 0, ""},
        {"PutNotConnected", TASK_PUT, "readme.txt", put("Not connected.\r\n"),
         "Sending readme.txt  - No longer connected", "", 1, ""},
        {"PutSilenceShowsNothingMore", TASK_PUT, "readme.txt", put(""), "Sending readme.txt", "", 0, ""},
    };
}

class FileTable : public Engine, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileTable, Outcome) {
    const FileCase& c = GetParam();
    std::strcpy(FileName, c.file);
    std::string todo =
        std::string(c.code == TASK_GET ? "get " : "put ") + c.file + "\n" + (c.code == TASK_GET ? "\r" : "");
    Run(c.code, todo.c_str(), c.steps);
    std::string screen = ScreenText();
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    EXPECT_EQ(screen.find(std::string(c.shown) + "  -"), std::string::npos) << "nothing more shown";
    EXPECT_EQ(ReadFile("ERROR.LOG"), c.errors);
    EXPECT_EQ(GotoNextFtp, c.next_ftp);
    EXPECT_EQ(Fetched(), c.fetched);
}

INSTANTIATE_TEST_SUITE_P(Engine, FileTable, ::testing::ValuesIn(FileCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The waits that add to TIME OUT, with a TIME OUT at the top of int: each
// still waits for its reply (the sum is held within int, not wrapped to a
// wait that ends at once).
TEST_F(Engine, TheLargestTimeOutsStillWaitForTheReply) {
    for (int timeout : {2147483633, 2147483647}) {
        SCOPED_TRACE(timeout);
        szTIMEOUT = timeout;
        WriteFile("ERROR.LOG", "");
        ListThree("-rw-r--r--   1 ftp ftp   2048 Mar  3 10:00 a.zip\r\n226 Transfer complete\r\nftp> ");
        EXPECT_EQ(ReadFile("ERROR.LOG"), "");
        EXPECT_EQ(NumNewFiles, 1);

        // A stalled get: the client suspended, and the shell's report awaited.
        std::strcpy(FileName, "readme.txt");
        GotoNextFtp = 0;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        Run(TASK_GET, "get readme.txt\n\r",
            {{"asc\r", "200 Type set to A.\r\n"}, {"get readme.txt", "150 Opening\r\n#"}, {"\x1a", kStopped}});
        EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("File transfer failed:", "readme.txt"))
            << "the report was found, not timed out";
    }
}

TEST_F(Engine, EscEndsTheGetWaitAndCountsAsReceived) {
    std::strcpy(FileName, "readme.txt");
    // The fixture's clock starts at 0 and the host does not answer the get, so the wait would run
    // to its time-out of 30 s. The key at 10 s ends it early, and the file is entered as if it had
    // come.
    clock_.at(10000, [] { pc::keyboard().push(pc::key::Esc); });
    Run(TASK_GET, "get readme.txt\n\r", {{"asc\r", "200 Type set to A.\r\n"}});
    EXPECT_EQ(Fetched(), "readme.txt ");
    EXPECT_LT(clock_.now(), 30000);
}

// ---- Fetching a whole directory ----

TEST_F(Engine, LeechAnswersEveryQuestionAndEntersNothing) {
    // The two "y\r" rules are used in turn: the first completes one file and asks about the next,
    // the second ends at the client's prompt. A "226" followed by another question must not end
    // the fetch.
    Steps steps = {{"bin\r", "200 Type set to I.\r\nftp> "},
                   {"mget *.*\r", "mget a.zip [anpqy?]? "},
                   {"y\r", "226 Transfer complete\r\nmget b.zip [anpqy?]? "},
                   {"y\r", "226 Transfer complete\r\nftp> "}};
    Run(TASK_LEECH, "leech all\n", steps);
    EXPECT_EQ(host_->count("y\r"), 2);
    EXPECT_NE(Log().find(StatusLine("Leeching all files in directory")), std::string::npos);
    EXPECT_NE(Log().find(StatusLine(" - End of transfer")), std::string::npos);
    // Files fetched this way are not entered in the list that a get adds to, although two
    // transfers were completed.
    EXPECT_EQ(Fetched(), "");
    EXPECT_EQ(GotoNextFtp, 0);
}

TEST_F(Engine, LeechFailuresAbandonTheSite) {
    struct Failure {
        const char* name;
        Steps steps;
        const char* text;  // status and error entry, or nullptr
    };
    const Failure failures[] = {
        {"binary refused", {{"bin\r", ""}}, "Could not set to binary during leech all... aborting"},
        {"not connected", {{"bin\r", "200 Type set to I.\r\n"}, {"mget *.*\r", "Not connected.\r\n"}}, nullptr},
        {"silence", {{"bin\r", "200 Type set to I.\r\n"}, {"mget *.*\r", ""}}, "Timed out during 'leech all' command"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        WriteFile("ERROR.LOG", "");
        GotoNextFtp = 0;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        Run(TASK_LEECH, "leech all\n", f.steps);
        EXPECT_EQ(GotoNextFtp, 1);
        EXPECT_NE(host_->received().find('\x1a'), std::string::npos);
        EXPECT_EQ(ReadFile("ERROR.LOG"), f.text ? ErrorEntry(f.text, "") : "");
        if (f.text) {
            EXPECT_NE(Log().find(StatusLine(f.text)), std::string::npos);
        } else {
            EXPECT_NE(ScreenText().find("  - No longer connected"), std::string::npos);
        }
    }
}

// ---- Replies of other servers, taken by their codes ----

// vsftpd and pure-ftpd answer in words of their own; each task takes
// their reply codes as it takes proftpd's texts. A code counts only at
// the start of a line as the client shows it (after a line feed, or after
// the carriage return with which a readline client ends its prompt's
// escape), so a number inside a client's text is no reply.
struct CodeCase {
    const char* name;
    int code;
    const char* todo;
    Steps steps;
    const char* shown;      // on the screen afterwards
    std::string errors;     // ERROR.LOG afterwards
    int next_ftp, next_cd;  // the skip flags afterwards
    const char* dir;        // CurrentDir afterwards
    const char* fetched;    // the fetched-file list afterwards
    bool answered;          // every wait ended at a reply, none by time-out
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<CodeCase> CodeCases() {
    const std::string bad_dir = AgendaTest::ErrorEntry("Change Directory Failed:", "cd /pub/msdos\n");
    auto cd = [](const char* reply) { return Steps{{"cd /pub/msdos\n", std::string("cd /pub/msdos\r\n") + reply}}; };
    auto get = [](const char* mode_reply, const char* reply) {
        return Steps{{"asc\r", std::string("asc\r\n") + mode_reply + "\r\nftp> "},
                     {"get readme.txt\n\r", std::string("get readme.txt\r\nlocal: readme.txt remote: readme.txt\r\n"
                                                        "229 Entering Extended Passive Mode (|||40001|)\r\n") +
                                                reply}};
    };
    return {
        {"VsftpdChangedDirectory", TASK_CD, "cd /pub/msdos\n", cd("250 Directory successfully changed.\r\nftp> "),
         "Changing to directory /pub/msdos", "", 0, 0, "/pub/msdos", "", true},
        {"PureFtpdChangedDirectory", TASK_CD, "cd /pub/msdos\n", cd("250 OK. Current directory is /pub/msdos\r\nftp> "),
         "Changing to directory /pub/msdos", "", 0, 0, "/pub/msdos", "", true},
        {"ReadlineClientChangedDirectory", TASK_CD, "cd /pub/msdos\n",
         cd("\x1b[?2004l\r250 Directory successfully changed.\r\n\x1b[?2004hftp> "), "Changing to directory /pub/msdos",
         "", 0, 0, "/pub/msdos", "", true},
        {"VsftpdRefusedDirectory", TASK_CD, "cd /pub/msdos\n", cd("550 Failed to change directory.\r\nftp> "),
         "Changing to directory /pub/msdos  - Bad directory", bad_dir, 0, 1, "/", "", true},
        {"VsftpdTextFetch", TASK_GET, "get readme.txt\n\r",
         get("200 Switching to ASCII mode.",
             "150 Opening BINARY mode data connection for readme.txt (136 bytes).\r\n#\r\n"
             "226 Transfer complete.\r\n136 bytes received in 00:00 (558.03 KiB/s)\r\nftp> "),
         "Transferring readme.txt - Received", "", 0, 0, "/", "readme.txt ", true},
        {"PureFtpdTextFetch", TASK_GET, "get readme.txt\n\r",
         get("200 TYPE is now ASCII",
             "150 Accepted data connection\r\n#\r\n226-File successfully transferred\r\n"
             "226 0.000 seconds (measured here), 1.12 Mbytes per second\r\n"
             "140 bytes received in 00:00 (478.03 KiB/s)\r\nftp> "),
         "Transferring readme.txt - Received", "", 0, 0, "/", "readme.txt ", true},
        {"VsftpdMissingFile", TASK_GET, "get readme.txt\n\r",
         get("200 Switching to ASCII mode.", "550 Failed to open file.\r\nftp> "),
         "Transferring readme.txt  - File does not exist", "", 0, 0, "/", "", true},
        {"ActiveModeClientMissingFile", TASK_GET, "get readme.txt\n\r",
         get("200 Switching to ASCII mode.",
             "200 PORT command successful. Consider using PASV.\r\n550 Failed to open file.\r\nftp> "),
         "Transferring readme.txt  - File does not exist", "", 0, 0, "/", "", true},
        {"SizesInTheOpeningLineAreNoReply", TASK_GET, "get readme.txt\n\r",
         [&] {
             Steps s = get("200 Switching to ASCII mode.",
                           "150 Opening BINARY mode data connection for readme.txt (226 bytes).\r\n"
                           "150 Opening BINARY mode data connection for readme.txt (550 bytes).\r\n#");
             s.push_back({"\x1a", kStopped});
             return s;
         }(),
         "Transferring readme.txt - Failed", AgendaTest::ErrorEntry("File transfer failed:", "readme.txt"), 1, 0, "/",
         "", false},
        {"VsftpdLeech",
         TASK_LEECH,
         "leech all\n",
         {{"bin\r", "bin\r\n200 Switching to Binary mode.\r\nftp> "},
          {"mget *.*\r", "mget *.*\r\nmget first.txt [anpqy?]? "},
          {"y\r", "226 Transfer complete.\r\nftp> "}},
         "End of transfer",
         "",
         0,
         0,
         "/",
         "",
         true},
    };
}

class CodeTable : public Engine, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeTable, Outcome) {
    const CodeCase& c = GetParam();
    std::strcpy(CurrentDir, "/");
    std::strcpy(FileName, "readme.txt");
    const pc::Millis start = clock_.now();
    Run(c.code, c.todo, c.steps);
    // Both sides are truths: a row marked answered must take under 30 s, and the one marked false
    // must take 30 s or more.
    EXPECT_EQ(clock_.now() - start < 30000, c.answered) << "elapsed " << clock_.now() - start << " ms";
    EXPECT_NE(ScreenText().find(c.shown), std::string::npos) << ScreenText();
    EXPECT_EQ(ReadFile("ERROR.LOG"), c.errors);
    EXPECT_EQ(GotoNextFtp, c.next_ftp);
    EXPECT_EQ(GotoNextCdorFtp, c.next_cd);
    EXPECT_STREQ(CurrentDir, c.dir);
    EXPECT_EQ(Fetched(), c.fetched);
}

INSTANTIATE_TEST_SUITE_P(Engine, CodeTable, ::testing::ValuesIn(CodeCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// A server that logs anonymous users in at once answers "230" where the
// password prompt would come: no password is sent, and the log-on goes on
// as after a good one, at either speed's user name.
TEST_F(Engine, LogonConfirmedWithoutPasswordPromptGoesOn) {
    const char kAtOnce[] =
        "230 Anonymous user logged in\r\nRemote system type is UNIX.\r\n"
        "Using binary mode to transfer files.\r\nftp> ";
    for (const char* user : {"ftp\r", "anonymous\r"}) {
        SCOPED_TRACE(user);
        Speed = std::string(user) == "ftp\r" ? 1 : 2;
        std::strcpy(CurrentSite, "old.example");
        GotoNextFtp = 0;
        HammerSite = 3;
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        const pc::Millis start = clock_.now();
        Run(TASK_FTP, "ftp site.example\n",
            {{"ftp site.example\n", std::string(kConnected)},
             {user, std::string(user) + "\n" + kAtOnce},  // the client echoes the name
             {"hash\r", kHashOn}});
        EXPECT_LT(clock_.now() - start, 30000) << "no wait timed out";
        EXPECT_STREQ(CurrentSite, "site.example");
        EXPECT_EQ(GotoNextFtp, 0);
        EXPECT_EQ(HammerSite, 1) << "a log-on that gets through resets the count";
        EXPECT_EQ(host_->received().find("me@pc.example"), std::string::npos) << host_->received();
        EXPECT_NE(ScreenText().find("Connecting to host: site.example  - Online"), std::string::npos) << ScreenText();
        EXPECT_EQ(ReadFile("ERROR.LOG"), "");
    }
}

// ---- The Esc key, wait by wait ----

// Esc pressed while the host is silent ends a wait; each wait gives it
// its own meaning: the text awaited, a failure, or another round.
struct EscCase {
    const char* name;
    int code;
    const char* todo;
    Steps steps;            // the host's replies up to the silent wait
    const char* later;      // said by the host a second after the Esc, or ""
    std::string errors;     // ERROR.LOG afterwards
    int next_ftp, next_cd;  // the skip flags afterwards
    const char* site;       // CurrentSite afterwards
    const char* shown;      // on the screen afterwards
};

void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

std::vector<EscCase> EscCases() {
    const char* site = "ftp site.example\n";
    return {
        {"ConnectWaitFails", TASK_FTP, site, With(GoodLogon(), site, ""), "",
         AgendaTest::ErrorEntry("Connection with host failed:", "site.example"), 1, 0, "old.example",
         "Connecting to host: site.example"},
        {"NamePromptWaitGoesOn", TASK_FTP, site, With(GoodLogon(), site, "Connected to site.example.\r\n220 ready\r\n"),
         "", "", 0, 0, "site.example", " - Online"},
        {"PasswordWaitIsARefusal", TASK_FTP, site, With(GoodLogon(), "ftp\r", ""), "",
         AgendaTest::ErrorEntry("Could not log in as anonymous.  System may not be available", " "), 1, 0,
         "old.example", "Could not log on site.  System may not be available"},
        {"LogonConfirmationWaitFails", TASK_FTP, site, With(GoodLogon(), "-me@pc.example\r", ""), "",
         AgendaTest::ErrorEntry("Error while logging into:", "site.example"), 1, 0, "old.example",
         "Connecting to host: site.example"},
        {"HashWaitTakesTheSite", TASK_FTP, site, With(GoodLogon(), "hash\r", ""), "", "", 0, 0, "site.example",
         " - Online"},
        {"DirectoryChangeFails",
         TASK_CD,
         "cd /pub\n",
         {},
         "",
         AgendaTest::ErrorEntry("Change Directory Failed:", "cd /pub\n"),
         0,
         1,
         "old.example",
         "Changing to directory /pub"},
        {"ListingIsSorted",
         TASK_NEWFILES,
         "new 5\n\r",
         {},
         "",
         "",
         0,
         0,
         "old.example",
         "Getting last 20 files - Received.  Sorting..."},
        {"LeechBinaryWaitGoesOn",
         TASK_LEECH,
         "leech all\n",
         {{"mget *.*\r", "ftp> "}},
         "",
         "",
         0,
         0,
         "old.example",
         "Leeching all files in directory"},
        {"LeechQuestionWaitGoesRound",
         TASK_LEECH,
         "leech all\n",
         {{"bin\r", "200 Type set to I.\r\n"}},
         "ftp> ",
         "",
         0,
         0,
         "old.example",
         " - End of transfer"},
    };
}

class EscTable : public Engine, public ::testing::WithParamInterface<EscCase> {};

TEST_P(EscTable, Outcome) {
    const EscCase& c = GetParam();
    std::strcpy(CurrentSite, "old.example");
    std::strcpy(CurrentDir, "/");
    WriteFile("NEWFILES.1", "");
    // Every silent wait of these tasks has begun by 20 s in (the leech's
    // question wait after its pause of 8), and lasts 30 s.
    const pc::Millis esc_at = clock_.now() + 20000;
    // Queued before Run(), because the task itself moves the clock on and the test gets no turn
    // until it returns.
    clock_.at(esc_at, [] { pc::keyboard().push(pc::key::Esc); });
    // The leech question row is the one that uses this: its Esc starts another round of waiting,
    // and the "ftp> " a second later ends the fetch.
    if (*c.later) clock_.at(esc_at + 1000, [this, &c] { host_->say(c.later); });
    Run(c.code, c.todo, c.steps);
    EXPECT_LT(clock_.now(), esc_at + 30000) << "the wait ended at the key, not by time-out";
    EXPECT_EQ(ReadFile("ERROR.LOG"), c.errors);
    EXPECT_EQ(GotoNextFtp, c.next_ftp);
    EXPECT_EQ(GotoNextCdorFtp, c.next_cd);
    EXPECT_STREQ(CurrentSite, c.site);
    EXPECT_NE(ScreenText().find(c.shown), std::string::npos) << ScreenText();
}

INSTANTIATE_TEST_SUITE_P(Engine, EscTable, ::testing::ValuesIn(EscCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Pauses between what is typed ----

// What the host has received at given moments of a task whose host stays
// silent after the steps given: the engine's pauses (a pause of N seconds
// lasts N x 18 ticks of 1/18.2 s) stand between the commands it types.
TEST_F(Engine, PausesStandBetweenTheCommands) {
    struct Moment {
        pc::Millis at;     // program ms after the task starts
        const char* sent;  // everything the host has received by then
    };
    struct PauseCase {
        const char* name;
        int code;
        const char* todo;
        Steps steps;
        std::vector<Moment> moments;
    };
    const PauseCase cases[] = {
        // One second before anything, then "bye" and three before the client.
        {"site",
         TASK_FTP,
         "ftp site.example\n",
         {},
         {{800, ""}, {1200, "bye\r"}, {3800, "bye\r"}, {4200, "bye\rftp site.example\n"}}},
        // Eight seconds between binary mode and the fetch of everything.
        {"leech",
         TASK_LEECH,
         "leech all\n",
         {{"bin\r", "200 Type set to I.\r\n"}},
         {{8800, "bin\r"}, {9200, "bin\rmget *.*\r"}}},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Drain();
        host_->received();  // what the case before sent last is not this one's
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        const pc::Millis start = clock_.now();
        std::vector<std::string> seen(c.moments.size());
        for (std::size_t i = 0; i < c.moments.size(); ++i)
            clock_.at(start + c.moments[i].at, [this, &seen, i] {
                Drain();
                seen[i] = host_->received();
            });
        Run(c.code, c.todo, c.steps);
        for (std::size_t i = 0; i < c.moments.size(); ++i)
            EXPECT_EQ(seen[i], c.moments[i].sent) << "at " << c.moments[i].at << " ms";
    }
}

// ---- Tasks without work of their own, and no task ----

TEST_F(Engine, BookkeepingTasksOnlyPause) {
    const int codes[] = {TASK_WAIT, TASK_SEND, TASK_DELETE};
    for (int code : codes) {
        SCOPED_TRACE(code);
        pc::Millis start = clock_.now();
        Run(code, "wait 5\n", {});
        // One pause of 18 ticks is 18 / 18.2 = 0.989 s, hence the lower bound of 980 ms. Really
        // waiting the 5 of "wait 5" would break the upper one.
        EXPECT_GE(clock_.now() - start, 980);
        EXPECT_LT(clock_.now() - start, 1500);
    }
    Drain();
    // The host is not replaced between rounds, so this covers the three tasks together: none of
    // them typed anything.
    EXPECT_EQ(host_->received(), "");
    // With no task there is not even the one-second pause, so the clock is compared for exact
    // equality.
    CURRENT_TASK = TASK_NONE;
    pc::Millis start = clock_.now();
    EXPECT_FALSE(Perform());
    EXPECT_EQ(clock_.now(), start);
}

}  // namespace
}  // namespace agendatest
