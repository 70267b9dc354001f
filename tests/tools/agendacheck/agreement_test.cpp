// The agenda check agrees with MORVANE: one agenda of traps is checked,
// then run by MORVANE over the line simulator and its shell account; the
// lines the check says act are the lines that did (each execute line
// leaves its tag in a file, a send line's text comes back in the log),
// and the lines it says MORVANE skips are the ones the log says it
// skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/linesim_fixture.h"
#include "support/run_program.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

// The agenda: each execute line appends its tag to acted.txt.
std::string Agenda() {
    static const char kNul[] = "execute echo L8 >> acted.txt\0 junk\n";
    std::string long_line = "execute echo L6 >> acted.txt";
    long_line += std::string(119 - long_line.size(), ' ') + "execute echo L6b >> acted.txt";
    return "// execute echo L1 >> acted.txt\n"                  // 1 a comment
           "execute echo L2 >> acted.txt\n"                     // 2 acts
           "Execute echo L3 >> acted.txt\n"                     // 3 mixed case: nothing
           "execute echo http://example.org/L4 >> acted.txt\n"  // 4 a comment by its URL
           "  execute X; echo L5 >> acted.txt\n"                // 5 acts, from column 8
           + long_line +
           "\n"                                         // 6 read as two lines, both act
           "execute echo L7 >> acted.txt # \x01\n"      // 7 a control byte
           + std::string(kNul, sizeof kNul - 1) +       // 8 read up to the NUL
           "get THISNAMEISTOOLONG.ZIP\n"                // 9 skipped
           "execute echo L10 >> acted.txt; : wait 1\n"  // 10 two keywords: the first task
           "execute echo L11 >> acted.txt\n"            // 11 after the logon
           "send echo SENT-L12|\n"                      // 12 typed to the shell account
           "execute echo STOPWATCH L13 >> acted.txt\n"  // 13 ends the agenda
           "execute echo L14 >> acted.txt\n";           // 14 never read
}

// What the check's messages say: the tags of the execute lines that act,
// the send lines that act, and the lines MORVANE skips by its own count.
struct Said {
    std::set<std::string> executes, sends, skipped;
};

Said ParseCheck(const std::string& messages) {
    Said said;
    std::istringstream in(messages);
    for (std::string m; std::getline(in, m);) {
        // "AGENDA.1:LINE:COLUMN: keyword: ..." or "AGENDA.1:LINE: ..."
        if (m.rfind("AGENDA.1:", 0) != 0) continue;
        std::size_t a = m.find(':') + 1, b = m.find(':', a);
        const std::string line = m.substr(a, b - a);
        std::string column;
        std::size_t rest = b + 1;
        if (rest < m.size() && m[rest] >= '0' && m[rest] <= '9') {
            std::size_t c = m.find(':', rest);
            column = m.substr(rest, c - rest);
            rest = c + 1;
        }
        const std::string text = m.substr(rest + 1);
        if (text.rfind("execute: runs ", 0) == 0)
            said.executes.insert("L" + line + (std::atoi(column.c_str()) > 119 ? "b" : ""));
        if (text.rfind("send: sends ", 0) == 0) said.sends.insert("SENT-L" + line);
        const std::string skip = "warning: MORVANE skips this line";
        if (text.rfind(skip, 0) == 0) {
            const std::string calls = "(its status line calls it line ";
            std::size_t k = text.find(calls);
            said.skipped.insert(
                k == std::string::npos ? line : text.substr(k + calls.size(), text.find(')', k) - k - calls.size()));
        }
    }
    return said;
}

TEST(CheckAgreement, TheLinesTheCheckSaysActAreTheLinesThatActed) {
    testsupport::LinesimOptions lo;
    lo.time_scale = 0.05;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    const std::string pc = sim.dir() + "/pc";
    ASSERT_EQ(::mkdir(pc.c_str(), 0755), 0);
    write_file(pc + "/MORVANE.CFG",
               "me@pc.example            FULL ADDRESS\n"
               "guest                    USER NAME\n"
               "guest                    PASSWORD\n"
               "5551234                  PHONE NUMBER\n"
               "ATZ                      MODEM INIT\n"
               "300                      TIME OUT\n");
    write_file(pc + "/AGENDA.1", Agenda());

    const testsupport::Ran check = testsupport::run_program(
        "morvane-check", {"AGENDA.1"}, testsupport::RunOptions().in(pc).headless().errors_in_output());
    ASSERT_EQ(check.status, 1) << check.out;
    const std::string& messages = check.out;
    const Said said = ParseCheck(messages);
    // What the check says, line by line.
    EXPECT_EQ(said.executes, (std::set<std::string>{"L2", "L5", "L6", "L6b", "L7", "L8", "L10", "L11"})) << messages;
    EXPECT_EQ(said.sends, std::set<std::string>{"SENT-L12"}) << messages;
    EXPECT_EQ(said.skipped, std::set<std::string>{"10"}) << messages;  // line 9, the tenth MORVANE reads

    const std::vector<std::string> env = {"MORVANE_COM1=" + sim.link(), "MORVANE_TIME_SCALE=0.05"};
    // Headless, as under cron.
    const testsupport::Ran run = testsupport::run_program(
        "morvane", {}, testsupport::RunOptions().in(pc).with(env).within(120).headless().errors_in_output());
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string log = read_file(pc + "/MORVANE.LOG");

    // What MORVANE did: the tags the executes left, the send's text coming
    // back from the shell, the lines it said it skipped.
    std::set<std::string> acted;
    std::istringstream tags(read_file(pc + "/acted.txt"));
    for (std::string tag; std::getline(tags, tag);) acted.insert(tag);
    EXPECT_EQ(acted, said.executes) << log;
    for (const std::string& sent : said.sends)
        EXPECT_NE(log.find("\n" + sent + "\r\n"), std::string::npos) << sent << " came back from the shell\n" << log;
    std::set<std::string> skipped;
    for (std::size_t at = log.find("Skipped agenda line "); at != std::string::npos;
         at = log.find("Skipped agenda line ", at + 1)) {
        std::size_t from = at + std::strlen("Skipped agenda line ");
        skipped.insert(log.substr(from, log.find(':', from) - from));
    }
    EXPECT_EQ(skipped, said.skipped) << log;
}

}  // namespace
