// Runs the tav2mor program on logs in scratch directories and checks the
// AGENDA.1 it leaves, its output and its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tav2mor/convert.h"
#include "tests/support/case_names.h"

namespace fs = std::filesystem;

namespace {

const std::string Program = std::string(MORVANE_BIN_DIR) + "/tav2mor";

// What a run of the program gave.
struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// How a run is started.
struct RunOptions {
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE for the program
    bool removeCwd = false;               // start in a directory that no longer exists
};

// Reads both pipes until the program has closed them.
void Drain(int outFd, int errFd, Outcome& o) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, 10000) <= 0) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
}

// Runs tav2mor with args in directory dir.
Outcome RunTav2mor(const fs::path& dir, const std::vector<std::string>& args, RunOptions opt = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) ADD_FAILURE() << "pipe";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (opt.removeCwd && rmdir(dir.c_str()) != 0) _exit(121);
        if (opt.fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {*opt.fileSizeLimit, *opt.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char*> argv{const_cast<char*>(Program.c_str())};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(Program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome o;
    Drain(outPipe[0], errPipe[0], o);
    int ws = 0;
    waitpid(pid, &ws, 0);
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return o;
}

// Reads a whole file as bytes.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes bytes to a file.
void Spit(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// The names in a directory, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file display line as TAVERO writes it into the log: 79 characters.
std::string FileLine(const char* name, const char* size, const char* date, const char* desc) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-12s %7s  %-1s  %-6s  %-46s", name, size, "8", date, desc);
    EXPECT_EQ(std::strlen(buf), 79u) << buf;
    return buf;
}

// One record of the log: directory line, file line, empty line, CR LF ends.
std::string Record(const std::string& dir, const std::string& file) { return dir + "\r\n" + file + "\r\n\r\n"; }

const std::string CMOS = FileLine("CMOS14.ZIP", "5965", "920817", "Saves/restores CMOS to/from file");
const std::string ROM = FileLine("ROM2.ARC", "20497", "900131", "Save AT and 386 CMOS data to file and restore");
const std::string PKZ = FileLine("PKZ204G.EXE", "202574", "930201", "PKZIP compression utility");
const std::string AT = "SimTel/msdos/at/";
const std::string ZIP = "SimTel/msdos/zip/";

// A scratch directory per test, removed afterwards.
class Tav2mor : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tav2mor-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root / "work";
        fs::create_directory(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    fs::path root, dir;
};

// One log and the exact agenda it gives.
struct LogCase {
    const char* title;
    std::string log;
    std::string agenda;
    std::string report = "";        // the one line on standard error ("" when nothing is passed over)
    const char* site = "ftp.test";  // null: the site argument is left out
};

// The closing report's reasons.
const std::string MISREAD = "whose get line MORVANE would read as another command (a keyword, STOP or //)";
const std::string BADNAME =
    "whose name starts with |, - or ., or holds a /, a control byte or a character no DOS name "
    "holds";
const std::string BADDIR = "in a directory whose line MORVANE would misread";
std::string Report(int passed, int of, const std::string& why) {
    return " Passed over " + std::to_string(passed) + " of " + std::to_string(of) + " chosen files: " + why + "\n";
}

const LogCase LogCases[] = {
    {"three records in two directories", Record(AT, CMOS) + Record(AT, ROM) + Record(ZIP, PKZ),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP\r\ncd /pub/msdos/at/\r\nget ROM2.ARC"
     "\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"an empty log", "", "ftp ftp.test"},
    {"no site argument", Record(AT, CMOS), "ftp \r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP", "", nullptr},
    {"SimTel/ in a description makes a directory line",
     Record(AT, FileLine("SIMIDX.ZIP", "1234", "930101", "Index of SimTel/ msdos files")) + Record(AT, CMOS),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/ZIP      1234  8  930101  Index o"
     "\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP"},
    {"a blank in a name fetches the part before it", Record(AT, FileLine("MY FILE.ZIP", "100", "940101", "Spaced")),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget MY"},
    {"a first record without SimTel/", Record("msdos/at/", CMOS) + Record(ZIP, PKZ),
     "ftp ftp.test\r\nget CMOS14.ZIP\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"a last line without a line end is not used", AT + "\r\n" + CMOS, "ftp ftp.test\r\ncd /pub/msdos/at/\r\n"},
    {"a line longer than 117 characters is read in pieces of 118",
     std::string(118, 'x') + AT + "\r\n" + CMOS + "\r\n\r\n", "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP"},
    {"a directory line longer than 40 characters loses its line end",
     Record("SimTel/msdos/abcdefghijklmnopqrstuvwxyz01234567", CMOS),
     "ftp ftp.test\r\ncd /pub/msdos/abcdefghijklmnopqrstuvwxyz0\r\nget CMOS14.ZIP"},
    {"two directory lines in a row", "SimTel/a/\r\nSimTel/b/\r\n" + CMOS + "\r\n",
     "ftp ftp.test\r\ncd /pub/a/\r\n\r\ncd /pub/b/\r\nget CMOS14.ZIP"},
    {"line feeds alone end lines too", AT + "\n" + CMOS + "\n\nother text\n",
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP"},
    {"only columns 27 to 30 being digits makes a file line",
     "YES.ZIP" + std::string(19, ' ') + "1234 rest\r\n" + "NO1.ZIP" + std::string(18, ' ') + "1234x\r\n" + "NO2.ZIP" +
         std::string(19, ' ') + "123\r\n" + "NO3.ZIP" + std::string(19, ' ') + "12 4\r\n",
     "ftp ftp.test\r\nget YES.ZIP"},
    {"names that would steer the ftp client or the shell are refused",
     Record(AT, FileLine("|SH", "1", "940101", "pipe")) + Record(AT, FileLine("../X.ZIP", "1", "940101", "up")) +
         Record(AT, FileLine(".PROFILE", "1", "940101", "dot")) +
         Record(AT, FileLine("A;REBOOT", "1", "940101", "semicolon")) +
         Record(AT, FileLine("A/B.ZIP", "1", "940101", "slash")) + Record(AT, FileLine("-", "1", "940101", "stdout")) +
         Record(AT, CMOS),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n"
     "\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n"
     "\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP",
     Report(6, 7, "6 " + BADNAME)},
    {"every other character a DOS name may hold is fetched, MORVANE quoting it for the shell",
     Record(AT, FileLine("STOPWTCH.ZIP", "1", "940101", "timer")) +
         Record(AT, FileLine("A&B.ZIP", "1", "940101", "ampersand")) +
         Record(AT, FileLine("$DISK.ZIP", "1", "940101", "dollar")) +
         Record(AT, FileLine("TILDE~1.ZIP", "1", "940101", "tilde")) +
         Record(AT, FileLine("$(ID)", "1", "940101", "substitution")) +
         Record(AT, FileLine("{A}'!#^`.Z", "1", "940101", "the rest")) +
         Record(AT, FileLine("OK.ZIP", "1", "940101", "plain")),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\nget A&B.ZIP\r\ncd "
     "/pub/msdos/at/\r\n"
     "get $DISK.ZIP\r\ncd /pub/msdos/at/\r\nget TILDE~1.ZIP\r\ncd /pub/msdos/at/\r\nget $(ID)\r\n"
     "cd /pub/msdos/at/\r\nget {A}'!#^`.Z\r\ncd /pub/msdos/at/\r\nget OK.ZIP",
     Report(1, 7, "1 " + MISREAD)},
    {"a name with the code page's bytes 0x80 to 0xFF is fetched as it is",
     Record(AT, FileLine("\x80\x9B\xE1.ZIP", "1", "940101", "accents")) +
         Record(AT, FileLine("N\xA4O\xFF.TXT", "1", "940101", "the last byte")) + Record(AT, CMOS),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget \x80\x9B\xE1.ZIP\r\ncd /pub/msdos/at/\r\nget N\xA4O\xFF.TXT\r\n"
     "cd /pub/msdos/at/\r\nget CMOS14.ZIP"},
    {"a directory that the agenda would read as another command is refused with its files",
     Record("SimTel/;curl x|sh;execute /", CMOS) + Record("SimTel/msdos/stop/", ROM) + Record("SimTel//etc/", ROM) +
         Record("SimTel/msdos/at/ cd /x", ROM) + Record(AT, PKZ),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget PKZ204G.EXE", Report(4, 5, "4 " + BADDIR)},
    {"a name that would end the agenda is refused, a mixed-case one is not",
     Record(AT, FileLine("STOPWTCH.ZIP", "1", "940101", "timer")) +
         Record(AT, FileLine("stopit.zip", "1", "940101", "lower")) +
         Record(AT, FileLine("Stop.zip", "1", "940101", "mixed")),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\nget "
     "Stop.zip",
     Report(2, 3, "2 " + MISREAD)},
    {"a name holding STOP or stop past its first character is refused",
     Record(AT, FileLine("XSTOP.ZIP", "1", "940101", "upper")) +
         Record(AT, FileLine("AS.stop", "1", "940101", "lower")) + Record(AT, CMOS),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\nget "
     "CMOS14.ZIP",
     Report(2, 3, "2 " + MISREAD)},
    {"a directory with a control character is refused with its files",
     Record("SimTel/msdos/\x1a/", CMOS) + Record(AT, ROM), "ftp ftp.test\r\ncd /pub/msdos/at/\r\nget ROM2.ARC",
     Report(1, 2, "1 " + BADDIR)},
    {"the report gives each reason with its count",
     Record(AT, FileLine("STOPWTCH.ZIP", "1", "940101", "timer")) + Record(AT, FileLine(".X", "1", "940101", "dot")) +
         Record("SimTel/msdos/stop/", ROM) + Record(AT, CMOS),
     "ftp ftp.test\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\n\r\ncd /pub/msdos/at/\r\nget "
     "CMOS14.ZIP",
     Report(3, 4, "1 " + MISREAD + "; 1 " + BADNAME + "; 1 " + BADDIR)},
};

// Shows a case by its title in test output.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.title; }

class LogTable : public Tav2mor, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogTable, WritesTheExactAgenda) {
    const LogCase& c = GetParam();
    Spit(dir / "MYFILES.1", c.log);
    std::vector<std::string> args{"MYFILES.1"};
    if (c.site) args.push_back(c.site);
    Outcome o = RunTav2mor(dir, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(Slurp(dir / "AGENDA.1"), c.agenda);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.report);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"AGENDA.1", "MYFILES.1"}));
}

INSTANTIATE_TEST_SUITE_P(Logs, LogTable, ::testing::ValuesIn(LogCases), testsupport::TitleName{});

// A log of many records crosses every read and write buffer boundary,
// CR LF pairs among them, and comes out whole.
TEST_F(Tav2mor, ConvertsALongLogWhole) {
    std::string log, agenda = "ftp h";
    for (int i = 0; i < 20000; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07d.ZIP", i);
        log += Record(i % 2 ? AT : ZIP, FileLine(name, "1", "940101", "x"));
        agenda += std::string("\r\ncd /pub/msdos/") + (i % 2 ? "at/" : "zip/") + "\r\nget " + name;
    }
    Spit(dir / "MYFILES.1", log);
    Outcome o = RunTav2mor(dir, {"MYFILES.1", "h"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(Slurp(dir / "AGENDA.1"), agenda);
}

// A stretch of a log that is awkward to read in blocks, and what it gives
// after the connect command; when a file is passed over, the reason and
// the counts of one stretch.
struct SeamCase {
    const char* title;
    std::string log;
    std::string agenda;
    bool endsLog = false;  // it must end the log: one stretch, one seam per run
    const std::string* why = nullptr;
    int passed = 0, files = 0;
};

// A file name of 117 characters, digits in columns 27 to 30.
const std::string LongName = std::string(26, 'A') + "1234" + std::string(87, 'B');

const SeamCase SeamCases[] = {
    {"records with CR LF line ends", Record(AT, CMOS) + Record(ZIP, PKZ),
     "\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"line feeds alone and empty lines", "\n\r\n\n" + AT + "\n" + CMOS + "\n\n" + ZIP + "\r\n" + PKZ + "\r\n",
     "\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"long lines read in pieces of 118, a mark cut by a piece's end not seen",
     std::string(236, 'v') + CMOS + "\r\n" + std::string(114, 'y') + "SimTel/a/\r\n" + Record(ZIP, PKZ),
     "\r\nget CMOS14.ZIP\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"a carriage return ending a piece, before a line feed or not",
     std::string(117, 'z') + "\r\n" + std::string(117, 'z') + "\r" + AT + "\r\n" + CMOS + "\r\n" +
         std::string(118, 'z') + "\n" + Record(ZIP, PKZ),
     "\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"a name filling a whole line, its CR LF after the 117th character", LongName + "\r\n" + Record(ZIP, PKZ),
     "\r\nget " + LongName + "\r\ncd /pub/msdos/zip/\r\nget PKZ204G.EXE"},
    {"a carriage return alone in a directory refuses it", Record("SimTel/msdos/a\rb/", CMOS) + Record(AT, ROM),
     "\r\ncd /pub/msdos/at/\r\nget ROM2.ARC", false, &BADDIR, 1, 2},
    {"a last line without a line end is not used", ZIP + "\r\n" + PKZ, "\r\ncd /pub/msdos/zip/\r\n", true},
    {"a last line of a whole piece is used without a line end", CMOS + std::string(39, ' '), "\r\nget CMOS14.ZIP",
     true},
};

void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.title; }

// Lines that give nothing, n bytes in all.
std::string Filler(std::size_t n) {
    std::string fill;
    for (; n >= 100; n -= 100) fill += std::string(98, 'f') + "\r\n";
    return fill + std::string(n, '\n');
}

class SeamTable : public Tav2mor, public ::testing::WithParamInterface<SeamCase> {};

// The log is read in blocks of LOGBLOCK bytes: the stretch is put across
// a seam of two blocks at every place in it, and gives the same agenda
// each time. A run takes up to 16 seams, each with a copy of the stretch.
TEST_P(SeamTable, GivesTheSameAgendaWhereverASeamCutsIt) {
    const SeamCase& c = GetParam();
    const std::size_t size = c.log.size(), perRun = c.endsLog ? 1 : 16;
    ASSERT_LT(2 * size, (std::size_t)LOGBLOCK);
    for (std::size_t first = 0; first <= size && !HasFailure(); first += perRun) {
        std::size_t last = std::min(first + perRun, size + 1);
        std::string log;
        for (std::size_t cut = first; cut < last; cut++) {
            std::size_t seam = (cut - first + 1) * (std::size_t)LOGBLOCK;
            log += Filler(seam - cut - log.size()) + c.log;
        }
        int copies = (int)(last - first);
        std::string agenda = "ftp ftp.test", report;
        for (int i = 0; i < copies; i++) agenda += c.agenda;
        if (c.why)
            report = Report(c.passed * copies, c.files * copies, std::to_string(c.passed * copies) + " " + *c.why);
        Spit(dir / "MYFILES.1", log);
        Outcome o = RunTav2mor(dir, {"MYFILES.1", "ftp.test"});
        EXPECT_EQ(o.status, 2) << "seams at " << first << " to " << last - 1;
        EXPECT_EQ(Slurp(dir / "AGENDA.1"), agenda) << "seams at " << first << " to " << last - 1;
        EXPECT_EQ(o.err, report) << "seams at " << first << " to " << last - 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Seams, SeamTable, ::testing::ValuesIn(SeamCases), testsupport::TitleName{});

const char UsageText[] =
    "\n\n  TAV2MOR  - converts TAVERO output to AGENDA.1 format"
    "\n "
    "\n Usage:  TAV2MOR [file] [Internet site]"
    "\n "
    "\n So if you called ftp.simtel.example, and downloaded SIMLIST.ZIP"
    "\n then viewed it with TAVERO, and pressed [F7] during the viewing"
    "\n to write the files you wanted to disk... filename of MYFILES.1"
    "\n "
    "\n You would use:   TAV2MOR myfiles.1 ftp.simtel.example"
    "\n\n Now you have a fresh AGENDA.1 file, ready to run through"
    "\n MORVANE, so he can get your files.\n\n";

// No argument, or a first argument with "?", prints the usage text only.
TEST_F(Tav2mor, UsageOnNoArgumentOrQuestionMark) {
    Spit(dir / "AGENDA.1", "old");
    const std::vector<std::vector<std::string>> calls = {{}, {"/?"}, {"?"}, {"-?", "ftp.test"}};
    for (const auto& args : calls) {
        Outcome o = RunTav2mor(dir, args);
        SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, UsageText);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Slurp(dir / "AGENDA.1"), "old");
    }
}

// A log that is not there (or is a directory) rings the bell, says so,
// ends with status 0 and leaves AGENDA.1 alone.
TEST_F(Tav2mor, MissingLogLeavesAgendaUntouched) {
    Spit(dir / "AGENDA.1", "old agenda\r\n");
    fs::create_directory(dir / "LOGDIR");
    for (const char* name : {"NOSUCH.1", "LOGDIR"}) {
        Outcome o = RunTav2mor(dir, {name, "ftp.test"});
        SCOPED_TRACE(name);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string("\x07\n Error: Could not find the input file: ") + name);
        EXPECT_EQ(Slurp(dir / "AGENDA.1"), "old agenda\r\n");
    }
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"AGENDA.1", "LOGDIR"}));
}

// The log is found the DOS way: in any case, with backslashes and drives.
TEST_F(Tav2mor, FindsTheLogByItsDosName) {
    fs::create_directory(dir / "LOGS");
    Spit(dir / "LOGS" / "MYFILES.1", Record(AT, CMOS));
    std::string absolute = "C:" + (dir / "LOGS" / "myfiles.1").string();
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    for (const std::string& name :
         {std::string("logs/myfiles.1"), std::string("Logs\\MyFiles.1"), std::string("C:LOGS\\MYFILES.1"), absolute}) {
        fs::remove(dir / "AGENDA.1");
        Outcome o = RunTav2mor(dir, {name, "h"});
        SCOPED_TRACE(name);
        EXPECT_EQ(o.status, 2) << o.out;
        EXPECT_EQ(Slurp(dir / "AGENDA.1"), "ftp h\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP");
    }
}

// When AGENDA.1 cannot be made the program says so on standard error, ends
// with status 1 and leaves no temporary file and no changed agenda behind.
TEST_F(Tav2mor, UnwritableTargetIsReported) {
    Spit(root / "MYFILES.1", Record(AT, CMOS));
    const std::string log = (root / "MYFILES.1").string();

    fs::create_directory(dir / "AGENDA.1");
    Spit(dir / "AGENDA.1" / "keep", "k");
    Outcome o = RunTav2mor(dir, {log, "h"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("AGENDA.1"), std::string::npos) << o.err;
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"AGENDA.1"}));
    EXPECT_EQ(Slurp(dir / "AGENDA.1" / "keep"), "k");

    fs::path gone = root / "gone";
    fs::create_directory(gone);
    o = RunTav2mor(gone, {log, "h"}, {.fileSizeLimit = std::nullopt, .removeCwd = true});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Could not create AGENDA.1"), std::string::npos) << o.err;
}

// A write that fails half way keeps the old agenda and ends with 255.
TEST_F(Tav2mor, FailedWriteKeepsTheOldAgenda) {
    std::string log;
    for (int i = 0; i < 2000; i++) log += Record(AT, CMOS);
    Spit(dir / "MYFILES.1", log);
    Spit(dir / "AGENDA.1", "old");
    Outcome o = RunTav2mor(dir, {"MYFILES.1", "h"}, {.fileSizeLimit = 1000, .removeCwd = false});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("Could not write AGENDA.1"), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(dir / "AGENDA.1"), "old");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"AGENDA.1", "MYFILES.1"}));
}

// An existing AGENDA.1 is replaced with its mode kept, unless it is
// read-only (no write permission, even for root): then it stays as it was.
TEST_F(Tav2mor, ExistingAgendaKeepsItsModeAndReadOnlyStays) {
    Spit(dir / "MYFILES.1", Record(AT, CMOS));
    Spit(dir / "AGENDA.1", "old");
    chmod((dir / "AGENDA.1").c_str(), 0640);
    Outcome o = RunTav2mor(dir, {"MYFILES.1", "h"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(Slurp(dir / "AGENDA.1"), "ftp h\r\ncd /pub/msdos/at/\r\nget CMOS14.ZIP");
    struct stat st;
    ASSERT_EQ(stat((dir / "AGENDA.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    Spit(dir / "AGENDA.1", "old");
    chmod((dir / "AGENDA.1").c_str(), 0444);
    o = RunTav2mor(dir, {"MYFILES.1", "h"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Could not create AGENDA.1"), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(dir / "AGENDA.1"), "old");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"AGENDA.1", "MYFILES.1"}));
}

// Names that are not files: each refused at once with the not-found
// message and a reason, never waited on, and AGENDA.1 left as it was.
TEST_F(Tav2mor, AFifoADeviceOrADirectoryIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo((dir / "PIPE.1").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "ZERO.1").c_str()), 0);
    fs::create_directory(dir / "SUB.1");
    Spit(dir / "AGENDA.1", "old");
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c :
         {Case{"PIPE.1", "is a FIFO or a device, not a file"}, Case{"ZERO.1", "is a FIFO or a device, not a file"},
          Case{"SUB.1", "is a directory, not a file"}}) {
        SCOPED_TRACE(c.name);
        Outcome o = RunTav2mor(dir, {c.name, "h"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string("\a\n Error: Could not find the input file: ") + c.name);
        EXPECT_EQ(o.err, std::string("\n Error: ") + c.name + " " + c.reason + "\n");
        EXPECT_EQ(Slurp(dir / "AGENDA.1"), "old");
    }
}

// A run ended by a signal half way leaves no temporary file behind and the
// old agenda as it was. The log is a record and then a sparse gigabyte of
// NUL bytes (no room taken on disk): the program is certainly in the
// middle of its pass, for seconds, when the signal comes.
TEST_F(Tav2mor, InterruptedRunLeavesNoTraces) {
    Spit(dir / "MYFILES.1", Record(AT, CMOS));
    ASSERT_EQ(truncate((dir / "MYFILES.1").c_str(), 1L << 30), 0);
    Spit(dir / "AGENDA.1", "old");

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        execl(Program.c_str(), Program.c_str(), "MYFILES.1", "h", (char*)nullptr);
        _exit(127);
    }
    // Waits (bounded) for the temporary file to appear beside AGENDA.1.
    bool sawTemp = false;
    for (int i = 0; i < 500 && !sawTemp; i++) {
        sawTemp = Listing(dir).size() == 3;
        if (!sawTemp) usleep(10000);
    }
    EXPECT_TRUE(sawTemp);
    kill(pid, SIGTERM);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM);
    EXPECT_EQ(Slurp(dir / "AGENDA.1"), "old");
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"AGENDA.1", "MYFILES.1"}));
}

}  // namespace
