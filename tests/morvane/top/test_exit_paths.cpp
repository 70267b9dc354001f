// The real program's ways out: usage, the agenda check, the port, the
// access password and the settings files, each with its text and status.
#include "morvane/core/sigrecord.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::ReadFile;
using coretest::RunProgram;
using coretest::ScratchDir;
using coretest::WriteFile;

const std::string kScale = "MORVANE_TIME_SCALE=0.01";

// The whole text is spelled out, spaces and line breaks included, because both the program's
// output and UsageText() are compared with it in full. It ends without a newline.
const char kUsage[] =
    "\n\n"
    "          \u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
    "          \u2502   MORVANE   Automated Internet Communications   2.0    \u2502\n"
    "          \u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518"
    "\n\n                Usage:   MORVANE  [switch]  [config file]"
    "\n              /COM2       Use COM2 port        (default is COM1)"
    "\n              /COM3       Use COM3 port        (default is COM1)"
    "\n              /COM4       Use COM4 port        (default is COM1)"
    "\n              /MED        Use medium timeouts  (default is Fast)"
    "\n              /SLOW       Use slower timeouts  (default is Fast)"
    "\n              /SNAIL      Extremely long timeout (5 minutes)"
    "\n              /E71        Connect with E71 instead of N81"
    "\n              /TEACH      Interactive mode     (explains what its doing)"
    "\n              /INCDIR     Include directories with NEW files search"
    "\n              /TERM       Goto terminal mode immediately (no agenda)"
    "\n              /PULSE      Use pulse dialing"
    "\n              FILE.1      Use Alternate agenda file";

// The agenda check's message for a name.
std::string NoAgenda(const std::string& name) {
    // The bell has to remain the last character: the directory case puts its extra line in just
    // before it.
    return "\n\n Could not find AGENDA file: " + name + "\nPlease make sure the path+file name is correct...\n\n\x07";
}

TEST(ExitPaths, UsageIsPrintedOnlyForTheFirstArgument) {
    ScratchDir dir;
    // As the first argument, /? ends the run with status 0 and the usage text alone. As the second
    // it is passed over, and the run goes on to fail at the agenda check with status 1.
    auto r = RunProgram("morvane", {"/?"}, dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(UsageText(), std::string(kUsage));
    r = RunProgram("morvane", {"/COM2", "/?"}, dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, NoAgenda("AGENDA.1"));
}

// Each case ends with status 1, so the text is what tells them apart. The name is shown as the
// program upper-cased it: "weekly.1" comes back as "WEEKLY.1".
TEST(ExitPaths, AMissingOrEmptyAgendaIsRefusedWithABell) {
    struct AgendaCase {
        const char* title;
        std::vector<std::string> args;
        const char* file;  // written empty when set
        std::string shown;
        // Has an effect only when `file` is set as well; the cases that leave it out get false.
        bool directory = false;  // `file` is made a directory instead
    };
    const AgendaCase cases[] = {
        {"missing default", {}, nullptr, "AGENDA.1"},
        {"empty default", {}, "AGENDA.1", "AGENDA.1"},
        {"missing alternate, upper-cased", {"/med", "weekly.1"}, nullptr, "WEEKLY.1"},
        {"a name too long for ItemFile is shown whole",
         {"/no/such/dir/agendas/weekly.1"},
         nullptr,
         "/NO/SUCH/DIR/AGENDAS/WEEKLY.1"},
        {"a directory is no agenda file", {}, "AGENDA.1", "AGENDA.1", true},
    };
    for (const AgendaCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new directory for each case, made before any file is written, so that an AGENDA.1 from
        // the case before cannot be found by the next.
        ScratchDir dir;
        if (c.file && c.directory) std::filesystem::create_directory(c.file);
        else if (c.file) WriteFile(c.file, "");
        auto r = RunProgram("morvane", c.args, dir.path(), {});
        EXPECT_EQ(r.status, 1);
        std::string expected = NoAgenda(c.shown);
        // A name that is no file at all also says what it is, before the bell.
        if (c.directory) expected.insert(expected.size() - 1, " AGENDA.1 is a directory, not a file\n\n");
        EXPECT_EQ(r.out, expected);
    }
}

// The message names the COM port, the line behind it and the system's
// reason; with no setting, what to set.
TEST(ExitPaths, APortThatCannotBeOpenedEndsWithTheKitsCode) {
    struct PortCase {
        const char* title;
        std::string device;  // MORVANE_COM1
        // Serves twice: as the exit status and as the number printed after "Error code = ".
        int code;
        std::string says;
    };
    // The second case names the agenda file itself as the device: it exists and can be opened, but
    // is no serial line, which gives a different code from a path that does not exist.
    const PortCase cases[] = {
        {"no such device", "/nonexistent/ttyS9", morvane::LineNotFound,
         "COM1 is /nonexistent/ttyS9: No such file or directory\n"},
        {"not a serial line", "AGENDA.1", morvane::LineNotSerial, "COM1 is AGENDA.1: not a serial device\n"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchDir dir;
        // The agenda is checked before the port is opened; without this file the run would end
        // there with status 1.
        WriteFile("AGENDA.1", "ftp x\n");
        auto r = RunProgram("morvane", {}, dir.path(), {"MORVANE_COM1=" + c.device});
        EXPECT_EQ(r.status, c.code);
        EXPECT_EQ(r.out,
                  "\nCould not open port.  Exiting\n" + c.says + "Error code = " + std::to_string(c.code) + "\n\n");
        EXPECT_FALSE(std::filesystem::exists("MORVANE.LOG"));  // nothing was set up
    }
}

TEST(ExitPaths, APortNamedAfterTermIsNeverRead) {
    ScratchDir dir;
    // /COM2 after /TERM is never read: COM1's setting is the one opened.
    auto r = RunProgram("morvane", {"/TERM", "/COM2"}, dir.path(),
                        {"MORVANE_COM1=/nonexistent/one", "MORVANE_COM2=/nonexistent/two"});
    EXPECT_EQ(r.status, morvane::LineNotFound);
    EXPECT_NE(r.out.find("Could not open port.  Exiting"), std::string::npos);
}

// Writes a MORVANE.SIG with the access password "secret".
void WriteSig(std::int16_t retries = 5, std::size_t cut = sigfile::kRecordSize) {
    test rec{};
    std::strcpy(rec.accesspassword, "secret");
    std::strcpy(rec.password, "pw");
    rec.maxretries = retries;
    // ENCRYPT changes the buffer in place, so it has to come after the copy and before the record
    // is encoded.
    ENCRYPT(rec.accesspassword);
    ENCRYPT(rec.password);
    unsigned char bytes[sigfile::kRecordSize];
    sigfile::encode(rec, bytes);
    // The length is passed explicitly because the record is binary: a string built from the
    // pointer alone would stop at its first zero byte.
    WriteFile("MORVANE.SIG", std::string(reinterpret_cast<char*>(bytes), cut));
}

// The first question has no number; the repeats are numbered by the wrong answers so far, so three
// tries show this prompt once and each of the two repeats once.
const std::string kAsk = "\n Password required for MORVANE: ";
const std::string kTry1 = "\n\n(1) Incorrect, try again: ";
const std::string kTry2 = "\n\n(2) Incorrect, try again: ";

// A right answer also ends with status 1, because no agenda exists in the directory. Only the text
// shows whether the password was accepted: the agenda message follows it, or the failure message
// does.
TEST(ExitPaths, TheAccessPasswordGetsThreeTries) {
    struct PasswordCase {
        const char* title;
        std::string typed;
        int status;
        std::string out;
    };
    const PasswordCase cases[] = {
        {"right at once: on to the agenda check", "secret\n", 1, kAsk + NoAgenda("AGENDA.1")},
        {"right on the third try", "Secret\nsecret \nsecret\n", 1, kAsk + kTry1 + kTry2 + NoAgenda("AGENDA.1")},
        {"three wrong answers", "a\nb\nc\nq", 1,
         kAsk + kTry1 + kTry2 +
             "\x07\n\nMORVANE signature file not opened - password failure.  "
             "\n\nPress any key to quit...\n"},
        {"no answer at all", "", 1,
         kAsk + kTry1 + kTry2 +
             "\x07\n\nMORVANE signature file not opened - password failure.  "
             "\n\nPress any key to quit...\n"},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchDir dir;
        WriteSig();
        // The password comes before every switch, /TERM included.
        auto r = RunProgram("morvane", {}, dir.path(), {}, c.typed);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ExitPaths, AnUnreadableSigIsRefusedBeforeAnythingElse) {
    // Not even the keyboard is read: what was typed ahead, however much
    // (more than a pipe holds), is left unread.
    for (const std::string& typed : {std::string("secret\n"), std::string(256 * 1024, 'x')}) {
        SCOPED_TRACE(typed.size());
        ScratchDir dir;
        // Only the first 100 bytes of the record are written, and a record that is too short
        // counts as unreadable. The output is then the error alone, with no password question
        // before it.
        WriteSig(5, 100);
        auto r = RunProgram("morvane", {"/TERM"}, dir.path(), {}, typed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\x07\nUnable to open MORVANE.SIG for reading user info");
    }
}

TEST(ExitPaths, SettingsFailuresAfterThePortOpened) {
    // One port serves all the runs below, so what each run sent has to be taken off it before the
    // next begins.
    coretest::SilentPort line;
    ASSERT_TRUE(line.ok());
    for (bool cfg_is_directory : {false, true}) {
        SCOPED_TRACE(cfg_is_directory ? "MORVANE.CFG is a directory" : "no settings file");
        ScratchDir dir;
        // Gets the run past the agenda check, so that the settings file is the first thing to
        // fail.
        WriteFile("AGENDA.1", "ftp x\n");
        if (cfg_is_directory) std::filesystem::create_directory("MORVANE.CFG");
        auto r = RunProgram("morvane", {}, dir.path(), {line.env(), kScale});
        EXPECT_EQ(r.status, 1);
        // The plain message ends without a newline; a directory adds a line break and the reason.
        EXPECT_EQ(r.out, std::string("\x07\nUnable to open MORVANE.CFG for reading user info") +
                             (cfg_is_directory ? "\n MORVANE.CFG is a directory, not a file\n" : ""));
        // Empties what the line has collected; the exact comparison further down would otherwise
        // include bytes from these runs.
        line.sent();
    }
    struct RetryCase {
        const char* title;
        bool sig;
        const char* reason;
    };
    // Both cases have the bad number in MORVANE.CFG. With a signature file present the message is
    // the one about its own range, so the value in the signature file is the one that gets
    // reported.
    for (RetryCase c : {RetryCase{"MAX RETRIE 0 in the cfg", false, "Specified an invalid number for maximum retries!"},
                        RetryCase{"maxretries 0 in the sig", true, "Maximum retries must be in range 1-500"}}) {
        SCOPED_TRACE(c.title);
        ScratchDir dir;
        WriteFile("AGENDA.1", "ftp x\n");
        WriteFile("MORVANE.CFG", "0 MAX RETRIES\n");
        if (c.sig) WriteSig(0);
        // Only the signature file asks for a password, so input is typed in that case alone.
        auto r = RunProgram("morvane", {"/slow"}, dir.path(), {line.env(), kScale}, c.sig ? "secret\n" : "");
        // Status 0 in spite of the error: this failure leaves through the orderly end, unlike an
        // unreadable settings file, which stops the run with 1.
        EXPECT_EQ(r.status, 0);
        std::string closing = std::string(
                                  "\x07\n\n\n\n Thank you for using MORVANE\n\n"
                                  "\nAn error occurred while processing your agenda:\n\n") +
                              c.reason + "\n";
        // Guards the subtraction on the next line, which would wrap round to a huge offset if the
        // output were shorter than the closing text.
        ASSERT_GE(r.out.size(), closing.size());
        // Only the end of the output is compared, since the signature case has the password
        // question in front of it.
        EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
        // The log-off and the hang-up are all that went out: the run failed before it dialled, yet
        // the line is still closed in order.
        EXPECT_EQ(line.sent(), "bye\rlogout\r\r+++ATH0\r");
        std::string log = ReadFile("MORVANE.LOG");
        EXPECT_NE(log.find(" Error - Exiting...\r\n"), std::string::npos) << log;
        EXPECT_TRUE(std::filesystem::exists("ERROR.LOG"));
        EXPECT_TRUE(std::filesystem::exists("NEWFILES.1"));
    }
}

}  // namespace
