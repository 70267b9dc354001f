// The transfer to the PC with a stand-in receiver on PATH: the sender
// started per file, the existing-file rule, the receiver's arguments, the
// line as its standard input and output in blocking mode, default signal
// actions, failures, the custom receiver command, the screen given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "support/morvane/agenda_fixture.h"
#include "morvane/agenda/agenda.h"
#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/serial_line.h"
#include "morvane/core/core.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "pc/signals.h"

namespace agendatest {
namespace {

// The header with which sz opens a transfer.
const char kSzStart[] =
    "rz\r**\x18"
    "B00000000000000\r\x8a\x11";

// A stand-in `dsz` that records how it was started: its ignored and
// blocked signals, its arguments, what descriptors 0 and 1 are and their
// flags, the file names it is told to take or refuse (one record a run); it greets the line, creates $FAKE_CREATES in
// the directory of its last argument and exits with $FAKE_STATUS. The signal masks are read first and by the shell
// itself: once it has forked a command, the shell may block signals around its next fork while a child reads them.
const char kFakeDsz[] = R"(#!/bin/sh
case "$1" in --confine) shift 3; exec "$@" ;; esac
while IFS= read -r line; do
  case "$line" in SigBlk:*|SigIgn:*) printf '%s\n' "$line" ;; esac
done < /proc/$$/status > "$FAKE_LOG/signals"
for a in "$@"; do printf '[%s]' "$a"; done > "$FAKE_LOG/args"
in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)
echo "$in" > "$FAKE_LOG/fd0"; echo "$out" > "$FAKE_LOG/fd1"
grep '^flags' /proc/$$/fdinfo/0 > "$FAKE_LOG/flags0"
printf '[%s][%s]' "$DSZ_ONLY_FILE" "$DSZ_NEVER_WRITE" >> "$FAKE_LOG/rules"
printf 'hello from the receiver'
if [ -n "$FAKE_CREATES" ]; then
  for d in "$@"; do dir="$d"; done
  case "$dir" in -r*) dir=. ;; esac
  printf 'received' > "$dir/$FAKE_CREATES"
fi
exit "${FAKE_STATUS:-0}"
)";

class Transfer : public AgendaTest {
protected:
    void SetUp() override {
        AgendaTest::SetUp();
        ASSERT_EQ(mkdir("bin", 0755), 0);
        ASSERT_EQ(mkdir("log", 0755), 0);
        InstallReceiver(kFakeDsz);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
        setenv("FAKE_LOG", (dir_ + "/log").c_str(), 1);
        unsetenv("FAKE_CREATES");
        unsetenv("FAKE_STATUS");
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        AgendaTest::TearDown();
    }
    void InstallReceiver(const std::string& script) {
        WriteFile("bin/dsz", script);
        ASSERT_EQ(chmod("bin/dsz", 0755), 0);
    }
    void Fetched(const char* name) {
        std::strcpy(FileName, name);
        AddNextFile();
    }
    // Runs the transfer of the fetched files with sz answering each one.
    void Download() {
        host_->start();
        DownloadFiles();
        Drain();
    }
    std::string Recorded(const char* what) { return ReadFile("log/" + std::string(what)); }
    std::string old_path_;
};

TEST_F(Transfer, EachFetchedFileIsSentAndReceived) {
    Fetched("readme.txt");
    Fetched("tool.zip");
    host_->on("sz readme.txt\r", kSzStart);
    host_->on("sz tool.zip\r", kSzStart);
    Download();
    std::string sent = host_->received();
    EXPECT_EQ(sent.rfind("bye\r", 0), 0u);
    EXPECT_NE(sent.find("\rsz readme.txt\r"), std::string::npos);
    EXPECT_NE(sent.find("\rsz tool.zip\r"), std::string::npos);
    EXPECT_NE(sent.find("hello from the receiver"), std::string::npos) << "stdout is the line";
    EXPECT_NE(Log().find(StatusLine("Downloading files from Internet site ")), std::string::npos);
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

// Between the commands that start the sender stand pauses of 2, 1 and 1
// seconds (N x 18 ticks of 1/18.2 s each).
TEST_F(Transfer, PausesStandBetweenTheSendersCommands) {
    Fetched("one.txt");
    struct Moment {
        pc::Millis at;
        const char* sent;
    };
    const Moment moments[] = {{1800, "bye\r\r"},           {2200, "bye\r\rsz "},        {2800, "bye\r\rsz "},
                              {3200, "bye\r\rsz one.txt"}, {3800, "bye\r\rsz one.txt"}, {4200, "bye\r\rsz one.txt\r"}};
    const pc::Millis start = clock_.now();
    std::vector<std::string> seen(std::size(moments));
    for (std::size_t i = 0; i < std::size(moments); ++i)
        clock_.at(start + moments[i].at, [this, &seen, i] {
            Drain();
            seen[i] = host_->received();
        });
    Download();
    for (std::size_t i = 0; i < std::size(moments); ++i)
        EXPECT_EQ(seen[i], moments[i].sent) << "at " << moments[i].at << " ms";
}

// The receiver has the line on descriptors 0 and 1, in blocking mode,
// with no signal ignored or blocked; the line is non-blocking again after.
TEST_F(Transfer, ReceiverGetsTheLineInBlockingModeAndDefaultSignals) {
    Fetched("readme.txt");
    host_->on("sz readme.txt\r", kSzStart);
    struct sigaction ignore {
    }, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    Download();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);

    int fd = port->line->fd();
    char self[64], target[256];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(self, target, sizeof target - 1);
    ASSERT_GT(n, 0);
    target[n] = '\0';
    EXPECT_EQ(Recorded("fd0"), std::string(target) + "\n");
    EXPECT_EQ(Recorded("fd1"), std::string(target) + "\n");
    std::string flags = Recorded("flags0");
    ASSERT_EQ(flags.rfind("flags:", 0), 0u);
    long octal = std::strtol(flags.c_str() + 6, nullptr, 8);
    EXPECT_EQ(octal & O_NONBLOCK, 0) << flags;
    EXPECT_EQ(Recorded("signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Transfer, ReceiverArgumentsFollowPortAndDirectory) {
    ASSERT_EQ(mkdir("DL", 0755), 0);
    char dl[] = "DL";
    struct Args {
        int com;
        char* dir;
        std::string expected;
    };
    const Args cases[] = {
        {1, nullptr, "[-r ]"}, {1, dl, "[-r ][DL]"}, {2, dl, "[com2][-r ][DL]"}, {4, nullptr, "[com4][-r ]"}};
    for (const Args& a : cases) {
        SCOPED_TRACE(a.expected);
        szCom = a.com;
        DownloadDir = a.dir;
        RunZmodem();
        EXPECT_EQ(Recorded("args"), a.expected);
    }
}

// A file already on the PC is never overwritten: it is skipped with an
// error entry and not sent; a file fetched twice arrives once.
TEST_F(Transfer, ExistingFilesAreSkippedNotOverwritten) {
    ASSERT_EQ(mkdir("DL", 0755), 0);
    WriteFile("DL/old.txt", "mine");
    char dl[] = "DL";
    DownloadDir = dl;
    setenv("FAKE_CREATES", "twice.zip", 1);
    Fetched("old.txt");
    Fetched("twice.zip");
    Fetched("twice.zip");
    host_->on("sz twice.zip\r", kSzStart, -1);
    Download();
    EXPECT_EQ(ReadFile("DL/old.txt"), "mine");
    EXPECT_EQ(ReadFile("DL/twice.zip"), "received");
    EXPECT_EQ(host_->count("sz old.txt"), 0);
    EXPECT_EQ(host_->count("sz twice.zip"), 1);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nFile already exists on your drive: ", "DL\\old.txt") +
                                         ErrorEntry("\nFile already exists on your drive: ", "DL\\twice.zip"));
}

// An entry that is not a file counts as taken too: a symbolic link whose
// target is missing is never written through.
TEST_F(Transfer, DanglingLinkCountsAsAnExistingFile) {
    ASSERT_EQ(mkdir("DL", 0755), 0);
    ASSERT_EQ(symlink("../outside/victim", "DL/link.zip"), 0);
    char dl[] = "DL";
    DownloadDir = dl;
    Fetched("link.zip");
    host_->on("sz link.zip\r", kSzStart);
    Download();
    EXPECT_EQ(host_->count("sz link.zip"), 0);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nFile already exists on your drive: ", "DL\\link.zip"));
}

TEST_F(Transfer, WithoutDownloadDirectoryTheCurrentDirectoryCounts) {
    WriteFile("here.txt", "mine");
    Fetched("here.txt");
    Download();
    EXPECT_EQ(host_->count("sz here.txt"), 0);
    EXPECT_EQ(ReadFile("ERROR.LOG"), ErrorEntry("\nFile already exists on your drive: ", "here.txt"));
}

// A name that means something to a shell reaches the host's shell as one
// quoted word, and the PC side runs no shell with it.
TEST_F(Transfer, NamesAreQuotedForTheRemoteShell) {
    struct Name {
        const char* name;
        const char* typed;  // what reaches the host's shell after "sz "
    };
    const Name names[] = {
        {"a;touch x", "'a;touch x'"},
        // The longest name, nearly all quotes: each one becomes four bytes.
        {"'a'b'c'd'e'f'g'", "''\\''a'\\''b'\\''c'\\''d'\\''e'\\''f'\\''g'\\'''"},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        ClearFetchedFiles();
        WriteFile("log/args", "");
        Fetched(n.name);
        std::string typed = std::string("sz ") + n.typed + "\r";
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        host_->on(typed, kSzStart);
        Download();
        EXPECT_EQ(host_->count(typed), 1);
        EXPECT_EQ(Recorded("args"), "[-r ]");
    }
    EXPECT_FALSE(pc::dos_exists("x"));
}

TEST_F(Transfer, NoSenderNoReceiverAndEscStartsItAtOnce) {
    Fetched("quiet.txt");
    Download();
    EXPECT_EQ(Recorded("args"), "") << "no B00: the receiver is not started";
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");

    ClearFetchedFiles();
    Fetched("esc.txt");
    host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
    pc::Millis soon = clock_.now() + 6000;
    clock_.at(soon, [] { pc::keyboard().push(pc::key::Esc); });
    Download();
    EXPECT_EQ(Recorded("args"), "[-r ]");
    EXPECT_LT(clock_.now(), soon + 10000);
}

// A receiver that fails, or cannot be started, or a custom command that
// fails: the error entry and the status line, and the next file is tried.
// A receiver that cannot be started, and a configured command that
// fails: each file gets its entry, its outcome line and its status line,
// and the next file is still tried.
TEST_F(Transfer, ReceiverFailuresAreReported) {
    struct Failure {
        const char* name;
        const char* script;  // the receiver, or nullptr for the fake one
        const char* custom;  // CustomZmodem
        const char* entry;   // the message; the second text is the file, or " "
        const char* cause;
        const char* status_line;
    };
    const Failure failures[] = {
        {"cannot start", "#!/nonexistent/interpreter\n", "", "Cannot execute Zmodem.  Does DSZ.EXE exist in your path?",
         "the receiver could not be started", "Error in executing Zmodem - does it exist?"},
        {"custom command not found", nullptr, "/nonexistent/receiver",
         "Cannot execute Zmodem.  Does DSZ.EXE exist in your path?", "the receiver could not be started",
         "Error in executing Zmodem - does it exist?"},
        {"custom command fails", nullptr, "exit 4", "\nZmodem transfer failed, the receiver ended with status 4: ",
         "the receiver ended with status 4", "Zmodem transfer failed - see ERROR.LOG"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        WriteFile("ERROR.LOG", "");
        InstallReceiver(f.script ? f.script : kFakeDsz);
        unsetenv("FAKE_STATUS");
        std::strcpy(CustomZmodem, f.custom);
        ClearFetchedFiles();
        Fetched("one.txt");
        Fetched("two.txt");
        host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
        host_->on("sz one.txt\r", kSzStart);
        host_->on("sz two.txt\r", kSzStart);
        std::string before = Log();
        Download();
        const bool named = f.entry[0] == '\n';
        EXPECT_EQ(ReadFile("ERROR.LOG"),
                  ErrorEntry(f.entry, named ? "one.txt" : " ") + ErrorEntry(f.entry, named ? "two.txt" : " "));
        EXPECT_EQ(host_->count("sz two.txt"), 1);
        EXPECT_EQ(host_->count("\x18\x18\x18\x18\x18\x18\x18\x18\x08"), 2)
            << "the waiting sender is cancelled after each failure";
        std::string added = Log().substr(before.size());
        EXPECT_NE(added.find(StatusLine(f.status_line)), std::string::npos);
        for (const char* file : {"one.txt", "two.txt"})
            EXPECT_NE(added.find(StatusLine(std::string("File ") + file + ": failed - not brought home, " + f.cause)),
                      std::string::npos)
                << added;
    }
}

// The custom command runs through the shell on the line, and learns the
// port and directory from its environment, not from its text.
TEST_F(Transfer, CustomReceiverCommand) {
    ASSERT_EQ(mkdir("DL", 0755), 0);
    char dl[] = "DL";
    DownloadDir = dl;
    szCom = 3;
    std::strcpy(CustomZmodem, "printf %s:%s $MORVANE_PORT $MORVANE_DOWNLOAD_DIR >custom.txt;echo on-line");
    RunZmodem();
    Drain();
    EXPECT_EQ(ReadFile("custom.txt"), "COM3:DL");
    EXPECT_NE(host_->received().find("on-line"), std::string::npos);
    EXPECT_EQ(Recorded("args"), "") << "dsz is not started";
    EXPECT_EQ(ReadFile("ERROR.LOG"), "");
}

// For a fetched file, dsz starts the custom command confined by the
// kernel: it writes in the download directory and nowhere else.
TEST_F(Transfer, CustomReceiverOfAFetchedFileWritesOnlyInTheDownloadDirectory) {
    std::string dsz = std::string(MORVANE_BIN_DIR) + "/dsz";
    if (access(dsz.c_str(), X_OK) != 0) GTEST_SKIP() << "dsz is not built";
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) <= 0)
        GTEST_SKIP() << "this kernel has no Landlock";
    InstallReceiver("#!/bin/sh\nexec '" + dsz + "' \"$@\"\n");
    ASSERT_EQ(mkdir("DL", 0755), 0);
    char dl[] = "DL";
    DownloadDir = dl;
    std::strcpy(CustomZmodem, "echo in >\"$MORVANE_DOWNLOAD_DIR/one.txt\"; echo out >outside.txt; echo done");
    Fetched("one.txt");
    host_ = std::make_unique<ScriptedHost>(clock_, far_.get());
    host_->on("sz one.txt\r", kSzStart);
    Download();
    EXPECT_EQ(ReadFile("DL/one.txt"), "in\n");
    EXPECT_FALSE(std::filesystem::exists("outside.txt")) << "the receiver wrote outside the download directory";
    EXPECT_NE(host_->received().find("done"), std::string::npos) << "the command ran to its end";
}

TEST_F(Transfer, QueuedTextGoesOutBeforeTheReceiverTakesTheLine) {
    async_tx_str("sz queued.txt\r");
    RunZmodem();
    Drain();
    std::string sent = host_->received();
    std::size_t queued = sent.find("sz queued.txt\r"), greeting = sent.find("hello from the receiver");
    ASSERT_NE(queued, std::string::npos);
    ASSERT_NE(greeting, std::string::npos);
    EXPECT_LT(queued, greeting);
}

TEST_F(Transfer, ScreenIsGivenBackAsItWas) {
    pc::screen().put_text(3, 5, "host text before", 0x07);
    std::string before = ScreenText();
    RunZmodem();
    EXPECT_EQ(ScreenText(), before);
}

// The real dsz and lrzsz: a sender that names a path leaving the
// download directory, and one that names a file already there.
TEST_F(Transfer, RealReceiverKeepsFilesInsideAndNeverOverwrites) {
    std::string dsz = std::string(MORVANE_BIN_DIR) + "/dsz";
    if (access(dsz.c_str(), X_OK) != 0 || std::system("command -v sz >/dev/null") != 0)
        GTEST_SKIP() << "dsz or lrzsz is not here";
    InstallReceiver("#!/bin/sh\nexec '" + dsz + "' \"$@\"\n");
    ASSERT_EQ(mkdir("DL", 0755), 0);
    ASSERT_EQ(mkdir("host", 0755), 0);
    ASSERT_EQ(mkdir("host/sub", 0755), 0);
    WriteFile("host/outside.txt", "would leave DL");
    WriteFile("host/sub/same.txt", "the host's copy");
    WriteFile("DL/same.txt", "mine");
    char dl[] = "DL";
    DownloadDir = dl;
    for (const char* args : {"-f ../outside.txt", "same.txt"}) {
        SCOPED_TRACE(args);
        pid_t sender = fork();
        if (sender == 0) {
            dup2(far_.get(), 0);
            dup2(far_.get(), 1);
            if (chdir("host/sub") != 0) _exit(126);
            execl("/bin/sh", "sh", "-c", (std::string("exec sz -q ") + args).c_str(), nullptr);
            _exit(127);
        }
        ASSERT_GT(sender, 0);
        RunZmodem();
        kill(sender, SIGKILL);  // a sender refused its file would wait on for a minute
        int status = 0;
        waitpid(sender, &status, 0);
    }
    EXPECT_FALSE(pc::dos_exists("outside.txt")) << "nothing is written beside DL";
    EXPECT_EQ(ReadFile("DL/same.txt"), "mine") << "an existing file is never overwritten";
    std::string listing;
    for (const char* n : {"DL/outside.txt", "DL/same.txt.0", "DL/same.txt.1"})
        if (pc::dos_exists(n)) listing += std::string(n) + " ";
    EXPECT_NE(listing.find("DL/same.txt."), std::string::npos) << "the newcomer arrives under a new name: " << listing;
}

// dsz is told the one file each transfer of the list asks for (none for
// a receive of any file) and the program's own names beyond its list.
TEST_F(Transfer, ReceiverIsToldTheFileAskedForAndTheProgramsOwnNames) {
    std::strcpy(Finger.File, "WHO.CAP");
    std::strcpy(ItemFile, "MYJOB.1");
    Fetched("readme.txt");
    Fetched("tool.zip");
    host_->on("sz readme.txt\r", kSzStart);
    host_->on("sz tool.zip\r", kSzStart);
    Download();
    RunZmodem();
    EXPECT_EQ(Recorded("rules"), "[readme.txt][MYJOB.1/WHO.CAP][tool.zip][MYJOB.1/WHO.CAP][][MYJOB.1/WHO.CAP]");
}

// Each failure dsz reports has its own entry, written as the receiver
// ends, before the pause.
TEST_F(Transfer, FailureEntriesSayWhyAndComeBeforeThePause) {
    ASSERT_EQ(mkdir("DL", 0755), 0);
    char dl[] = "DL";
    DownloadDir = dl;
    struct Failure {
        const char* status;
        std::string entry;
        const char* status_line;
    } failures[] = {
        {"3", ErrorEntry("\nZmodem transfer refused, the host offered a file that may not be written: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"4", ErrorEntry("\nZmodem transfer failed, no file arrived whole: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"5", ErrorEntry("\nZmodem transfer cancelled, the host fell silent: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"6", ErrorEntry("\nZmodem transfer cancelled, it ran past its time limit: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"7", ErrorEntry("\nZmodem transfer failed, the disk is full: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"2", ErrorEntry("\nZmodem receiver refused the download directory or its arguments: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        // rz's own failure, passed on by dsz; rz killed by SIGABRT.
        {"128", ErrorEntry("\nZmodem transfer failed, rz gave up on errors in the transfer: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"134", ErrorEntry("\nZmodem transfer failed, the receiver was killed by signal 6 (SIGABRT): ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
        {"1", ErrorEntry("\nZmodem transfer failed, the receiver ended with status 1: ", "DL\\a.zip"),
         "Zmodem transfer failed - see ERROR.LOG"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.status);
        WriteFile("ERROR.LOG", "");
        setenv("FAKE_STATUS", f.status, 1);
        std::string during_pause = "(not looked at)";
        clock_.at(clock_.now() + 1000, [&] { during_pause = ReadFile("ERROR.LOG"); });
        std::string before = Log();
        RunZmodemFor("a.zip");
        EXPECT_EQ(during_pause, f.entry);
        EXPECT_EQ(ReadFile("ERROR.LOG"), f.entry);
        EXPECT_NE(Log().substr(before.size()).find(StatusLine(f.status_line)), std::string::npos);
    }
}

// The real dsz and lrzsz's sz on the line, as a hostile account would
// use it: asked for one file, it sends another, or one of MORVANE's own.
class RealReceiver : public Transfer {
protected:
    void SetUp() override {
        Transfer::SetUp();
        std::string dsz = std::string(MORVANE_BIN_DIR) + "/dsz";
        if (access(dsz.c_str(), X_OK) != 0 || std::system("command -v sz >/dev/null") != 0)
            GTEST_SKIP() << "dsz or lrzsz is not here";
        InstallReceiver("#!/bin/sh\nexec '" + dsz + "' \"$@\"\n");
        ASSERT_EQ(mkdir("host", 0755), 0);
    }
    void TearDown() override {
        StopSender();
        Transfer::TearDown();
    }
    // Starts sz with `args` on the far end of the line, in host/.
    void StartSender(const std::string& args) {
        sender_ = fork();
        if (sender_ == 0) {
            dup2(far_.get(), 0);
            dup2(far_.get(), 1);
            if (chdir("host") != 0) _exit(126);
            execl("/bin/sh", "sh", "-c", ("exec sz -q " + args + " 2>/dev/null").c_str(), nullptr);
            _exit(127);
        }
        ASSERT_GT(sender_, 0);
    }
    // A sender refused its file would wait on for a minute.
    void StopSender() {
        if (sender_ <= 0) return;
        kill(sender_, SIGCONT);
        kill(sender_, SIGKILL);
        int status = 0;
        waitpid(sender_, &status, 0);
        sender_ = -1;
    }
    pid_t sender_ = -1;
};

TEST_F(RealReceiver, FilesTheHostWasNotAskedForOrTheProgramsOwnAreNeverWritten) {
    WriteFile("host/MORVANE.SIG", "a record whose password the user does not know");
    WriteFile("host/MYJOB.1", "ftp evil.example\n");
    WriteFile("host/A.ZIP", "the file asked for");
    std::strcpy(ItemFile, "MYJOB.1");
    struct Case {
        const char* asked;  // nullptr: a receive of any file (PgDn, uqwk)
        const char* sent;
        std::string entry;
    } cases[] = {
        {"a.zip", "MORVANE.SIG",
         ErrorEntry("\nZmodem transfer refused, the host offered a file that may not be written: ", "a.zip")},
        {nullptr, "MYJOB.1",
         ErrorEntry("\nZmodem transfer refused, the host offered a file that may not be written: ", " ")},
        {"a.zip", "A.ZIP", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        WriteFile("ERROR.LOG", "");
        StartSender(c.sent);
        if (c.asked) RunZmodemFor(c.asked);
        else RunZmodem();
        StopSender();
        EXPECT_EQ(ReadFile("ERROR.LOG"), c.entry);
    }
    EXPECT_FALSE(pc::dos_exists("MORVANE.SIG"));
    EXPECT_EQ(ReadFile("MYJOB.1"), "");
    EXPECT_EQ(ReadFile("A.ZIP"), "the file asked for");
}

// The bytes of files under way in `dir` (in the receiver's own
// directories there).
std::uintmax_t ArrivingBytes(const std::string& dir) {
    std::error_code ec;
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) total += entry.file_size(ec);
    return total;
}

// Set by the termination hook of the stall tests.
std::atomic<int> g_recorded_signal{0};
void RecordTermination(int signo) {
    g_recorded_signal = signo;
    if (!TermSignal) TermSignal = signo;
}

// A sender that stops half-way (sz frozen): the setting's silence gives it
// up in seconds, not rz's minutes; a termination signal ends the receive
// within a second. Either way the entry is written, and after a signal
// the run goes on to its orderly end.
TEST_F(RealReceiver, StalledSenderIsGivenUpAndATerminationSignalEndsTheReceive) {
    std::string data(8 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
    WriteFile("host/big.bin", data);
    ASSERT_EQ(mkdir("DL", 0755), 0);
    char dl[] = "DL";
    DownloadDir = dl;
    pc::install_signal_handlers();
    pc::set_termination_hook(RecordTermination);
    bool ended_in_order = false;
    SetOrderlyEnd([] { throw ProgramExit{0}; });
    struct Case {
        bool signal;
        const char* silence;
        std::string entry;
    } cases[] = {
        {false, "1", ErrorEntry("\nZmodem transfer cancelled, the host fell silent: ", "DL\\big.bin")},
        {true, "", ErrorEntry("\nZmodem transfer ended by a termination signal: ", "DL\\big.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal ? "signal" : "silence");
        WriteFile("ERROR.LOG", "");
        TermSignal = 0;
        g_recorded_signal = 0;
        if (*c.silence) setenv("MORVANE_ZMODEM_SILENCE", c.silence, 1);
        else unsetenv("MORVANE_ZMODEM_SILENCE");
        StartSender("big.bin");
        // Once the file is under way the sender is frozen, and (for the
        // signal) a second later the program is told to end.
        using namespace std::chrono;
        std::atomic<long long> signalled_at{0};
        pid_t sender = sender_;
        std::thread stopper([&, sender] {
            for (int i = 0; i < 500 && ArrivingBytes("DL") < 4096; ++i) std::this_thread::sleep_for(10ms);
            kill(sender, SIGSTOP);
            if (!c.signal) return;
            std::this_thread::sleep_for(1s);
            signalled_at = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
            kill(getpid(), SIGTERM);
        });
        auto start = steady_clock::now();
        bool exited = false;
        try {
            RunZmodemFor("big.bin");
        } catch (const ProgramExit&) {
            exited = true;
        }
        auto ended = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        stopper.join();
        StopSender();
        EXPECT_EQ(ReadFile("ERROR.LOG"), c.entry);
        EXPECT_FALSE(pc::dos_exists("DL\\big.bin")) << "no part of the file is kept";
        if (c.signal) {
            EXPECT_EQ(g_recorded_signal, SIGTERM);
            EXPECT_TRUE(exited) << "the run went on to its orderly end";
            EXPECT_LT(ended - signalled_at, 1500) << "the receive ended a while after the signal";
            ended_in_order = exited;
        } else {
            EXPECT_FALSE(exited);
            EXPECT_LT(steady_clock::now() - start, 15s) << "the receiver waited on rz's retries";
        }
    }
    EXPECT_TRUE(ended_in_order);
    SetOrderlyEnd(nullptr);
    pc::set_termination_hook(nullptr);
    TermSignal = 0;
    unsetenv("MORVANE_ZMODEM_SILENCE");
}

TEST(ReceiverLookup, PathFirstThenBesideTheProgram) {
    char templ[] = "/tmp/dsz-lookup-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string root = templ;
    for (const char* d : {"/path", "/self", "/empty"}) ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    for (const char* d : {"/path/dsz", "/self/dsz"}) {
        AgendaTest::WriteFile(root + d, "#!/bin/sh\n");
        ASSERT_EQ(chmod((root + d).c_str(), 0755), 0);
    }
    AgendaTest::WriteFile(root + "/empty/dsz", "not executable");
    struct Lookup {
        std::string path, self, found;
    };
    const Lookup lookups[] = {
        {root + "/empty:" + root + "/path", root + "/self", root + "/path/dsz"},
        {root + "/empty", root + "/self", root + "/self/dsz"},
        {"", root + "/self", root + "/self/dsz"},
        {root + "/empty", root + "/empty", ""},
    };
    for (const Lookup& l : lookups) {
        EXPECT_EQ(agenda::FindReceiver(l.path.c_str(), l.self), l.found) << l.path;
    }
    EXPECT_EQ(agenda::FindReceiver(nullptr, ""), "");
    std::string rm = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
}  // namespace agendatest
