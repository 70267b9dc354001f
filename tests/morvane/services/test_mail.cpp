// Mass mail on the agenda tests' miniature run, against a scripted `mail`
// on the shell account: what is typed for each recipient, the waits, the
// status lines and the error log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/morvane/agenda_fixture.h"
#include "support/case_names.h"
#include "morvane/core/globals.h"
#include "morvane/services/services.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace agendatest {
namespace {

using MassMail = AgendaTest;

// The account's `mail`: asks for the subject after each "mail " command
// and says "EOT" after each closing dot.
void MailCommand(ScriptedHost& host) {
    host.on("mail ", "Subject: ", -1);
    host.on(".\r", "EOT\r\n$ ", -1);
}

// What MORVANE types for one letter.
std::string Letter(const std::string& to, const std::string& subject, const std::string& text) {
    return "mail " + to + "\r" + subject + "\r" + text + ".\r";
}

TEST_F(MassMail, TenRecipientsGetTheSameLetterInFileOrder) {
    std::string file = "Subject: Monthly report\n";
    for (int i = 1; i <= 10; ++i) file += "TO: user" + std::to_string(i) + "@far.test\n";
    file += "TEXT:\nThe figures are in.\n  Indented line.\nRETURN\nnot part of it\n";
    WriteFile("MONTH.TXT", file);
    MailCommand(*host_);
    host_->start();
    UseAgenda("mail MONTH.TXT\nsend after\n");
    ASSERT_FALSE(NextItem());
    Drain();
    std::string want;
    for (int i = 1; i <= 10; ++i)
        want += Letter("user" + std::to_string(i) + "@far.test", "Monthly", "The figures are in.\n  Indented line.\n");
    EXPECT_EQ(host_->received(), want + "after");
    EXPECT_NE(Log().find(StatusLine("Performing Mass Mailing ")), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

// Nineteen full lines: a letter twice as long as the transmit ring.
std::string FullLetter() {
    std::string text;
    for (char c = 'a'; c < 'a' + 19; ++c) text += std::string(118, c) + "\n";
    return text;
}

// The mail file's tests, in their order, as one table: file in, typed
// letters out.
struct FileCase {
    const char* title;
    std::string file;
    std::string sent;
};

// Failure messages name the case.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.title; }

const FileCase kFileCases[] = {
    {"SubjectIsItsFirstWordOnly", "subject: Monthly report\nTo: a@x.test\ntext:\nHi\n",
     Letter("a@x.test", "Monthly", "Hi\n")},
    // The recipient is the line's second word, wherever the keyword stands.
    {"ToInsideTheTextAddsARecipient", "SUBJECT: News\nTO: a@x.test\nTEXT:\nto: b@y.test for replies\nbye\n",
     Letter("a@x.test", "News", "to: b@y.test for replies\nbye\n") +
         Letter("b@y.test", "News", "to: b@y.test for replies\nbye\n")},
    {"SubjectInsideTheTextIsNoTextAndChangesEveryLetter",
     "Subject: Old\nTO: a@x.test\nTO: b@x.test\nTEXT:\nline\nsubject: New\nend\n",
     Letter("a@x.test", "New", "line\nend\n") + Letter("b@x.test", "New", "line\nend\n")},
    {"ASubjectAfterTheReturnLineIsNotRead", "TO: a@x.test\nTEXT:\nline\nRETURN\nSubject: Late\n",
     Letter("a@x.test", "", "line\n")},
    {"ASubjectAfterTheTextStillCounts", "TO: a@x.test\nTEXT:\nline\nSubject: Late\n",
     Letter("a@x.test", "Late", "line\n")},
    {"ReturnInAnyWordEndsTheLetterBeforeThatLine", "TO: a@x.test\nTEXT:\none\nhe returned\ntwo\n",
     Letter("a@x.test", "", "one\n")},
    {"CommentsAreSkippedEverywhere", "// TO: no@x.test\nTO: a@x.test\nTEXT:\n// not text\nyes\n",
     Letter("a@x.test", "", "yes\n")},
    {"NoTextLineSendsNoText", "Subject: Empty\nTO: a@x.test\n", Letter("a@x.test", "Empty", "")},
    {"ASubjectLineWithoutAWordLeavesItEmpty", "TO: a@x.test\nSubject:\nTEXT:\nx\n", Letter("a@x.test", "", "x\n")},
    {"ATildeLineReachesTheLetterAsWritten", "TO: a@x.test\nTEXT:\n~! rm -rf ~\n~/bin\n",
     Letter("a@x.test", "", "~~! rm -rf ~\n~~/bin\n")},
    {"ALoneDotLineDoesNotEndTheLetter", "TO: a@x.test\nTEXT:\nabove\n.\nbelow\n",
     Letter("a@x.test", "", "above\n. \nbelow\n")},
    {"AddressesForTheShellAreQuoted", "TO: o'brien@x.test\nTO: a;b@x.test\n",
     Letter("'o'\\''brien@x.test'", "", "") + Letter("'a;b@x.test'", "", "")},
    {"CrLfLinesAndNoLineEndAtTheEnd", "TO: a@x.test\r\nTEXT:\r\none\r\nlast", Letter("a@x.test", "", "one\nlast\n")},
    // A long text line is read in pieces of 118 characters; only the last
    // keeps the line end, so the host gets the line whole.
    {"ALongTextLineArrivesWhole", "TO: a@x.test\nTEXT:\n" + std::string(300, 'w') + "\n",
     Letter("a@x.test", "", std::string(300, 'w') + "\n")},
    {"NineteenFullLinesArriveWhole", "TO: a@x.test\nTEXT:\n" + FullLetter(), Letter("a@x.test", "", FullLetter())},
};

class MailFiles : public MassMail, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MailFiles, TypedLetters) {
    const FileCase& c = GetParam();
    WriteFile("LETTER.TXT", c.file);
    MailCommand(*host_);
    host_->start();
    EXPECT_EQ(MailSend("LETTER.TXT"), 1);
    Drain();
    EXPECT_EQ(host_->received(), c.sent);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

INSTANTIATE_TEST_SUITE_P(Rules, MailFiles, ::testing::ValuesIn(kFileCases), testsupport::TitleName{});

TEST_F(MassMail, NoSubjectPromptStopsTheMailingWithoutAMessage) {
    WriteFile("TWO.TXT", "Subject: Hi\nTO: a@x.test\nTO: b@x.test\nTEXT:\nx\n");
    host_->on("mail ", "Subject: ", 1);
    host_->on(".\r", "EOT\r\n$ ", -1);
    host_->start();
    EXPECT_EQ(MailSend("TWO.TXT"), 1);
    Drain();
    EXPECT_EQ(host_->received(), Letter("a@x.test", "Hi", "x\n") + "mail b@x.test\r");
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

TEST_F(MassMail, AHostThatNeverSaysEotGivesTheErrorEntryAndStops) {
    WriteFile("TWO.TXT", "Subject: Hi\nTO: a@x.test\nTO: b@x.test\nTEXT:\nx\n");
    host_->on("mail ", "Subject: ", -1);
    host_->start();
    pc::Millis start = clock_.now();
    EXPECT_EQ(MailSend("TWO.TXT"), 1);
    Drain();
    EXPECT_EQ(host_->received(), Letter("a@x.test", "Hi", "x\n"));
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("Problems with mailing your letters:  Check log file", ""));
    // 2 + 2 seconds of pauses and the 10 seconds waited for "EOT".
    EXPECT_GE(clock_.now() - start, 13 * 989);
}

// The mail programs of today's accounts: GNU Mailutils asks "Cc:" before
// the subject and ends a letter without a word, back at the shell's
// prompt; a mail set to ask for copies asks after the subject. Each copy
// prompt is answered empty, and every recipient gets the letter.
TEST_F(MassMail, CopyPromptsAreAnsweredAndAQuietEndAtThePromptIsDone) {
    struct Dialogue {
        const char* title;
        std::vector<std::pair<std::string, std::string>> rules;  // trigger, reply
        std::string copy_answer_after;                           // where MORVANE types the empty answer
    };
    const Dialogue dialogues[] = {
        {"Mailutils: Cc before the subject, nothing after the letter",
         {{"mail ", "Cc: "}, {"\r\r", "Subject: "}, {".\r", "\r\n\x1b[?2004hguest@vm:~$ "}},
         "test\r"},
        {"Cc after the subject, EOT after the letter",
         {{"mail ", "Subject: "}, {"Hi\r", "Cc: "}, {".\r", "EOT\r\n$ "}},
         "Hi\r"},
    };
    for (const Dialogue& d : dialogues) {
        SCOPED_TRACE(d.title);
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        for (const auto& [trigger, reply] : d.rules) host_->on(trigger, reply, -1);
        host_->start();
        WriteFile("THREE.TXT", "Subject: Hi\nTO: a@x.test\nTO: b@x.test\nTO: c@x.test\nTEXT:\nx\n");
        std::filesystem::remove("ERROR.LOG");
        EXPECT_EQ(MailSend("THREE.TXT"), 1);
        Drain();
        std::string want;
        for (const char* to : {"a@x.test", "b@x.test", "c@x.test"}) {
            std::string letter = Letter(to, "Hi", "x\n");
            letter.insert(letter.find(d.copy_answer_after) + d.copy_answer_after.size(), "\r");
            want += letter;
        }
        EXPECT_EQ(host_->received(), want);
        EXPECT_EQ(ReadFile("ERROR.LOG"), "");
    }
}

// Mailutils says why it could not send: reported, and the mailing stops.
TEST_F(MassMail, AMailProgramThatCannotSendIsReported) {
    WriteFile("TWO.TXT", "Subject: Hi\nTO: a@x.test\nTO: b@x.test\nTEXT:\nx\n");
    host_->on("mail ", "Subject: ", -1);
    host_->on(".\r", "cannot send message: Process exited with a non-zero status\r\n$ ", -1);
    host_->start();
    EXPECT_EQ(MailSend("TWO.TXT"), 1);
    Drain();
    EXPECT_EQ(host_->received(), Letter("a@x.test", "Hi", "x\n"));
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("Problems with mailing your letters:  Check log file", ""));
}

TEST_F(MassMail, AMailerThatEndsWithABraceCountsAsDone) {
    WriteFile("TWO.TXT", "TO: a@x.test\nTO: b@x.test\n");
    host_->on("mail ", "Subject: ", -1);
    host_->on(".\r", "{sent}\r\n", -1);
    host_->start();
    EXPECT_EQ(MailSend("TWO.TXT"), 1);
    Drain();
    EXPECT_EQ(host_->received(), Letter("a@x.test", "", "") + Letter("b@x.test", "", ""));
}

// Files that give nothing to mail, or too much: each outcome with its
// status line and error-log entry.
TEST_F(MassMail, BadMailFilesHaveTheirDefinedOutcome) {
    struct BadFile {
        const char* name;
        std::string file;         // "-" for no file, "@" for one whose read fails
        std::string sent_starts;  // what is typed first ("" for nothing)
        std::string entry;        // the error log afterwards
        const char* status;       // a logged status line, or null
        const char* note;         // a note on the status line, or null
    };
    std::string many = "Subject: All\n";
    for (int i = 1; i <= 305; ++i) many += "TO: r" + std::to_string(i) + "@x.test\n";
    std::string long_letter = "TO: a@x.test\nTEXT:\n";
    for (int i = 1; i <= 20; ++i) long_letter += "line " + std::to_string(i) + "\n";
    const BadFile cases[] = {
        {"Missing", "-", "", ErrorEntry("\nCould not open mail file:", "BAD.TXT"), nullptr, " - No mail file exists"},
        {"Empty", "", "", "", nullptr, " - No recipients"},
        {"OnlyBinary", std::string("\x01\x02TO: a@x.test\n\0\0\n", 17), "", "", "Mail: 2 lines not text - passed over",
         " - No recipients"},
        {"TwentyTextLines", long_letter, "", ErrorEntry("\nLetter over 19 lines, not mailed:", "BAD.TXT"), nullptr,
         " - Letter over 19 lines, not sent"},
        {"TenThousandCharacterTextLine", "TO: a@x.test\nTEXT:\n" + std::string(10000, 'x') + "\n", "",
         ErrorEntry("\nLetter over 19 lines, not mailed:", "BAD.TXT"), nullptr, nullptr},
        {"MoreThan299Recipients", many, "mail r1@x.test\r",
         ErrorEntry("\nMore than 299 recipients; not mailed from:", "r300@x.test"),
         "Mail: 299 recipients at most - 6 not mailed", nullptr},
        {"AddressOver39", "TO: " + std::string(40, 'a') + "@x.test\nTO: b@x.test\n", "mail b@x.test\r",
         ErrorEntry("\nMail address over 39 characters, not mailed:", std::string(39, 'a')),
         "Mail: 1 addresses over 39 characters - not mailed", nullptr},
        {"SubjectOver39", "Subject: " + std::string(45, 's') + "\nTO: b@x.test\n",
         "mail b@x.test\r" + std::string(39, 's') + "\r", "", "Mail: subject cut to 39 characters", nullptr},
        // Its read fails (EIO, which reading /proc/self/mem gives): a letter read in part is not sent.
        {"UnreadableFile", "@", "", ErrorEntry("\nCould not read mail file:", "BAD.TXT"), nullptr,
         " - Mail file could not be read"},
    };
    MailCommand(*host_);
    host_->start();
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("BAD.TXT");
        if (c.file == "@") ASSERT_EQ(symlink("/proc/self/mem", "BAD.TXT"), 0);
        else if (c.file != "-") WriteFile("BAD.TXT", c.file);
        WriteFile("ERROR.LOG", "");
        pc::screen().fill(0, 0, 24, 79, pc::Cell{});
        std::size_t before = host_->received().size();
        MailSend("BAD.TXT");
        Drain();
        std::string sent = host_->received().substr(before);
        if (c.sent_starts.empty()) {
            EXPECT_EQ(sent, "");
        } else {
            EXPECT_EQ(sent.substr(0, c.sent_starts.size()), c.sent_starts);
        }
        EXPECT_EQ(ReadFile("ERROR.LOG"), c.entry);
        if (c.status) {
            EXPECT_NE(Log().find(StatusLine(c.status)), std::string::npos) << Log();
        }
        if (c.note) {
            EXPECT_NE(ScreenText().find(std::string("Performing Mass Mailing  ") + c.note), std::string::npos)
                << ScreenText();
        }
    }
    // The 299 letters went out, the 300th did not.
    EXPECT_NE(host_->received().find("mail r299@x.test\r"), std::string::npos);
    EXPECT_EQ(host_->received().find("mail r300@x.test\r"), std::string::npos);
}

TEST_F(MassMail, DebugNotesMarkEachRecipientLine) {
    DEBUG = 1;
    WriteFile("TWO.TXT", "TO: a@x.test\nTEXT:\nwrite to: b@x.test\n");
    MailCommand(*host_);
    host_->start();
    EXPECT_EQ(MailSend("TWO.TXT"), 1);
    std::string log = Log();
    std::size_t first = log.find("\nInside mail - got a TO:\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("\nInside mail - got a TO:\n", first + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace agendatest
