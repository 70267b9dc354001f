// The list requests, finger lines and the uqwk line against a scripted
// host: what is typed, what is captured byte for byte, the capture-file
// names, the endpoint settings, and the captures' limits.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/services.h"

namespace agendatest {
namespace {

// An answer with every kind of byte a capture must keep as it came, and
// how the capture keeps it: each ESC followed by CAN, which cancels the
// sequence on a terminal that shows the file; every other byte as it came.
const std::string kAnswer = std::string("Login: today\tName: Stats\r\n\x1b[1mbold\x1b[m\r\n") +
                            std::string("\0\x01\xff\xe3 bytes\n", 11) + "last line\r\n";
const std::string kCaptured = std::string("Login: today\tName: Stats\r\n\x1b\x18[1mbold\x1b\x18[m\r\n") +
                              std::string("\0\x01\xff\xe3 bytes\n", 11) + "last line\r\n";

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class Lists : public AgendaTest {
protected:
    // Runs the agenda to its first task line (a closing `send`).
    void RunAgenda(const std::string& text) {
        UseAgenda(text);
        host_->start();
        ASSERT_FALSE(NextItem());
        Drain();
    }
    // Host text arriving in pieces: `piece` every `every` ms, `count` times.
    void Trickle(const std::string& piece, pc::Millis every, int count) {
        for (int i = 1; i <= count; ++i) clock_.at(clock_.now() + i * every, [this, piece] { host_->say(piece); });
    }
};

// ---- Finger lines ----

// The line goes as read, line feed included, then a carriage return; the
// answer lands in FINGER.CAP byte for byte and is also logged.
TEST_F(Lists, FingerLineCapturesTheAnswerByteForByte) {
    host_->on("finger today@stats.example\n\r", kAnswer);
    RunAgenda("finger today@stats.example\nsend done\n");
    EXPECT_EQ(host_->received(), "finger today@stats.example\n\rdone");
    EXPECT_EQ(ReadFile("FINGER.CAP"), kCaptured);
    EXPECT_NE(Log().find("last line"), std::string::npos);
    EXPECT_EQ(cap, nullptr);
}

// The second finger line of an agenda replaces the first one's capture.
TEST_F(Lists, SecondFingerLineReplacesTheFirstCapture) {
    host_->on("finger a@x.example\n\r", "first answer, the longer one\r\n");
    host_->on("finger b@x.example\n\r", "second\r\n");
    RunAgenda("finger a@x.example\nfinger b@x.example\nsend done\n");
    EXPECT_EQ(ReadFile("FINGER.CAP"), "second\r\n");
}

// An answer that goes on longer than the wait, in pieces closer together
// than the wait, is captured whole; the wait is szTIMEOUT of silence.
TEST_F(Lists, AnswerLongerThanTheWaitIsCapturedWhole) {
    szTIMEOUT = 30;
    std::string expected;
    for (int i = 0; i < 12; ++i) expected += "plan line " + std::to_string(i) + "\r\n";
    UseAgenda("finger long@x.example\nsend done\n");
    for (int i = 0; i < 12; ++i)  // one line every 10 s: 120 s in all
        clock_.at(clock_.now() + (i + 1) * 10000, [this, i] { host_->say("plan line " + std::to_string(i) + "\r\n"); });
    host_->start();
    pc::Millis start = clock_.now();
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(ReadFile("FINGER.CAP"), expected);
    EXPECT_GE(clock_.now() - start, 120000 + 29000);
}

// The name of the capture file: FINGER.CFG read afresh for every finger
// line; a name it gives that cannot be a file here is refused.
TEST_F(Lists, FingerCfgNamesTheCaptureFile) {
    struct NameCase {
        bool exists;         // FINGER.CFG is there
        std::string cfg;     // its text
        const char* file;    // where the answer lands
        const char* status;  // status line shown ("" none)
    };
    const char* refused = "FINGER.CFG names no usable file - FINGER.CAP used";
    const NameCase cases[] = {
        {false, "", "FINGER.CAP", ""},
        {true, "MYFING.TXT filename\r\n", "MYFING.TXT", ""},
        {true, "; other settings\nPLANS.LOG filename\nLATER.LOG filename\n", "PLANS.LOG", ""},
        {true, "no key word here\n", "FINGER.CAP", ""},
        {true, "", "FINGER.CAP", ""},
        // A line is cut at 119 characters before the key is looked for.
        {true, std::string(200, 'N') + " filename\n", "FINGER.CAP", ""},
        {true, std::string(25, 'M') + " filename\n", "FINGER.CAP", refused},
        {true, "\x01\xff\xfe\x1b[2J filename\n", "FINGER.CAP", refused},
        {true, "../ESCAPE.TXT filename\n", "FINGER.CAP", refused},
        {true, std::string("\0\0junk\xff filename\n", 16), "FINGER.CAP", ""},
    };
    host_->on("finger x@y.example\n\r", "answer\r\n", -1);
    host_->start();
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.cfg);
        std::remove("FINGER.CFG");
        std::remove("FINGER.CAP");
        if (c.exists) WriteFile("FINGER.CFG", c.cfg);
        std::string before = Log();
        ASSERT_EQ(FingerRequest("finger x@y.example\n"), 1);
        EXPECT_EQ(std::string(Finger.File), c.file);
        EXPECT_EQ(ReadFile(c.file), "answer\r\n");
        std::string added = Log().substr(before.size());
        if (c.status[0]) EXPECT_NE(added.find(StatusLine(c.status)), std::string::npos) << added;
        else EXPECT_EQ(added.find("FINGER.CFG"), std::string::npos) << added;
    }
}

// FINGER.CFG naming one of MORVANE's own files (the agenda in use, its
// settings files, its logs and lists ...), in any case and with trailing
// dots or blanks as DOS reads a name: refused with a status line and an
// error entry, the file left as it was, and the answer in FINGER.CAP.
TEST_F(Lists, FingerCfgNamingMorvanesOwnFilesIsRefused) {
    struct OwnCase {
        const char* name;  // as FINGER.CFG gives it
        const char* file;  // the file it would have replaced
    };
    const OwnCase cases[] = {
        {"AGENDA.1", "AGENDA.1"},     {"morvane.cfg", "morvane.cfg"}, {"Morvane.Sig.", "Morvane.Sig"},
        {"aabbcc.dd", "aabbcc.dd"},   {"NEWFILES.$2", "NEWFILES.$2"}, {"COMMANDS.MRV", "COMMANDS.MRV"},
        {"finger.cfg", "finger.cfg"}, {"MYJOB.1", "MYJOB.1"},         {"myjob.1..", "myjob.1"},
    };
    std::strcpy(ItemFile, "MYJOB.1");  // the agenda in use
    host_->on("finger x@y.example\n\r", "host-written\r\n", -1);
    host_->start();
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = std::string("what the user wrote in ") + c.file + "\n";
        if (std::string(c.file) != "finger.cfg") WriteFile(c.file, kept);
        WriteFile("FINGER.CFG", std::string(c.name) + " filename\n");
        WriteFile("ERROR.LOG", "");
        const std::string before = Log();
        ASSERT_EQ(FingerRequest("finger x@y.example\n"), 1);
        EXPECT_STREQ(Finger.File, "FINGER.CAP");
        EXPECT_EQ(ReadFile("FINGER.CAP"), "host-written\r\n");
        if (std::string(c.file) != "finger.cfg") {
            EXPECT_EQ(ReadFile(c.file), kept);
        }
        const std::string added = Log().substr(before.size());
        EXPECT_NE(added.find(StatusLine(std::string("Capture refused: ") + c.name + " is MORVANE's own file")),
                  std::string::npos)
            << added;
        EXPECT_EQ(ReadFile("ERROR.LOG"),
                  ErrorEntry("Capture refused, the name is one of MORVANE's own files:", c.name));
        std::remove(c.file);
    }
}

// A capture file that cannot be created: the request is still sent, its
// answer shown and logged, and a status line tells it was not captured.
TEST_F(Lists, CaptureFileThatCannotBeCreated) {
    ASSERT_EQ(mkdir("CAPDIR", 0755), 0);
    WriteFile("FINGER.CFG", "CAPDIR filename\n");
    host_->on("finger x@y.example\n\r", "the answer\r\n");
    RunAgenda("finger x@y.example\nsend done\n");
    EXPECT_EQ(host_->received(), "finger x@y.example\n\rdone");
    EXPECT_NE(Log().find(StatusLine("Cannot create CAPDIR - answer not captured")), std::string::npos) << Log();
    EXPECT_NE(Log().find("the answer"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat("CAPDIR", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // The same for a list request's capture file.
    ASSERT_EQ(mkdir("TODAY.CAP", 0755), 0);
    host_->on("finger today@stats.example\r", "stats answer\r\n");
    EXPECT_EQ(SpecialFunction("", 2, 0), 1);
    EXPECT_NE(Log().find(StatusLine("Cannot create TODAY.CAP - answer not captured")), std::string::npos);
    EXPECT_NE(Log().find("stats answer"), std::string::npos);
}

// A finger answer that never stops: the capture ends at its time limit,
// the file holds every byte received up to there, and the host program
// is interrupted.
TEST_F(Lists, NeverEndingAnswerIsCutAtTheCaptureLimit) {
    std::string sent;
    UseAgenda("finger endless@x.example\nsend done\n");
    host_->start();
    // A line every second, for longer than the capture may run.
    for (int i = 0; i < services::kCaptureSeconds + 60; ++i) {
        std::string line = "endless line " + std::to_string(i) + "\r\n";
        sent += line;
        clock_.at(clock_.now() + (i + 1) * 1000, [this, line] { host_->say(line); });
    }
    ASSERT_FALSE(NextItem());
    std::string file = ReadFile("FINGER.CAP");
    // Line i comes at i + 1 seconds: the capture ran its 300 seconds.
    EXPECT_NE(file.find("endless line 298\r\n"), std::string::npos);
    EXPECT_EQ(file.find("endless line 300"), std::string::npos);
    EXPECT_EQ(sent.substr(0, file.size()), file);  // whole up to there
    EXPECT_NE(Log().find(StatusLine("Answer cut at the capture's limit - host program stopped")), std::string::npos);
    EXPECT_NE(host_->received().find("\n\r\x03"), std::string::npos);
}

// A host that ignores the Ctrl-C at the cut and never stops: the quiet
// pause after the cut lets its last words through for kCutDrainSeconds at
// most, and the agenda goes on.
TEST_F(Lists, AHostThatNeverStopsAfterTheCutCannotHoldTheRun) {
    UseAgenda("finger endless@x.example\nsend done\n");
    host_->start();
    const pc::Millis start = clock_.now();
    const int seconds = services::kCaptureSeconds + 2000;  // far past the cut and its pause
    for (int i = 0; i < 2 * seconds; ++i)
        clock_.at(start + (i + 1) * 500, [this, i] { host_->say("line " + std::to_string(i) + "\r\n"); });
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_NE(Log().find(StatusLine("Answer cut at the capture's limit - host program stopped")), std::string::npos);
    EXPECT_NE(host_->received().find("done"), std::string::npos) << "the agenda went on";
    EXPECT_LE(clock_.now() - start, (services::kCaptureSeconds + services::kCutDrainSeconds + 5) * 1000LL);
}

// A capture file that cannot take the whole answer (here the file-size
// limit; a full disk the same): one status line says so, the answer is
// still shown and logged, and the run goes on.
TEST_F(Lists, ACaptureThatCannotBeWrittenSaysSoOnce) {
    struct sigaction ignore {
    }, old_xfsz{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_xfsz), 0);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    UseAgenda("finger big@x.example\nsend done\n");
    LogHostLimit = 16 * 1024;  // the activity log stays well within the file-size limit
    host_->start();
    const std::string block = std::string(4095, 'b') + "\n";
    for (int i = 0; i < 40; ++i) clock_.at(clock_.now() + 10 + i * 5, [this, block] { host_->say(block); });
    ASSERT_FALSE(NextItem());
    Drain();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    const std::string log = Log();
    const std::string said = StatusLine("Cannot write FINGER.CAP - File too large");
    const std::size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log.substr(log.size() > 600 ? log.size() - 600 : 0);
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said once";
    EXPECT_LE(ReadFile("FINGER.CAP").size(), 64u * 1024);
    EXPECT_NE(host_->received().find("done"), std::string::npos) << "the run went on";
}

// An answer beyond the byte limit: the file holds exactly the limit's
// bytes, the first ones received.
TEST_F(Lists, CaptureHoldsNoMoreThanItsByteLimit) {
    const std::string block(8192, 'b');
    UseAgenda("finger big@x.example\nsend done\n");
    host_->start();
    const long blocks = services::kCaptureBytes / 8192 + 8;
    for (long i = 0; i < blocks; ++i) clock_.at(clock_.now() + 10 + i * 5, [this, block] { host_->say(block); });
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(ReadFile("FINGER.CAP").size(), static_cast<std::size_t>(services::kCaptureBytes));
}

// ---- The four list requests ----

// Request 1, the Internet list by mail: the whole letter, each step after
// its prompt, and the success line after "EOT", whether mail says it at
// once (within the pause after the letter) or some seconds later.
TEST_F(Lists, ListByMailSendsTheLetter) {
    for (pc::Millis eot_after : {0, 4000}) {
        SCOPED_TRACE(eot_after);
        host_->on("mail lists@orlane.example\r", "Subject: ");
        std::string sent = host_->received();
        std::string before = Log();
        UseAgenda("orlane list\nsend done\n");
        host_->start();
        // "EOT" once the letter has ended, after the case's delay.
        struct Watch {
            pc::Millis ended = -1;
            bool said = false;
        };
        auto watch = std::make_shared<Watch>();
        const std::size_t from = sent.size();
        for (pc::Millis t = 50; t < 60000; t += 50)
            clock_.at(clock_.now() + t, [this, watch, from, eot_after] {
                if (watch->said) return;
                if (watch->ended < 0 && host_->received().find("\r.\r", from) != std::string::npos)
                    watch->ended = clock_.now();
                if (watch->ended >= 0 && clock_.now() >= watch->ended + eot_after) {
                    host_->say("EOT\r\n$ ");
                    watch->said = true;
                }
            });
        ASSERT_FALSE(NextItem());
        Drain();
        EXPECT_EQ(host_->received().substr(sent.size()),
                  "mail lists@orlane.example\rMORVANE is Great!\rGimme the list...\r.\rdone");
        std::string log = Log().substr(before.size());
        EXPECT_NE(log.find(StatusLine("Obtaining Orlane's Internet list...")), std::string::npos);
        EXPECT_NE(log.find(StatusLine("Success - List will be mailed to you within 48 hours")), std::string::npos)
            << log;
    }
}

// A missing "Subject" prompt or "EOT" ends request 1 silently: no more is
// typed after a missing prompt, and the success line does not appear.
TEST_F(Lists, ListByMailEndsSilentlyWithoutItsPrompts) {
    host_->on("mail lists@orlane.example\r", "mail: command not found\r\n$ ");
    RunAgenda("ORLANE LIST\nsend done\n");
    EXPECT_EQ(host_->received(), "mail lists@orlane.example\rdone");
    EXPECT_EQ(Log().find("Success"), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");

    // A copy prompt after the letter is answered empty; no "EOT" then.
    host_->on("mail lists@orlane.example\r", "Subject: ");
    host_->on("\r.\r", "Cc: ");
    RunAgenda("orlane list\nsend again\n");
    EXPECT_EQ(host_->received(),
              "mail lists@orlane.example\rdone"
              "mail lists@orlane.example\rMORVANE is Great!\rGimme the list...\r.\r\ragain");
    EXPECT_EQ(Log().find("Success"), std::string::npos);
}

// GNU Mailutils' mail asks "Cc:" first and ends the letter without a word,
// back at the shell's prompt: the request goes through and says so.
TEST_F(Lists, ListByMailutilsShowsItsSuccessLine) {
    host_->on("mail lists@orlane.example\r", "Cc: ");
    host_->on("\r", "Subject: ");  // the empty answer to "Cc: "
    host_->on("\r.\r", "\r\n\x1b[?2004hguest@vm:~$ ");
    RunAgenda("orlane list\nsend done\n");
    EXPECT_EQ(host_->received(), "mail lists@orlane.example\r\rMORVANE is Great!\rGimme the list...\r.\rdone");
    EXPECT_NE(Log().find(StatusLine("Success - List will be mailed to you within 48 hours")), std::string::npos)
        << Log();
}

// Requests 2 and 4: the finger command, the status line, the answer in
// its capture file byte for byte, also what came before the capture
// opened.
TEST_F(Lists, FingerRequestsCaptureTheirAnswers) {
    host_->on("finger today@stats.example\r", kAnswer);
    host_->on("finger magnus@magnus.example\r", "MAGNUS\r\n" + kAnswer);
    RunAgenda("today list\nMAGNUS NEW\nsend done\n");
    EXPECT_EQ(host_->received(), "finger today@stats.example\rfinger magnus@magnus.example\rdone");
    EXPECT_EQ(ReadFile("TODAY.CAP"), kCaptured);
    EXPECT_EQ(ReadFile("MAGNUS.CAP"), "MAGNUS\r\n" + kCaptured);
    std::string log = Log();
    std::size_t stats = log.find(StatusLine("Obtaining today's stats + schedule..."));
    std::size_t magnus = log.find(StatusLine("Obtaining Magnus Newsletter..."));
    ASSERT_NE(stats, std::string::npos);
    ASSERT_NE(magnus, std::string::npos);
    EXPECT_LT(stats, magnus);
}

// Each pause waits on the never-matching text of its own, as the wait
// trace shows: a finger line's for the standard time-out, the list
// requests' for 15 seconds, the mail packet's for 200 and 60.
TEST_F(Lists, EachPauseWaitsOnItsOwnText) {
    const std::string trace = dir_ + "/trace.txt";
    ScopedEnv tracing("MORVANE_TRACE", trace.c_str());
    std::strcpy(CustomZmodem, "exit 0");
    host_->on("finger a@x.example\n\r", kAnswer);
    host_->on("finger today@stats.example\r", kAnswer);
    RunAgenda("finger a@x.example\ntoday list\nuqwk -f mbox\nsend done\n");
    const std::string lines = ReadFile(trace);
    const struct {
        int seconds;
        const char* pattern;
    } pauses[] = {{szTIMEOUT, "#$&%*@"}, {15, "#%&*%#"}, {200, "%#%#%#"}, {60, "%#%#%#"}};
    for (const auto& p : pauses) {
        SCOPED_TRACE(p.pattern);
        EXPECT_NE(lines.find("timeout=" + std::to_string(p.seconds) + "s speed=Fast patterns=\"" + p.pattern + "\""),
                  std::string::npos)
            << lines;
    }
}

// Request 3, the whois list: the engine opens the site and changes to
// /pub/whois, the client's get goes to the terminal and into WHO-IS.LST,
// and "bye" ends the client; the recorded task is cleared. A failed
// connection does not stop the request: the capture holds the client's
// answer to the get.
TEST_F(Lists, WhoisListFetchesThroughTheEngineAndEndsTheClient) {
    const std::string list = "whois.example.net\r\nwhois.nic.example\r\n";
    host_->on("ftp ftp.whois.example\r",
              "Connected to ftp.whois.example.\r\n220 ProFTPD Server ready.\r\n"
              "Name (ftp.whois.example:guest): ");
    host_->on("ftp\r", "331 Anonymous login ok\r\nPassword:");
    host_->on("-me@pc.example\r", "230 Anonymous access granted, restrictions apply\r\nftp> ");
    host_->on("hash\r", "Hash mark printing on (1024 bytes/hash mark).\r\nftp> ");
    host_->on("cd /pub/whois\r", "250 CWD command successful\r\nftp> ");
    host_->on("get whois-servers.list -\r", list + "226 Transfer complete\r\nftp> ");
    RunAgenda("whois list\nsend done\n");
    EXPECT_EQ(host_->received(),
              "bye\rftp ftp.whois.example\rftp\r-me@pc.example\rhash\rcd /pub/whois\r"
              "get whois-servers.list -\rbye\r\rdone");
    // The capture opens right after the directory change: the rest of the
    // client's reply to it is still to be read, and is captured too.
    EXPECT_EQ(ReadFile("WHO-IS.LST"), "ful\r\nftp> " + list + "226 Transfer complete\r\nftp> ");
    EXPECT_NE(Log().find(StatusLine("Obtaining WHO-IS list...")), std::string::npos);
    EXPECT_EQ(CURRENT_TASK, TASK_SEND);

    // The failed site also sets the skip to the next ftp line, as any
    // failed site does: this agenda has no more, and the run ends.
    host_->on("ftp ftp.whois.example\r", "ftp: ftp.whois.example: unknown host\r\nftp> ");
    host_->on("get whois-servers.list -\r", "Not connected.\r\nftp> ");
    UseAgenda("WHOIS LIST\nsend done\n");
    EXPECT_TRUE(NextItem());
    EXPECT_EQ(ReadFile("WHO-IS.LST"), "Not connected.\r\nftp> ");
    EXPECT_NE(ReadFile("ERROR.LOG").find("Connection with host failed:"), std::string::npos);
}

// Other request numbers do nothing.
TEST_F(Lists, OtherRequestNumbersDoNothing) {
    for (int type : {0, 5, -1, 1000}) EXPECT_EQ(SpecialFunction("", type, 0), 0);
    Drain();
    EXPECT_EQ(host_->received(), "");
}

// The endpoints come from the environment; a value that is no plain
// address is refused with a status line and nothing is typed.
TEST_F(Lists, EndpointsFromTheEnvironment) {
    {
        ScopedEnv list("MORVANE_LIST_SERVER", "listserv@lists.home.example");
        ScopedEnv stats("MORVANE_STATS_FINGER", "@stats.home.example");
        host_->on("mail listserv@lists.home.example\r", "");
        host_->on("finger @stats.home.example\r", "");
        RunAgenda("orlane list\ntoday list\nsend done\n");
        EXPECT_EQ(host_->received(), "mail listserv@lists.home.example\rfinger @stats.home.example\rdone");
    }
    const char* bad[] = {"x;reboot", "-ooption@x", "a b@c", "$(id)@x", "`id`", "x|y"};
    for (const char* value : bad) {
        SCOPED_TRACE(value);
        ScopedEnv magnus("MORVANE_NEWSLETTER_FINGER", value);
        std::string before = Log();
        std::string sent = host_->received();
        EXPECT_EQ(SpecialFunction("", 4, 0), 1);
        EXPECT_EQ(Log().substr(before.size()), StatusLine("MORVANE_NEWSLETTER_FINGER unusable - request not sent"));
        Drain();
        EXPECT_EQ(host_->received(), sent);
    }
    ScopedEnv host("MORVANE_WHOIS_HOST", "ftp.x;id");
    EXPECT_EQ(SpecialFunction("", 3, 0), 1);
    EXPECT_NE(Log().find(StatusLine("MORVANE_WHOIS_HOST unusable - request not sent")), std::string::npos);
}

// ---- The uqwk line ----

// The line as read and a carriage return; 200 s later zip packs the
// packet, 60 s later sz sends it and the receiver is started at once.
TEST_F(Lists, UqwkPacksAfterItsPausesAndReceives) {
    DEBUG = 1;
    std::strcpy(CustomZmodem, "exit 3");  // a receiver that fails at once
    UseAgenda("uqwk -f mbox\nsend done\n");
    host_->start();
    // When each piece of the dialogue went out, looked at every 100 ms.
    pc::Millis start = clock_.now();
    std::vector<std::pair<pc::Millis, std::string>> seen;
    std::size_t count = 0;
    for (pc::Millis t = 100; t < 270000; t += 100)
        clock_.at(start + t, [&, t] {
            Drain();
            const std::string& r = host_->received();
            if (r.size() != count) {
                seen.emplace_back(t, r.substr(count));
                count = r.size();
            }
        });
    ASSERT_FALSE(NextItem());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, "uqwk -f mbox\n\r");
    EXPECT_EQ(seen[1].second, "zip -m intnet.qwk *.ndx *.dat\r");
    EXPECT_EQ(seen[2].second.substr(0, 14), "sz intnet.qwk\r");
    // Pauses of 200 and 60 s: 3600 and 1080 ticks of 18.2 a second.
    EXPECT_NEAR(seen[1].first - seen[0].first, 197800, 300);
    EXPECT_NEAR(seen[2].first - seen[1].first, 59300, 300);
    EXPECT_NE(Log().find("\ngetnextitem - UQWK command\n"), std::string::npos);
    EXPECT_NE(Log().find(StatusLine("Zmodem transfer failed - see ERROR.LOG")), std::string::npos);
}

}  // namespace
}  // namespace agendatest
