// Script files on the agenda tests' miniature run: script lines in, and
// out the bytes that reach the line, the waits on the hand-driven clock,
// the status lines and the error log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "support/morvane/agenda_fixture.h"
#include "support/case_names.h"
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/services/services.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace agendatest {
namespace {

using Scripts = AgendaTest;

// A script and what must reach the host when it runs.
struct SendCase {
    const char* title;
    std::string script;
    std::string sent;
    const char* status;  // a status line that must be logged, or null
};

// Failure messages name the case.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.title; }

// A line of `n` characters: "send " and then `fill`.
std::string SendLineOf(std::size_t n, char fill) { return "send " + std::string(n - 5, fill); }

const SendCase kSendCases[] = {
    {"SlashesAnywhereMakeAComment", "send ftp://ftp.example/pub|\nsend ok\n", "ok", nullptr},
    {"StopInsideASendEndsTheScript", "send a\nsend stopwatch|\nsend b\n", "a", nullptr},
    {"ReturnInsideASendEndsTheScript", "send returns|\nsend b\n", "", nullptr},
    {"UpperCaseStopAndReturnEndItToo", "send a\nRETURN\nsend b\n", "a", nullptr},
    {"EnterAnywhereSendsOnlyACarriageReturn", "send ENTERPRISE\n", "\r", nullptr},
    {"EscAndControlZ", "send ESC\nsend CONTROL-Z\n", "\x1b\x1a", nullptr},
    {"SpaceSendsOneBlank", "send SPACE\n", " ", nullptr},
    {"TextWithoutBarHasNoLineEnd", "send hello\n", "hello", nullptr},
    {"TrailingBarIsACarriageReturn", "send ls -l|\n", "ls -l\r", nullptr},
    {"EveryBarIsACarriageReturn", "send a|b|\n", "a\rb\r", nullptr},
    {"UpperCaseKeyword", "SEND hi|\n", "hi\r", nullptr},
    {"MixedCaseKeywordsDoNothing", "Send hello\nSend ENTER\nWait 5\nDelete x\nStop\nsend y\n", "y", nullptr},
    {"CrLfLineEndsAreOneLineEnd", "send a|\r\nsend b\r\n", "a\rb", nullptr},
    {"LastLineWithoutLineEndTakesEffectOnce", "send first|\nsend last", "first\rlast", nullptr},
    // The rm is for the line's second word, here the word "delete" itself.
    {"SendWhoseTextHoldsDeleteAlsoRemoves", "send delete old.txt|\n", "delete old.txt\rrm delete\r", nullptr},
    // The word goes to the shell as written, for it to expand, as the agenda's.
    {"DeleteSendsTheWordAsWritten", "delete ~/x.tmp\ndelete *.{zip,tmp}\ndelete $HOME/old\n",
     "rm ~/x.tmp\rrm *.{zip,tmp}\rrm $HOME/old\r", nullptr},
    {"CommentNamingKeywordsDoesNothing", "// send x STOP delete y\nsend z\n", "z", nullptr},
    // A 250-character line is taken in pieces of 119, 119 and 12.
    {"LongLineTakenInThreePieces", SendLineOf(119, 'x') + SendLineOf(119, 'y') + SendLineOf(12, 'z') + "\n",
     std::string(114, 'x') + std::string(114, 'y') + std::string(7, 'z'), nullptr},
    // Only the first piece of a 10,000-character line starts with "send ".
    {"TenThousandCharacterLine", SendLineOf(10000, 'q') + "\nsend end\n", std::string(114, 'q') + "end", nullptr},
    // Raw bytes are the only way a script sends Ctrl-C, Ctrl-D or Ctrl-]:
    // they go as written, as the agenda sends them.
    {"ControlBytesAreSentAsWritten", "send \x03\nsend \x04|\nsend \x1d\nsend \x01\x7f\xff ok\n",
     "\x03\x04\r\x1d\x01\x7f\xff ok", nullptr},
    {"ALineIsReadUpToANulByte", std::string("send a\0b|\nsend ok\n", 18), "aok", nullptr},
    {"CtrlZEndsTheFile", "send a\x1asend b\n", "a", nullptr},
    {"EmptyScript", "", "", nullptr},
    {"WaitforWithoutATextIsSkipped", "waitfor \nsend y\n", "y", "Script: waitfor without a text - skipped"},
    {"WaitforTextOver49IsSkipped", "waitfor " + std::string(50, 'w') + "\nsend y\n", "y",
     "Script: waitfor text over 49 characters - skipped"},
    {"DeleteNameOver49IsNotSent", "delete " + std::string(50, 'd') + "\nsend y\n", "y",
     "Script: delete name over 49 characters - skipped"},
    {"DeleteWithoutANameIsSkipped", "delete \nsend y\n", "y", "Script: delete without a file name - skipped"},
    {"WaitWithoutANumberIsSkipped", "wait \nsend y\n", "y", "Script: wait without a number of seconds - skipped"},
    {"DownloadLineOnlySaysSo", "download a.zip\nsend y\n", "y", "download line ignored - files are sent at the end"},
};

class ScriptSends : public Scripts, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ScriptSends, BytesOnTheLine) {
    const SendCase& c = GetParam();
    WriteFile("TEST.SCR", c.script);
    host_->start();
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    Drain();
    EXPECT_EQ(host_->received(), c.sent);
    EXPECT_NE(Log().find(StatusLine("Running script")), std::string::npos);
    if (c.status) {
        EXPECT_NE(Log().find(StatusLine(c.status)), std::string::npos) << Log();
    }
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, ScriptSends, ::testing::ValuesIn(kSendCases), testsupport::TitleName{});

TEST_F(Scripts, AMissingScriptIsReportedAndTheAgendaGoesOn) {
    EXPECT_EQ(RunScript("NOPE.SCR"), 0);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nCould not open script file:", "NOPE.SCR"));
    EXPECT_NE(ScreenText().find("Running script  - No script file exists"), std::string::npos) << ScreenText();
    // A directory of that name is no script either.
    ASSERT_EQ(system("mkdir DIR.SCR"), 0);
    EXPECT_EQ(RunScript("DIR.SCR"), 0);
    EXPECT_NE(ReadFile("ERROR.LOG").find("Could not open script file: DIR.SCR"), std::string::npos);
}

// A script whose read fails (EIO, which reading /proc/self/mem gives):
// the rest it could not read is an error entry, not a silent end.
TEST_F(Scripts, AScriptWhoseReadFailsIsReported) {
    ASSERT_EQ(symlink("/proc/self/mem", "LOST.SCR"), 0);
    EXPECT_EQ(RunScript("LOST.SCR"), 1);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nCould not read the rest of script file:", "LOST.SCR"));
}

TEST_F(Scripts, AWaitOfTenLastsLongerWhileTheHostKeepsSending) {
    WriteFile("TEST.SCR", "wait 10\nsend done\n");
    host_->start();
    // The host talks at 2, 4 and 6 seconds; each byte starts the count again.
    for (pc::Millis at : {2000, 4000, 6000}) clock_.at(at, [this] { host_->say("still here\r\n"); });
    std::string label;
    int attr = -1;
    clock_.at(9000, [&] {
        label = pc::screen().row_bytes(Row).substr(2, 10);
        attr = pc::screen().get(Row, 2).attr;
    });
    pc::Millis start = clock_.now();
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    Drain();
    // Ten seconds (180 ticks of 1/18.2 s) after the last output at 6 s.
    EXPECT_GE(clock_.now() - start, 6000 + 9800);
    EXPECT_LT(clock_.now() - start, 6000 + 10500);
    EXPECT_EQ(label, "Waiting...");
    EXPECT_EQ(attr, 0x9F);
    EXPECT_EQ(pc::screen().row_bytes(Row).substr(2, 10), std::string(10, '\xC4'));
    EXPECT_EQ(pc::screen().get(Row, 2).attr, 0x19);
    EXPECT_EQ(host_->received(), "done");
}

TEST_F(Scripts, AWaitOverTheLongestIsCutAndSaysSo) {
    WriteFile("TEST.SCR", "wait 999999\n");
    pc::Millis start = clock_.now();
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    EXPECT_NE(Log().find(StatusLine("Wait of 999999 seconds cut to 3640")), std::string::npos) << Log();
    EXPECT_LT(clock_.now() - start, 3641000);
}

// A wait takes the leading digits of its word, as the agenda's does:
// "3s" is a wait of 3, a word of no digits a wait of 0.
TEST_F(Scripts, AWaitTakesTheLeadingDigitsOfItsWord) {
    const struct {
        const char* script;
        pc::Millis least, most;
    } cases[] = {{"wait 3s\nsend y\n", 2900, 3500}, {"wait soon\nsend y\n", 0, 200}};
    host_->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        WriteFile("TEST.SCR", c.script);
        const std::size_t sent = host_->received().size();
        const pc::Millis start = clock_.now();
        EXPECT_EQ(RunScript("TEST.SCR"), 1);
        Drain();
        EXPECT_GE(clock_.now() - start, c.least);
        EXPECT_LT(clock_.now() - start, c.most);
        EXPECT_EQ(host_->received().substr(sent), "y");
    }
    EXPECT_EQ(Log().find("Script: "), std::string::npos) << Log();
}

TEST_F(Scripts, WaitforGoesOnWhenTheTextComesOrTheWaitTimesOut) {
    WriteFile("TEST.SCR", "waitfor READY\nsend go|\nwaitfor NEVER\nsend on\n");
    host_->start();
    clock_.at(3000, [this] { host_->say("booting... ready\r\n"); });
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    Drain();
    EXPECT_EQ(host_->received(), "go\ron");
    // The first wait ended on the text, the second after szTIMEOUT of silence.
    EXPECT_GE(clock_.now(), 3000 + szTIMEOUT * 1000 * 18 / 18.2 - 100);
}

TEST_F(Scripts, DeleteDownloadedSendsOneRmPerFetchedFileInListOrder) {
    for (const char* name : {"b.zip", "a.txt", "it's.zip"}) {
        std::strcpy(FileName, name);
        AddNextFile();
    }
    WriteFile("TEST.SCR", "delete downloaded\nsend after\n");
    host_->start();
    pc::Millis start = clock_.now();
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    Drain();
    EXPECT_EQ(host_->received(), "rm b.zip\rrm a.txt\rrm 'it'\\''s.zip'\rafter");
    EXPECT_NE(Log().find(StatusLine("Deleting downloaded files")), std::string::npos);
    // A pause of 2 seconds after each.
    EXPECT_GE(clock_.now() - start, 3 * 1970);
    // The list itself is not changed: the files still go to the PC.
    ASSERT_NE(nhead, nullptr);
    EXPECT_STREQ(nhead->string, "b.zip");
    EXPECT_STREQ(ntail->string, "it's.zip");
}

TEST_F(Scripts, GotoTermHandsTheLineToTheUserAndTheScriptGoesOn) {
    DEBUG = 1;
    pc::keyboard().push(pc::key::AltQ);
    WriteFile("TEST.SCR", "goto term\nsend after\n");
    host_->start();
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    Drain();
    EXPECT_NE(host_->received().find("after"), std::string::npos);
    EXPECT_NE(Log().find("\ngetnextitem - got a goto terminal\n"), std::string::npos);
    EXPECT_EQ(TerminalMode, 0);
}

TEST_F(Scripts, DebugNotesNameTheCommands) {
    DEBUG = 1;
    WriteFile("TEST.SCR", "wait 1\nsend x\ndelete y\nwaitfor z\n");
    EXPECT_EQ(RunScript("TEST.SCR"), 1);
    std::string log = Log();
    std::size_t wait = log.find("\ngetnextitem - got a wait\n");
    std::size_t send = log.find("\ngetnextitem - got a send\n");
    std::size_t del = log.find("\ngetnextitem - got a delete\n");
    ASSERT_NE(wait, std::string::npos) << log;
    ASSERT_NE(send, std::string::npos) << log;
    ASSERT_NE(del, std::string::npos) << log;
    EXPECT_LT(wait, send);
    EXPECT_LT(send, del);
}

// The agenda side: a "run" line runs the script where it stands, a
// "login" line also skips the built-in logon, and the agenda goes on
// with the line after either.
TEST_F(Scripts, RunAndLoginLinesRunTheScriptAndTheAgendaGoesOn) {
    WriteFile("LOGON.SCR", "send ATTN|\n");
    UseAgenda("run LOGON.SCR\nsend next\n");
    host_->start();
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), "ATTN\rnext");
    EXPECT_EQ(DontLogin, 0);

    UseAgenda("login LOGON.SCR\nsend more\n");
    ASSERT_FALSE(NextItem());
    Drain();
    EXPECT_EQ(host_->received(), "ATTN\rnextATTN\rmore");
    EXPECT_EQ(DontLogin, 1);
}

// A login line whose script cannot be opened leaves the built-in logon
// in place: nothing else would log on.
TEST_F(Scripts, ALoginLineWithoutItsScriptKeepsTheBuiltInLogon) {
    UseAgenda("login GONE.SCR\nsend x\n");
    ASSERT_FALSE(NextItem());
    EXPECT_EQ(DontLogin, 0);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nCould not open script file:", "GONE.SCR"));
}

}  // namespace
}  // namespace agendatest
