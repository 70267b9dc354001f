// The agenda interpreter on its own: agenda lines in, and out what goes
// on the line, the recorded task, the flags and the status lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/terminal/keys.h"
#include "morvane/core/globals.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "support/failing_reads.h"

namespace agendatest {
namespace {

using Interpreter = AgendaTest;

// One agenda and what a single GetNextItem call must make of it.
struct LineCase {
    const char* name;
    const char* agenda;
    const char* sent;  // bytes on the line while reading
    int task;          // CURRENT_TASK afterwards
    const char* todo;  // Todo afterwards
    const char* file;  // FileName afterwards (nullptr: not looked at)
};

const LineCase kLineCases[] = {
    {"GetRecordsNameAndAddsCarriageReturn", "get readme.txt\n", "", TASK_GET, "get readme.txt\n\r", "readme.txt"},
    {"UpperCaseFormAndCrLfLineEnd", "GET README.TXT\r\n", "", TASK_GET, "GET README.TXT\n\r", "README.TXT"},
    {"MixedCaseKeywordIsNoKeyword", "Get readme.txt\nsend x\n", "x", TASK_SEND, "send x\n", ""},
    {"CommentMentioningStopAndKeywordsDoesNothing", "// get a.txt STOP send y\nget b.zip\n", "", TASK_GET,
     "get b.zip\n\r", "b.zip"},
    {"CommentAfterCommandMakesTheWholeLineAComment", "send zz // note\nput up.txt\n", "", TASK_PUT, "put up.txt\n",
     "up.txt"},
    {"TwoKeywordsBothActLaterCodeStands", "send ftp site.example|\n", "ftp site.example\r", TASK_FTP,
     "send ftp site.example|\n", nullptr},
    // Arguments are taken by position: the second word of this line is "get".
    {"SendThenGetOnOneLine", "send get a.txt\n", "get a.txt", TASK_GET, "send get a.txt\n\r", "get"},
    {"SendWithEnterInsideAWordSendsOnlyReturn", "send ENTERPRISE\n", "\r", TASK_SEND, "send ENTERPRISE\n", nullptr},
    {"SendEscAndControlZ", "send ESC\n", "\x1b", TASK_SEND, "send ESC\n", nullptr},
    {"SendControlZ", "send CONTROL-Z\n", "\x1a", TASK_SEND, "send CONTROL-Z\n", nullptr},
    {"SendTextWithoutBarAddsNoReturn", "send hello world\n", "hello world", TASK_SEND, "send hello world\n", nullptr},
    {"SendBarsBecomeReturns", "send a|b|\n", "a\rb\r", TASK_SEND, "send a|b|\n", nullptr},
    {"LastLineWithoutLineEnd", "send no line end", "no line end", TASK_SEND, "send no line end\n", nullptr},
    {"DeleteSendsRm", "delete old.zip\n", "rm old.zip\r", TASK_DELETE, "delete old.zip\n", nullptr},
    // The user's own word goes to the shell as written, for it to expand.
    {"DeleteKeepsWildcards", "delete *.zip\n", "rm *.zip\r", TASK_DELETE, "delete *.zip\n", nullptr},
    {"DeleteKeepsTheHomeTilde", "delete ~/old.zip\n", "rm ~/old.zip\r", TASK_DELETE, "delete ~/old.zip\n", nullptr},
    {"DeleteKeepsVariables", "delete $HOME/b.txt\n", "rm $HOME/b.txt\r", TASK_DELETE, "delete $HOME/b.txt\n", nullptr},
    {"DeleteKeepsBraces", "delete {a,b}.txt\n", "rm {a,b}.txt\r", TASK_DELETE, "delete {a,b}.txt\n", nullptr},
    // Control bytes are the user's own: they are sent, and keywords beside
    // them still count.
    {"SendKeepsAFormFeed", "send a\fb|\n", "a\fb\r", TASK_SEND, "send a\fb|\n", nullptr},
    {"ControlBytesBeforeAKeyword", "\x01\x02get x.zip\n", "", TASK_GET, "\x01\x02get x.zip\n\r", "x.zip"},
    {"DeleteDownloadedSendsNothing", "delete downloaded\n", "", TASK_DELETE, "delete downloaded\n", nullptr},
    {"CdRecordsLine", "cd /pub/msdos\n", "", TASK_CD, "cd /pub/msdos\n", nullptr},
    {"FtpWithoutSite", "ftp \n", "", TASK_FTP, "ftp \n", nullptr},
    {"PutHasNoCarriageReturn", "put up.txt\n", "", TASK_PUT, "put up.txt\n", "up.txt"},
    {"LeechAll", "LEECH ALL\n", "", TASK_LEECH, "LEECH ALL\n", nullptr},
    {"NewAddsCarriageReturn", "new 30\n", "", TASK_NEWFILES, "new 30\n\r", nullptr},
    {"WordsTakenByPosition", "  get   spaced.txt  \n", "", TASK_GET, "  get   spaced.txt  \n\r", "spaced.txt"},
    {"ImmediateLinesBeforeTheTask", "hammer site\nKILL AREA\nwait 1\n", "", TASK_WAIT, "wait 1\n", nullptr},
    {"StopOnALaterLineIsNotReadYet", "ftp host.example\nSTOP\n", "", TASK_FTP, "ftp host.example\n", nullptr},
};

// Names a case in test output.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTable : public Interpreter, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTable, WhatGoesOutAndWhatIsRecorded) {
    const LineCase& c = GetParam();
    UseAgenda(c.agenda);
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), c.sent);
    EXPECT_EQ(CURRENT_TASK, c.task);
    EXPECT_STREQ(Todo, c.todo);
    if (c.file) {
        EXPECT_STREQ(FileName, c.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Agenda, LineTable, ::testing::ValuesIn(kLineCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Interpreter, FlagsOfImmediateLinesStaySet) {
    UseAgenda("hammer site\nkill area\nget a.txt\nKILL AREA\ndelete downloaded\n");
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(HammerSite, 1);
    EXPECT_EQ(KillArea, 0);  // only the upper-case form counts
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(KillArea, 1);
    EXPECT_EQ(DeleteDownloaded, 1);
}

// "stop" anywhere ends the agenda: the fetched files go to the PC (none
// here, so no "sz") and the orderly end follows.
TEST_F(Interpreter, StopInsideANameEndsTheRun) {
    UseAgenda("send before\nget stopwatch.zip\nsend after\n");
    ASSERT_FALSE(NextItem());
    ASSERT_TRUE(NextItem());
    Drain();
    std::string sent = host_->received();
    EXPECT_EQ(sent.rfind("before", 0), 0u);
    EXPECT_EQ(sent.find("after"), std::string::npos);
    EXPECT_EQ(sent.find("sz "), std::string::npos);
    EXPECT_NE(Log().find(StatusLine("Exiting normally.")), std::string::npos);
}

// The agenda file's read fails (EIO) inside a line: the line it cut is
// not acted on as if whole, and the rest of the agenda left undone is an
// error entry; the run ends as at the agenda's end.
TEST_F(Interpreter, AnAgendaWhoseReadFailsEndsWithAnEntryAndNoCutLine) {
    // "cut-short" was to come.
    testsupport::FailingReads source("execute touch ran-first\nexecute touch cut-sh");
    UseAgenda("");
    std::fclose(itempt);
    itempt = source.release();
    ASSERT_NE(itempt, nullptr);
    ASSERT_TRUE(NextItem());
    struct stat st {};
    EXPECT_EQ(stat("ran-first", &st), 0);
    EXPECT_NE(stat("cut-sh", &st), 0) << "the cut line was run";
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("Could not read the rest of the agenda file: ", ItemFile));
}

TEST_F(Interpreter, AgendaWithoutTaskLineActsThenEnds) {
    UseAgenda("hammer site\nexecute touch ran-first\n// the end\n");
    ASSERT_TRUE(NextItem());
    struct stat st {};
    EXPECT_EQ(stat("ran-first", &st), 0);
    EXPECT_EQ(HammerSite, 1);
}

// After a failed site every task line up to the next ftp line is passed
// over, while the immediate lines among them still act.
TEST_F(Interpreter, SkippingAfterAFailedSite) {
    UseAgenda(
        "cd /pub\nget a.zip\nput b.txt\nnew 10\nleech all\nsend still sent\n"
        "execute touch still-run\nftp next.example\nget c.zip\n");
    GotoNextFtp = 1;
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(CURRENT_TASK, TASK_FTP);
    EXPECT_STREQ(Todo, "ftp next.example\n");
    EXPECT_EQ(GotoNextFtp, 0);
    EXPECT_EQ(host_->received(), "still sent");
    struct stat st {};
    EXPECT_EQ(stat("still-run", &st), 0);
}

TEST_F(Interpreter, SkippingAfterAFailedDirectoryEndsAtTheNextCd) {
    UseAgenda("get a.zip\nnew 5\ncd /pub/other\nget b.zip\n");
    GotoNextCdorFtp = 1;
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(CURRENT_TASK, TASK_CD);
    EXPECT_EQ(GotoNextCdorFtp, 0);
    EXPECT_STREQ(CurrentDir, "/");
    ASSERT_FALSE(NextItem());
    EXPECT_STREQ(FileName, "b.zip");
}

// The count of a `new` line: 2 to 500 taken as it is, anything else
// gives the two status lines and 20.
TEST_F(Interpreter, NewCountBounds) {
    struct Count {
        const char* word;
        int expected;
        const char* shown;  // the number in the error line, or nullptr
    };
    const Count counts[] = {{"2", 2, nullptr}, {"500", 500, nullptr}, {"1", 20, "1"},        {"600", 20, "600"},
                            {"abc", 20, "0"},  {"", 20, "0"},         {"25x", 25, nullptr},  {"5x", 5, nullptr},
                            {"0", 20, "0"},    {"-5", 20, "0"},       {"70000", 20, "70000"}};
    for (const Count& c : counts) {
        SCOPED_TRACE(c.word);
        UseAgenda(std::string("new ") + c.word + "\n");
        MaxNewFiles = 7;
        std::string before = Log();
        ASSERT_FALSE(NextItem());
        EXPECT_EQ(CURRENT_TASK, TASK_NEWFILES);
        EXPECT_EQ(MaxNewFiles, c.expected);
        std::string added = Log().substr(before.size());
        if (c.shown) {
            EXPECT_EQ(added, StatusLine(std::string("Error: You specified ") + c.shown + " new files (invalid)") +
                                 StatusLine("       Defaulting to the first 20 found..."));
        } else {
            EXPECT_EQ(added, "");
        }
    }
}

TEST_F(Interpreter, WaitPausesItsSecondsAndIsCappedAtTheLongestWait) {
    struct WaitCase {
        const char* line;
        pc::Millis at_least, below;
        const char* status;
    };
    const WaitCase waits[] = {
        // A wait of N seconds lasts N x 18 ticks of 1/18.2 second.
        {"wait 5\n", 4945, 5500, nullptr},
        {"wait 0\n", 0, 500, nullptr},
        // The number is the word's leading digits.
        {"wait 3s\n", 2967, 3500, nullptr},
        {"wait soon\n", 0, 500, nullptr},
        {"wait 4000\n", 3600000, 3601000, "Wait of 4000 seconds cut to 3640"},
    };
    for (const WaitCase& w : waits) {
        SCOPED_TRACE(w.line);
        UseAgenda(w.line);
        pc::Millis start = clock_.now();
        // Half-way through, the label blinks on the main window's top frame.
        std::string label;
        int label_attr = -1;
        if (w.at_least > 0)
            clock_.at(start + w.at_least / 2, [&] {
                label = pc::screen().row_bytes(Row).substr(2, 10);
                label_attr = pc::screen().get(Row, 2).attr;
            });
        ASSERT_FALSE(NextItem());
        if (w.at_least > 0) {
            EXPECT_EQ(label, "Waiting...");
            EXPECT_EQ(label_attr, 0x9F);
        }
        EXPECT_EQ(pc::screen().row_bytes(Row).substr(2, 10), std::string(10, '\xC4'));
        EXPECT_EQ(pc::screen().get(Row, 11).attr, 0x19);
        EXPECT_EQ(CURRENT_TASK, TASK_WAIT);
        EXPECT_GE(clock_.now() - start, w.at_least);
        EXPECT_LT(clock_.now() - start, w.below);
        if (w.status) {
            EXPECT_NE(Log().find(StatusLine(w.status)), std::string::npos);
        }
    }
    // The label on the frame is gone again.
    EXPECT_EQ(ScreenText().find("Waiting..."), std::string::npos);
}

// A row's characters and attributes, for comparing whole rows.
std::string RowCells(int row) {
    std::string cells;
    for (int c = 0; c < 80; ++c) {
        cells += static_cast<char>(pc::screen().get(row, c).ch);
        cells += static_cast<char>(pc::screen().get(row, c).attr);
    }
    return cells;
}

// With the boundary at row 24 the top frame line is the status bar: a
// wait's label stands on it as F4's does, follows the boundary when Tab
// and Shift-Tab move it during the wait, and gives the status bar back
// whole at the end; terminal mode entered inside the wait brings it back
// with the window.
TEST_F(Interpreter, TheWaitLabelFollowsTheBoundaryAndLeavesTheStatusBarWhole) {
    PaintTheBox();
    for (int i = 0; i < 11; ++i) proc_keypress(pc::key::Tab);
    ASSERT_EQ(Row, 24);
    const std::string bar = RowCells(24);
    UseAgenda("wait 20\n");
    const pc::Millis start = clock_.now();
    std::string on_bar, moved_up, bar_meanwhile, back_down;
    clock_.at(start + 2000, [&] { on_bar = pc::screen().row_bytes(24).substr(2, 10); });
    clock_.at(start + 5000, [] { pc::keyboard().push(pc::key::ShiftTab); });
    clock_.at(start + 8000, [&] {
        moved_up = pc::screen().row_bytes(23).substr(2, 10);
        bar_meanwhile = RowCells(24);
    });
    clock_.at(start + 11000, [] { pc::keyboard().push(pc::key::Tab); });
    clock_.at(start + 14000, [&] { back_down = pc::screen().row_bytes(24).substr(2, 10); });
    // Terminal mode from inside the wait and back: the window is opened
    // anew, with the label.
    std::string after_terminal;
    clock_.at(start + 15000, [] {
        pc::keyboard().push(pc::key::AltT);
        pc::keyboard().push(pc::key::AltQ);
    });
    clock_.at(start + 17000, [&] { after_terminal = pc::screen().row_bytes(24).substr(2, 10); });
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(on_bar, "Waiting...");
    EXPECT_EQ(moved_up, "Waiting...");
    // (The corner is the wait's busy mark meanwhile.)
    EXPECT_EQ(bar_meanwhile.substr(2), bar.substr(2)) << "the label left the status bar with the boundary";
    EXPECT_EQ(back_down, "Waiting...");
    EXPECT_EQ(after_terminal, "Waiting...");
    EXPECT_EQ(Row, 24);
    EXPECT_EQ(RowCells(24), bar) << pc::screen().row_bytes(24);
}

TEST_F(Interpreter, WaitforLineEndsOnTheHostsText) {
    UseAgenda("waitfor READY\nsend go\n");
    clock_.at(2000, [this] { host_->say("booting... ready\r\n"); });
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_LT(clock_.now(), 10000);
    EXPECT_EQ(host_->received(), "go");
}

TEST_F(Interpreter, ExecuteRunsTheCommandAndReportsAFailure) {
    UseAgenda("execute echo made > made.txt\nexecute exit 3\nexecute /no/such/program\nsend x\n");
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(ReadFile("made.txt"), "made\n");
    std::string log = Log();
    EXPECT_NE(log.find(StatusLine("execute - the command ended with status 3")), std::string::npos);
    EXPECT_NE(log.find(StatusLine("execute - the command ended with status 127")), std::string::npos);
    EXPECT_EQ(CURRENT_TASK, TASK_SEND);
}

// With debug output on, each keyword that has a debug note writes it to
// the activity log as it is carried out; the others write none.
TEST_F(Interpreter, DebugNotesNameTheKeywordsFound) {
    struct Note {
        const char* lines;
        std::string logged;
    };
    const std::string send = "\ngetnextitem - got a send\n";
    const Note notes[] = {
        {"archie req.arc\nsend x\n", "\ngetnextitem - archie command\n" + StatusLine("Performing ARCHIE ") + send},
        {"mail letter.txt\nsend x\n",
         "\ngetnextitem - mass mail command\n" + StatusLine("Performing Mass Mailing ") + send},
        {"run a.scr\nsend x\n", "\ngetnextitem - got a run script\n" + StatusLine("Running script") + send},
        {"login a.scr\nsend x\n", "\ngetnextitem - got a login script\n" + StatusLine("Running script") + send},
        {"wait 1\n", "\ngetnextitem - got a wait\n"},
        {"send x\n", send},
        {"cd /pub\n", "\ngetnextitem - got a cd/\n"},
        {"ftp site.example\n", "\ngetnextitem - got a ftp\n"},
        {"get a.txt\n", "\ngetnextitem - got a get file\n"},
        {"put a.txt\n", ""},
        {"new 5\n", "\ngetnextitem - got a new file request\n"},
        {"delete old.txt\n", "\ngetnextitem - got a delete\n"},
        {"leech all\n", ""},
        {"finger me@host.example\nsend x\n", send},
        {"hammer site\nKILL AREA\nsend x\n", send},
    };
    DEBUG = 1;
    for (const Note& n : notes) {
        SCOPED_TRACE(n.lines);
        UseAgenda(n.lines);
        std::string before = Log();
        ASSERT_FALSE(NextItem());
        EXPECT_EQ(Log().substr(before.size()), n.logged);
    }
}

// With debug output on, an execute line shows its command in brackets.
TEST_F(Interpreter, DebugShowsTheExecuteCommand) {
    DEBUG = 1;
    UseAgenda("execute true\nsend x\n");
    ASSERT_FALSE(NextItem());
    EXPECT_NE(ScreenText().find("[ true]"), std::string::npos) << ScreenText();
}

TEST_F(Interpreter, GotoTermRecordsNoTaskAndReadsOn) {
    DEBUG = 1;
    pc::keyboard().push(pc::key::AltQ);
    UseAgenda("goto term\nsend after\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(CURRENT_TASK, TASK_SEND);
    EXPECT_NE(host_->received().find("after"), std::string::npos);
    EXPECT_NE(Log().find("\ngetnextitem - got a goto terminal\n"), std::string::npos);
}

// "Remain at Site" hands the line to the user when the next site is
// about to be opened, and at no other line.
TEST_F(Interpreter, RemainAtSiteEntersTerminalModeAtTheNextFtpLine) {
    RemainAtSite = 1;
    UseAgenda("cd /pub\nget a.txt\nsend x\nftp next.example\n");
    for (int task : {TASK_CD, TASK_GET, TASK_SEND}) {
        ASSERT_FALSE(NextItem());
        EXPECT_EQ(CURRENT_TASK, task);
        EXPECT_EQ(RemainAtSite, 1);
    }
    pc::keyboard().push(pc::key::AltQ);  // leaves terminal mode
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(CURRENT_TASK, TASK_FTP);
    EXPECT_EQ(RemainAtSite, 0) << "terminal mode ran";
    EXPECT_FALSE(pc::keyboard().kbhit()) << "terminal mode took the key";
}

// A line over 119 characters is read in pieces of 119, each a line of its
// own: the rest of a send line is sent as its own line, and a rest that
// holds "stop" ends the agenda there.
TEST_F(Interpreter, LongLineRestIsReadAsALineOfItsOwn) {
    UseAgenda("send " + std::string(114, 'A') + "send xyz|\nsend " + std::string(114, 'y') + "stop\nsend never\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), std::string(114, 'A'));
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), std::string(114, 'A') + "xyz\r");
    EXPECT_STREQ(Todo, "send xyz|\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), std::string(114, 'A') + "xyz\r" + std::string(114, 'y'));
    EXPECT_TRUE(NextItem()) << "the rest \"ystop\" ends the agenda";
    Drain();
    EXPECT_EQ(host_->received().find("never"), std::string::npos);
    EXPECT_EQ(Log().find("Skipped agenda line"), std::string::npos);
}

// Bad lines: each is passed over whole with a status line naming it, and
// the reading goes on with the next line. A get line's file is logged as
// failed, since it was asked for.
TEST_F(Interpreter, BadLinesAreSkippedWithAStatusLine) {
    struct Bad {
        std::string line;
        const char* status;
        const char* outcome;  // the file's line, or nullptr
    };
    const Bad bads[] = {
        {"get averyverylongname.zip\n", "Skipped agenda line 1: file name over 15 characters",
         "File averyverylongname.zip: failed - its agenda line was passed over: file name over 15 characters"},
        {"get \n", "Skipped agenda line 1: no file name given",
         "File (no name): failed - its agenda line was passed over: no file name given"},
        {"put \n", "Skipped agenda line 1: no file name given", nullptr},
        {"wait \n", "Skipped agenda line 1: wait without a number of seconds", nullptr},
        {"delete \n", "Skipped agenda line 1: delete without a file name", nullptr},
        {"waitfor \n", "Skipped agenda line 1: waitfor without a text", nullptr},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.status);
        UseAgenda(b.line + "send next\n");
        std::strcpy(FileName, "kept.txt");
        std::string before = Log();
        host_->received();
        std::size_t sent_before = host_->received().size();
        ASSERT_FALSE(NextItem());
        Drain();
        EXPECT_EQ(Log().substr(before.size()), StatusLine(b.status) + (b.outcome ? StatusLine(b.outcome) : ""));
        EXPECT_EQ(CURRENT_TASK, TASK_SEND);
        EXPECT_STREQ(FileName, "kept.txt");
        EXPECT_EQ(host_->received().substr(sent_before), "next");
        GotoNextCdorFtp = 0;
    }
}

// An ftp or cd line too long to be typed whole is refused, and the lines
// of its site or directory are passed over with it.
TEST_F(Interpreter, RefusedSiteOrDirectorySkipsItsLines) {
    UseAgenda("ftp " + std::string(95, 'h') + "\ncd /pub\nget a.zip\nftp good.example\n");
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(CURRENT_TASK, TASK_FTP);
    EXPECT_STREQ(Todo, "ftp good.example\n");
    EXPECT_NE(Log().find(StatusLine("Skipped agenda line 1: too long for a task line")), std::string::npos);

    UseAgenda("cd /" + std::string(90, 'd') + "\nget a.zip\ncd /pub\n");
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(CURRENT_TASK, TASK_CD);
    EXPECT_STREQ(Todo, "cd /pub\n");
}

// The logon's first call: lines ahead of the first task act against the
// login prompt, then the logon answers it.
TEST_F(Interpreter, FirstReadComesBeforeTheLogon) {
    std::strcpy(UserId, "guest");
    std::strcpy(Password, "secret");
    host_->on("first", "login: ");
    host_->on("guest\r", "Password: ");
    host_->on("secret\r", "Terminal type? ");
    host_->start();
    UseAgenda("send first\nftp site.example\n");
    ASSERT_FALSE([&] {
        try {
            ShellLogon();
        } catch (const ProgramExit&) {
            return true;
        }
        return false;
    }());
    std::string sent = host_->received();
    EXPECT_EQ(sent.find("first"), 0u);
    EXPECT_NE(sent.find("guest\r"), std::string::npos);
    EXPECT_EQ(CURRENT_TASK, TASK_SEND);
}

}  // namespace
}  // namespace agendatest
