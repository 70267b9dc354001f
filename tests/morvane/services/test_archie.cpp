// Archie searches on the agenda tests' miniature run, against a scripted
// shell account with telnet and an archie server behind it: what is typed,
// what ARCHIE.CAP holds, the status notes and the error log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "morvane/services/host_jobs.h"
#include "support/morvane/agenda_fixture.h"
#include "morvane/core/globals.h"
#include "morvane/services/services.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace agendatest {
namespace {

using ArchieJob = AgendaTest;

const char kRequest[] =
    "Archie searches of the week\n"
    "archie.test\n"
    "archie.second.test\n"
    "COMMAND\n"
    "prog pkz\n"
    "// a comment between the commands\n"
    "find lha\n";

// The shell account and archie server as far as the job needs them: the
// greeting comes in parts, some lines end in CR LF, others in LF alone.
void ArchieServer(ScriptedHost& host, const std::string& telnet_line = "telnet archie.test\n\r") {
    host.on("quit\r", "quit: command not found\r\n$ ");
    host.on(telnet_line, "Trying 127.0.0.1...\r\nConnected to archie.test.\r\n\r\nlogin: ");
    host.on("archie\r", "\r\n# Terminal type set to `dumb 24 80'.\r\n# `erase' character is `^?'.\r\narchie> ");
    host.on("servers\r", "archie.test 127.0.0.1\narchie.second.test 127.0.0.2\r\narchie> ");
    host.on("prog pkz\n\r", "Host ftp.example\r\n  pkz204g.exe\r\narchie> ");
    host.on("find lha\n\r", "Host oak.example\n  lha213.exe\narchie> ");
}

TEST_F(ArchieJob, TelnetsToTheFirstServerLogsInAndCapturesEveryAnswerInOrder) {
    WriteFile("WEEK.ARC", kRequest);
    ArchieServer(*host_);
    host_->start();
    UseAgenda("archie WEEK.ARC\nsend after\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), "quit\rtelnet archie.test\n\rarchie\rservers\rprog pkz\n\rfind lha\n\rquit\r\rafter");
    // From just after the greeting's "Terminal type" on, each line end one CR LF.
    EXPECT_EQ(ReadFile("ARCHIE.CAP"),
              " set to `dumb 24 80'.\r\n# `erase' character is `^?'.\r\narchie> "
              "archie.test 127.0.0.1\r\narchie.second.test 127.0.0.2\r\narchie> "
              "Host ftp.example\r\n  pkz204g.exe\r\narchie> "
              "Host oak.example\r\n  lha213.exe\r\narchie> ");
    EXPECT_EQ(cap, nullptr);
    EXPECT_NE(Log().find(StatusLine("Performing ARCHIE ")), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

// A search whose answer trickles in, one hit every five seconds (as over
// a slow line from a busy server), after "find lha": `hits` of them, or
// for ever when 0. Looked at every second of program time.
void TrickleAnswer(ScriptedHost& host, pc::ManualClock& clock, int hits) {
    const pc::Millis start = clock.now();
    auto began = std::make_shared<pc::Millis>(-1);
    auto sent = std::make_shared<int>(0);
    for (pc::Millis at = 1000; at < 2 * 3600 * 1000; at += 1000)
        clock.at(start + at, [&host, began, sent, hits, at] {
            if (*began < 0 && host.received().find("find lha\n\r") != std::string::npos) *began = at;
            if (*began < 0 || (hits && *sent > hits) || at - *began < (*sent + 1) * 5000) return;
            ++*sent;
            host.say(hits && *sent > hits ? std::string("archie> ") : "  hit" + std::to_string(*sent) + ".zip\r\n");
        });
}

// The capture's time is ten minutes for each answer: a search that comes
// slowly is captured whole (a minute each cut it at hit 24), and a server
// that never stops is still cut, the job and the agenda going on.
TEST_F(ArchieJob, ASlowAnswerIsCapturedWholeAndAnEndlessOneIsCut) {
    struct SlowCase {
        const char* title;
        int hits;  // 0: never stops
    };
    for (const SlowCase& c : {SlowCase{"forty hits over 200 seconds", 40}, SlowCase{"an endless answer", 0}}) {
        SCOPED_TRACE(c.title);
        WriteFile("SLOW.ARC", "archie.test\nCOMMAND\nfind lha\n");
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        host_->on("quit\r", "$ ");
        host_->on("telnet archie.test\n\r", "Connected to archie.test.\r\nlogin: ");
        host_->on("archie\r", "# Terminal type set to `dumb 24 80'.\r\narchie> ");
        host_->on("servers\r", "archie.test 127.0.0.1\r\narchie> ");
        TrickleAnswer(*host_, clock_, c.hits);
        host_->start();
        const std::string before = Log();
        const pc::Millis began = clock_.now();
        EXPECT_EQ(Archie("SLOW.ARC"), 1);
        const std::string capture = ReadFile("ARCHIE.CAP");
        const bool cut = Log().substr(before.size()).find("Answer cut at the capture's limit") != std::string::npos;
        if (c.hits) {
            EXPECT_NE(capture.find("  hit40.zip\r\narchie> "), std::string::npos) << capture;
            EXPECT_FALSE(cut);
        } else {
            EXPECT_TRUE(cut) << Log().substr(before.size());
            EXPECT_NE(capture.find("  hit200.zip\r\n"), std::string::npos) << "ten minutes for each answer";
            EXPECT_LT(clock_.now() - began, 25 * 60 * 1000) << "the job ended";
        }
    }
}

// With no ARCHIE.CAP to be had (a directory of that name), the searches
// are made all the same and their answers logged.
TEST_F(ArchieJob, WithoutACaptureFileTheSearchesAreStillMadeAndLogged) {
    ASSERT_EQ(::mkdir("ARCHIE.CAP", 0755), 0);
    WriteFile("WEEK.ARC", kRequest);
    ArchieServer(*host_);
    host_->start();
    UseAgenda("archie WEEK.ARC\nsend after\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), "quit\rtelnet archie.test\n\rarchie\rservers\rprog pkz\n\rfind lha\n\rquit\r\rafter");
    EXPECT_NE(Log().find(StatusLine("Cannot create ARCHIE.CAP - answer not captured")), std::string::npos) << Log();
    EXPECT_NE(Log().find("  pkz204g.exe"), std::string::npos) << Log();
    EXPECT_NE(Log().find("  lha213.exe"), std::string::npos) << Log();
}

TEST_F(ArchieJob, AReturnInsideACommandEndsTheListAndTheLastCommandNeedsNoReturnLine) {
    struct ListCase {
        const char* name;
        std::string commands;
        std::string sent;  // what follows "servers\r"
    };
    const ListCase cases[] = {
        {"ReturnInAWord", "prog pkz\nprog returned\nprog lha\n", "prog pkz\n\r"},
        {"ReturnLine", "prog pkz\nRETURN\nprog lha\n", "prog pkz\n\r"},
        {"NoLineEndAtTheEnd", "prog pkz\nprog lha", "prog pkz\n\rprog lha\n\r"},
        {"NoCommands", "", ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("LIST.ARC", "archie.test\ncommand\n" + c.commands);
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        ArchieServer(*host_);
        host_->start();
        EXPECT_EQ(Archie("LIST.ARC"), 1);
        Drain();
        const std::string got = host_->received();
        ASSERT_NE(got.find("servers\r"), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.find("servers\r") + 8), c.sent);
    }
}

// The ways the job stops early: the note appended to the status line,
// and an ARCHIE.CAP of an earlier run left byte for byte as it was.
TEST_F(ArchieJob, FailuresAppendTheirNotesAndLeaveAnOlderCaptureAlone) {
    struct FailCase {
        const char* name;
        const char* telnet_reply;  // after the telnet line
        const char* login_reply;   // after "archie\r"
        const char* note;          // appended to "Performing ARCHIE "
    };
    const FailCase cases[] = {
        {"LookupFailure", "Server lookup failure:  x.test:telnet, Name or service not known\r\n$ ", nullptr,
         " - Could not access"},
        {"UnknownHost", "archie.test: Unknown host\r\n$ ", nullptr, " - Unknown host"},
        {"NoLoginPrompt", "telnet: Unable to connect to remote host: Connection refused\r\n$ ", nullptr, ""},
        {"Disabled", "Connected to archie.test.\r\nlogin: ", "\r\n# Sorry: archie is disabled here.\r\n",
         " - Archie is not available"},
        {"NoGreeting", "Connected to archie.test.\r\nlogin: ", "Login incorrect\r\nlogin: ", ""},
    };
    const std::string older = "an older capture\r\n\x1a";
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("ARCHIE.CAP", older);
        WriteFile("ONE.ARC", "archie.test\nCOMMAND\nprog pkz\n");
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        host_->on("telnet archie.test\n\r", c.telnet_reply);
        if (c.login_reply) host_->on("archie\r", c.login_reply);
        host_->start();
        pc::screen().fill(0, 0, 24, 79, pc::Cell{});
        UseAgenda("archie ONE.ARC\nsend next\n");
        ASSERT_FALSE(NextItem());
        Drain();
        EXPECT_EQ(ReadFile("ARCHIE.CAP"), older);
        EXPECT_EQ(host_->received().find("servers"), std::string::npos);
        // The agenda leaves the client all the same.
        EXPECT_NE(host_->received().find("quit\r\r"), std::string::npos);
        EXPECT_NE(ScreenText().find(std::string("Performing ARCHIE  ") + c.note), std::string::npos) << ScreenText();
        EXPECT_EQ(ReadFile("ERROR.LOG"), "");
    }
}

// A command file whose read fails.
const char kUnreadable[] = "(unreadable)";

// Command files that give the job nothing to do are reported as a missing
// script is: an error-log entry and a status note; nothing is typed, not
// even the agenda's "quit".
TEST_F(ArchieJob, FilesWithoutAServerOrCommandLineAreReportedAndNothingIsTyped) {
    struct BadFile {
        const char* name;
        const char* text;  // null: no file
        const char* entry;
        const char* note;
    };
    const BadFile cases[] = {
        {"Missing", nullptr, "\nCould not open archie file:", " - No archie file exists"},
        {"Empty", "", "\nNo archie server in file:", " - No archie server given"},
        {"NoServerLine", "COMMAND\nprog pkz\n", "\nNo archie server in file:", " - No archie server given"},
        {"NoCommandLine", "archie.test\nprog pkz\n", "\nNo COMMAND line in archie file:", " - No COMMAND line"},
        {"ServerLineForTheShell", "archie.test; rm -rf ~\nCOMMAND\nprog x\n",
         "\nArchie server line is not a host name:", " - Bad archie server line"},
        {"OnlyBinary", "\x01\x02\x03 archie\n\x7f archie\n",
         "\nNo archie server in file:", " - No archie server given"},
        // Its read fails (EIO, which reading /proc/self/mem gives): what came is not used.
        {"UnreadableFile", kUnreadable, "\nCould not read archie file:", " - Archie file could not be read"},
    };
    host_->start();
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("BAD.ARC");
        if (c.text == kUnreadable) ASSERT_EQ(symlink("/proc/self/mem", "BAD.ARC"), 0);
        else if (c.text) WriteFile("BAD.ARC", c.text);
        WriteFile("ERROR.LOG", "");
        pc::screen().fill(0, 0, 24, 79, pc::Cell{});
        UseAgenda("archie BAD.ARC\nsend next\n");
        ASSERT_FALSE(NextItem());
        Drain();
        EXPECT_EQ(host_->received().find("quit"), std::string::npos);
        EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry(c.entry, "BAD.ARC"));
        EXPECT_NE(ScreenText().find(std::string("Performing ARCHIE  ") + c.note), std::string::npos) << ScreenText();
    }
}

// Only 19 commands are kept: the rest are named in the error log and
// counted on a status line; more than 19 servers change nothing, only the
// first is ever used. Lines that are not text are passed over.
TEST_F(ArchieJob, OverfullAndBinaryFilesHaveTheirDefinedOutcome) {
    std::string text = "archie.test\n";
    for (int i = 2; i <= 25; ++i) text += "archie" + std::to_string(i) + ".test\n";
    text += "COMMAND\n";
    text += std::string("prog bad\0byte\n", 14);
    for (int i = 1; i <= 22; ++i) text += "prog c" + std::to_string(i) + "\n";
    WriteFile("BIG.ARC", text);
    ArchieServer(*host_);
    host_->start();
    EXPECT_EQ(Archie("BIG.ARC"), 1);
    Drain();
    const std::string got = host_->received();
    EXPECT_NE(got.find("telnet archie.test\n\r"), std::string::npos);
    EXPECT_NE(got.find("prog c19\n\r"), std::string::npos);
    EXPECT_EQ(got.find("prog c20"), std::string::npos);
    EXPECT_EQ(got.find("bad"), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nMore than 19 archie commands; not sent from:", "prog c20"));
    EXPECT_NE(Log().find(StatusLine("Archie: 19 commands at most - 3 passed over")), std::string::npos) << Log();
    EXPECT_NE(Log().find(StatusLine("Archie: 1 lines not text - passed over")), std::string::npos) << Log();
}

TEST_F(ArchieJob, DebugNotesMarkTheWaitAndEachCommand) {
    DEBUG = 1;
    WriteFile("WEEK.ARC", kRequest);
    ArchieServer(*host_);
    host_->start();
    EXPECT_EQ(Archie("WEEK.ARC"), 1);
    std::string log = Log();
    EXPECT_NE(log.find("\nGot past TIMEOUT\n"), std::string::npos);
    std::size_t first = log.find("\nInside ARCHIE loop: command sending\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("\nInside ARCHIE loop: command sending\n", first + 1), std::string::npos);
}

}  // namespace
}  // namespace agendatest
