// Names of MORVANE's files that are FIFOs, devices or directories: each is
// refused at once with a message that says why, where an open would have
// waited for a writer (a FIFO) or read for ever (/dev/zero).
#include <sys/stat.h>

#include "support/morvane/fixture.h"

namespace {

using coretest::ReadFile;
using coretest::RunProgram;
using coretest::ScratchDir;
using coretest::SilentPort;
using coretest::WriteFile;
using namespace std::chrono_literals;

// Puts a FIFO, a link to /dev/zero or a directory where a file is looked for.
void MakeNotAFile(const std::string& kind, const std::string& name) {
    if (kind == "FIFO") ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    else if (kind == "device") ASSERT_EQ(::symlink("/dev/zero", name.c_str()), 0);
    else ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
}

const char* Reason(const std::string& kind) {
    return kind == "directory" ? "is a directory, not a file" : "is a FIFO or a device, not a file";
}

// The start-up files: the run ends with status 1 and its message, and the
// reason on the line after it.
TEST(NotAFile, TheAgendaAndTheSettingsFilesAreRefusedAtOnce) {
    SilentPort line;
    ASSERT_TRUE(line.ok());
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"AGENDA.1",
         "\n\n Could not find AGENDA file: AGENDA.1\nPlease make sure the path+file "
         "name is correct...\n\n AGENDA.1 "},
        {"MORVANE.CFG", "\nUnable to open MORVANE.CFG for reading user info\n MORVANE.CFG "},
        {"MORVANE.SIG", "\nUnable to open MORVANE.SIG for reading user info\n MORVANE.SIG "},
    };
    for (const Case& c : cases) {
        for (const std::string kind : {"FIFO", "device", "directory"}) {
            SCOPED_TRACE(std::string(c.name) + " as a " + kind);
            ScratchDir dir;
            WriteFile("AGENDA.1", "ftp x\n");
            WriteFile("MORVANE.CFG", "5551234 PHONE NUMBER\n");
            std::filesystem::remove(c.name);
            MakeNotAFile(kind, c.name);
            auto r = RunProgram("morvane", {}, dir.path(), {line.env(), "MORVANE_TIME_SCALE=0.01"}, "", 10s);
            ASSERT_FALSE(r.timed_out) << "the open waited";
            EXPECT_EQ(r.status, 1);
            const std::string said = std::string(c.message) + Reason(kind) + "\n";
            EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
            line.sent();
        }
    }
}

// A log that is not a file leaves the run going, without the log, and
// says so at the end on standard error.
TEST(NotAFile, ALogThatIsAFifoIsNotKeptAndTheEndSaysSo) {
    SilentPort line;
    ASSERT_TRUE(line.ok());
    for (const std::string kind : {"FIFO", "device"}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        WriteFile("AGENDA.1", "ftp x\n");
        WriteFile("MORVANE.CFG", "5551234 PHONE NUMBER\n");
        MakeNotAFile(kind, "MORVANE.LOG");
        MakeNotAFile(kind, "ERROR.LOG");
        const std::string err = dir.path() + "/../" + kind + ".err";
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const int saved = ::dup(2);
        ::dup2(fd, 2);  // the program's standard error, for the closing words
        auto r = RunProgram("morvane", {}, dir.path(), {line.env(), "MORVANE_TIME_SCALE=0.01"}, "", 10s,
                            [&] { return line.saw("ATDT 5551234\r"); });
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fd);
        ASSERT_FALSE(r.timed_out) << "an open waited";
        EXPECT_EQ(r.status, 0);
        const std::string said = ReadFile(err);
        EXPECT_NE(said.find("MORVANE: could not create MORVANE.LOG: is a FIFO or a device, not a file\n"),
                  std::string::npos)
            << said;
        line.sent();
        std::filesystem::remove(err);
    }
}

// FINGER.CFG is read through CheckIni: a FIFO there finds nothing, at once.
TEST(NotAFile, CheckIniFindsNothingInAFifo) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo("FINGER.CFG", 0600), 0);
    EXPECT_EQ(CheckIni("FINGER.CFG", "filename"), 0);
}

}  // namespace
