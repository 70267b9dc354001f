// A run ended by SIGINT, SIGTERM or SIGHUP says so in the activity log,
// with what it leaves undone, before the orderly end's own steps.
#include <csignal>

#include "morvane/agenda/agenda.h"
#include "support/case_names.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;
using coretest::WriteFile;

struct SignalCase {
    const char* title;
    int signo;
    std::vector<const char*> fetched;  // the fetched-file list
    std::vector<const char*> home;     // of those, already in DL
    bool at_agenda_end;                // the signal comes in the transfer at STOP
    const char* line;                  // the status line it logs
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.title; }

const SignalCase kSignals[] = {
    {"hang-up in the middle of the agenda",
     SIGHUP,
     {"a.zip", "b.txt"},
     {"a.zip"},
     false,
     "Ended by SIGHUP: agenda unfinished, 1 file not home yet"},
    {"terminate with nothing fetched", SIGTERM, {}, {}, false, "Ended by SIGTERM: agenda unfinished"},
    {"interrupt during the transfer at the end",
     SIGINT,
     {"a.zip", "b.txt", "c.gif"},
     {"a.zip"},
     true,
     "Ended by SIGINT: 2 files not home yet"},
    {"terminate once every file is home", SIGTERM, {"a.zip"}, {"a.zip"}, true, "Ended by SIGTERM: nothing left undone"},
};

class SignalEndLine : public CoreTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEndLine, SaysWhichSignalAndWhatIsLeftUndone) {
    const SignalCase& c = GetParam();
    OpenMemoryLine();
    OpenMainWindow();
    std::filesystem::create_directory("DL");
    static char dl[] = "DL";
    DownloadDir = dl;
    for (const char* name : c.fetched) {
        std::strcpy(FileName, name);
        AddNextFile();
    }
    for (const char* name : c.home) WriteFile(std::string("DL/") + name, "already here");
    logpt = OpenTextFile("MORVANE.LOG", "w");
    ASSERT_TRUE(logpt);
    TermSignal = c.signo;  // as the event loop records it
    try {
        if (c.at_agenda_end) {
            WriteFile("AGENDA.1", "STOP\n");
            itempt = OpenPlainFile("AGENDA.1", "r");
            GetNextItem(0);  // STOP: the transfer, which the signal cuts short
        } else {
            CheckTermSignal();  // a loop sees the signal
        }
        FAIL() << "the run went on";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    const std::string log = ReadFile("MORVANE.LOG");
    const std::string stamp = " 03/03/1994 14:05:09 ";
    const std::size_t line = log.find("\r\n" + stamp + c.line + "\r\n");
    const std::size_t end = log.find("\r\n" + stamp + "Exiting normally.\r\n");
    ASSERT_NE(line, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(line, end) << "said before the closing steps: " << log;
    EXPECT_EQ(log.find("Ended by", log.find("Ended by") + 1), std::string::npos) << "once: " << log;
    // The files not home stay not home: the end does not fetch them.
    EXPECT_EQ(FetchedFilesNotHome(), static_cast<int>(c.fetched.size() - c.home.size()));
}

INSTANTIATE_TEST_SUITE_P(Run, SignalEndLine, ::testing::ValuesIn(kSignals), testsupport::TitleName{});

// Alt-X is no signal: the end says nothing of one.
TEST_F(CoreTest, AnEndWithoutASignalLogsNoSignalLine) {
    OpenMemoryLine();
    OpenMainWindow();
    logpt = OpenTextFile("MORVANE.LOG", "w");
    try {
        exit_term();
        FAIL() << "the run went on";
    } catch (const ExitCalled&) {}
    const std::string log = ReadFile("MORVANE.LOG");
    EXPECT_EQ(log.find("Ended by"), std::string::npos) << log;
    EXPECT_NE(log.find("Exiting normally."), std::string::npos) << log;
}

}  // namespace
