// The morvane-check program: its exit statuses, files it cannot read,
// bad input (100,000 lines, binary junk), and TAV2MOR's agendas checking
// clean.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/linesim_fixture.h"
#include "support/run_program.h"

namespace {

using testsupport::Ran;
using testsupport::read_file;
using testsupport::write_file;

// Runs a built program in `dir`; `no_quarantine` for a peak that
// measures the program under AddressSanitizer.
Ran RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            bool no_quarantine = false) {
    // Standard error stays apart from the output here, since errors_in_output is not asked for;
    // the tests below compare r.err on its own.
    return testsupport::run_program(program, args, testsupport::RunOptions().in(dir).without_quarantine(no_quarantine));
}

// The last line of a text.
std::string LastLine(std::string text) {
    // Just one line end is taken off, so "a\nb\n" gives "b". A text with no line end left in it is
    // returned whole, and an empty one stays empty.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Each test gets a new fixture object and so a scratch directory of its own: files of the same
// name in two tests do not meet.
class CheckProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::make_scratch_dir("agendacheck");
        // A fatal failure in SetUp keeps the test body from running, so no test writes its files
        // to a path that starts at the root.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(CheckProgram, ExitStatusesTellCleanWarningsAndUnreadable) {
    write_file(dir_ + "/CLEAN.1", "ftp a.example\r\ncd /pub/\r\nget A.ZIP\r\n");
    // The trap is the STOP inside STOPWTCH.ZIP, which ends the agenda and brings a warning.
    write_file(dir_ + "/TRAPS.1", "ftp a.example\r\nget STOPWTCH.ZIP\r\n");
    ::mkdir((dir_ + "/DIR.1").c_str(), 0755);
    ::mkfifo((dir_ + "/FIFO.1").c_str(), 0600);
    // With several files the highest status wins: a clean file and one with warnings give 1, a
    // missing one and a clean one give 2. The FIFO has no writer, so a plain blocking open of it
    // would wait forever; the program has to report it instead. The row without arguments relies
    // on AGENDA.1 not being there yet.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;  // standard error, exactly
    } cases[] = {
        {{"CLEAN.1"}, 0, ""},
        {{"clean.1"}, 0, ""},  // found as MORVANE finds its agenda
        {{"TRAPS.1"}, 1, ""},
        {{"NOPE.1"}, 2, "morvane-check: cannot read NOPE.1: No such file or directory\n"},
        {{"DIR.1"}, 2, "morvane-check: cannot read DIR.1: Is a directory\n"},
        {{"FIFO.1"}, 2, "morvane-check: cannot read FIFO.1: is a FIFO or a device, not a file\n"},
        {{"CLEAN.1", "TRAPS.1"}, 1, ""},
        {{"NOPE.1", "CLEAN.1"}, 2, "morvane-check: cannot read NOPE.1: No such file or directory\n"},
        {{}, 2, "morvane-check: cannot read AGENDA.1: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::string title;
        for (const std::string& a : c.args) title += a + " ";
        SCOPED_TRACE(title);
        Ran r = RunTool("morvane-check", c.args, dir_);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    // Every readable file named is checked, each with its summary.
    Ran both = RunTool("morvane-check", {"NOPE.1", "CLEAN.1"}, dir_);
    // NOPE.1 is named first, so this also shows that a file that cannot be read does not stop the
    // ones after it.
    EXPECT_EQ(LastLine(both.out), "CLEAN.1: 3 lines, 3 tasks, 0 warnings");
    // Without a name, AGENDA.1 is checked.
    write_file(dir_ + "/AGENDA.1", "wait 1\n");
    // AGENDA.1 is written this late because the last row of the table needs it to be missing.
    Ran plain = RunTool("morvane-check", {}, dir_);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(LastLine(plain.out), "AGENDA.1: 1 line, 1 task, 0 warnings");
}

TEST_F(CheckProgram, AHundredThousandLinesAreReadInTheSameMemoryAsAThousand) {
    auto agenda = [](int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) {
            // Of every five lines the first three are tasks and the last two bring one warning
            // each: "Get" for its mixed case, and the 150 x for the single cut after 119
            // characters.
            switch (i % 5) {
            case 0: text += "ftp site" + std::to_string(i) + ".example\r\n"; break;
            case 1: text += "cd /pub/dir" + std::to_string(i) + "\r\n"; break;
            case 2: text += "get F" + std::to_string(i) + ".ZIP\r\n"; break;
            case 3: text += "Get mixed" + std::to_string(i) + ".ZIP\r\n"; break;
            default: text += std::string(150, 'x') + "\r\n"; break;
            }
        }
        return text;
    };
    write_file(dir_ + "/SMALL.1", agenda(1000));
    write_file(dir_ + "/BIG.1", agenda(100000));
    // The last argument turns off AddressSanitizer's quarantine, which holds on to freed memory
    // and would make the peak grow with the number of allocations.
    Ran small = RunTool("morvane-check", {"SMALL.1"}, dir_, true);
    Ran big = RunTool("morvane-check", {"BIG.1"}, dir_, true);
    EXPECT_EQ(big.status, 1);
    // 100,000 lines are 20,000 rounds of five: 3 tasks a round make 60,000 and 2 warnings a round
    // make 40,000.
    EXPECT_EQ(LastLine(big.out), "BIG.1: 100000 lines, 60000 tasks, 40000 warnings");
    EXPECT_EQ(big.err, "");
    // Read a line at a time: the memory does not grow with the agenda.
    EXPECT_LT(big.max_rss_kb, small.max_rss_kb + 1024) << small.max_rss_kb << " KB for 1,000 lines";
}

TEST_F(CheckProgram, BinaryJunkGivesPrintableMessagesAndASummary) {
    // A fixed seed, and mt19937 gives the same numbers with every standard library, so a failure
    // can be repeated.
    std::mt19937 random(14);
    for (bool with_ctrl_z : {false, true}) {
        SCOPED_TRACE(with_ctrl_z ? "with Ctrl-Z bytes" : "without a Ctrl-Z");
        std::string junk(1 << 20, '\0');
        for (char& c : junk) {
            c = static_cast<char>(random());
            // With these bytes left in, reading ends at the first of them, early in the megabyte;
            // replacing them makes the check go through all of it.
            if (!with_ctrl_z && c == '\x1a') c = '\x1b';
        }
        write_file(dir_ + "/JUNK.1", junk);
        Ran r = RunTool("morvane-check", {"JUNK.1"}, dir_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        for (unsigned char c : r.out)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "a raw byte " << int(c) << " in the messages";
        std::istringstream lines(r.out);
        // A line without this prefix would mean that a line end from the junk had got into a
        // message unescaped.
        for (std::string line; std::getline(lines, line);) ASSERT_EQ(line.rfind("JUNK.1:", 0), 0u) << line;
        EXPECT_NE(LastLine(r.out).find(" warnings"), std::string::npos) << LastLine(r.out);
        if (with_ctrl_z) {
            EXPECT_NE(r.out.find("JUNK.1: warning: a Ctrl-Z ends the agenda file: the "), std::string::npos);
        }
    }
}

TEST_F(CheckProgram, TheAgendasTav2morWritesCheckClean) {
    // A log as TAVERO's Write command leaves it: a directory line, a file
    // line of 79 characters and an empty line per record, CR LF ends;
    // some names TAV2MOR passes over (a keyword, STOP, too long).
    auto file_line = [](const char* name, const char* date) {
        // The widths and blanks add up to the 79 characters: 12+1+7+2+1+2+6+2+46. The names below
        // have at most 12 characters, so none pushes the columns after it.
        char buf[128];
        std::snprintf(buf, sizeof buf, "%-12s %7s  %-1s  %-6s  %-46s", name, "12345", "8", date, "A file");
        return std::string(buf);
    };
    const char* const dirs[] = {"SimTel/msdos/at/", "SimTel/msdos/zip/", "SimTel/msdos/txtutl/"};
    const char* const names[] = {"CMOS14.ZIP",  "PKZ204G.EXE", "WC20.ZIP", "STOPWTCH.ZIP", "A&B$~{}.ZIP",
                                 "FTP-KIT.ZIP", "X_Y-Z.ARC",   "MAIL.ZIP", "SENDIT.ZIP",   "README"};
    std::string log;
    int n = 0;
    for (const char* d : dirs)
        for (const char* name : names)
            log += std::string(d) + "\r\n" + file_line(name, n++ % 2 ? "930201" : "940315") + "\r\n\r\n";
    write_file(dir_ + "/MYFILES.1", log);
    Ran convert = RunTool("tav2mor", {"MYFILES.1", "ftp.simtel.example"}, dir_);
    // Status 2 comes from the names that are passed over; the agenda is written all the same and
    // is read next.
    ASSERT_EQ(convert.status, 2) << convert.err;
    const std::string agenda = read_file(dir_ + "/AGENDA.1");
    // Without this an agenda with no get lines could check clean and prove nothing.
    ASSERT_NE(agenda.find("get CMOS14.ZIP"), std::string::npos) << agenda;
    Ran check = RunTool("morvane-check", {"AGENDA.1"}, dir_);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("warning:"), std::string::npos) << check.out;
    EXPECT_NE(LastLine(check.out).find(" 0 warnings"), std::string::npos) << LastLine(check.out);
}

}  // namespace
