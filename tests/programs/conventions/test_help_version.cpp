// --help and --version on every program that ships: the usage texts of
// MORVANE and TAV2MOR exactly as "/?" prints them, TAVERO's own short one
// (no longer taken for a data file), and one version line each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/linesim_fixture.h"
#include "support/run_program.h"
#include "system_version.h"

namespace {

using testsupport::Ran;
using testsupport::read_file;

class HelpVersion : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::make_scratch_dir("conventions-help");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // The names in the scratch directory, one per line.
    std::string Listing() { return testsupport::run_program("/bin/ls", {"-A", dir_}).out; }
    std::string dir_;
};

struct Program {
    const char* name;
    const char* version;      // the first line of --version
    const char* help_starts;  // how --help begins
};

const Program kPrograms[] = {
    {"morvane", "morvane " MORVANE_SYSTEM_VERSION, "\n\n"},
    {"tavero", "tavero 2.2", "usage: tavero [LIST [INDEX [CONFIG]]]\n"},
    {"tav2mor", "tav2mor " MORVANE_SYSTEM_VERSION, "\n\n  TAV2MOR  - converts TAVERO output"},
    {"morvane-check", "morvane-check " MORVANE_SYSTEM_VERSION, "usage: morvane-check [AGENDA.1 ...]\n"},
    {"morvane-sig", "morvane-sig " MORVANE_SYSTEM_VERSION, "usage: morvane-sig [options]\n"},
    {"linesim", "linesim " MORVANE_SYSTEM_VERSION, "usage: linesim --link PATH"},
    {"linesim-login", "linesim-login " MORVANE_SYSTEM_VERSION, "usage: linesim-login --sandbox DIR"},
    {"dsz", "dsz " MORVANE_SYSTEM_VERSION, "usage: dsz [com2|com3|com4] -r [DIRECTORY]\n"},
};

TEST_F(HelpVersion, EveryProgramAnswersBothAndLeavesNothingBehind) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        Ran version = testsupport::run_program(p.name, {"--version"}, testsupport::RunOptions().in(dir_));
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(p.version) + "\n");
        EXPECT_EQ(version.err, "");
        Ran help = testsupport::run_program(p.name, {"--help"}, testsupport::RunOptions().in(dir_));
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(p.help_starts, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(Listing(), "") << "no file is made, no data file opened";
    }
}

TEST_F(HelpVersion, MorvaneAndTav2morPrintTheirSlashQuestionUsageExactly) {
    const struct {
        const char* program;
        std::vector<std::string> usage_args;  // what printed the usage before
    } cases[] = {
        {"morvane", {"/?"}},
        {"tav2mor", {"/?"}},
        {"tav2mor", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Ran usage = testsupport::run_program(c.program, c.usage_args, testsupport::RunOptions().in(dir_));
        Ran help = testsupport::run_program(c.program, {"--help"}, testsupport::RunOptions().in(dir_));
        EXPECT_EQ(usage.status, 0);
        EXPECT_GT(usage.out.size(), 200u);
        EXPECT_EQ(help.out, usage.out);
        EXPECT_EQ(help.status, usage.status);
    }
    // MORVANE's text ends with the agenda line and no line feed.
    Ran help = testsupport::run_program("morvane", {"--help"}, testsupport::RunOptions().in(dir_));
    const std::string last = "\n              FILE.1      Use Alternate agenda file";
    ASSERT_GE(help.out.size(), last.size());
    EXPECT_EQ(help.out.substr(help.out.size() - last.size()), last);
}

TEST_F(HelpVersion, OnlyTheFirstArgumentAsksForHelp) {
    // Later, --help is what it always was: an argument with no switch in
    // it, so MORVANE goes on to look for its agenda.
    Ran morvane = testsupport::run_program("morvane", {"/MED", "--help"}, testsupport::RunOptions().in(dir_));
    EXPECT_EQ(morvane.status, 1);
    EXPECT_NE(morvane.out.find("Could not find AGENDA file: AGENDA.1"), std::string::npos) << morvane.out;
    // TAVERO given a list named on the command line still takes it as one.
    Ran tavero = testsupport::run_program("tavero", {"NOLIST.IDX", "--help"}, testsupport::RunOptions().in(dir_));
    EXPECT_NE(tavero.out.find("Error reading data file NOLIST.IDX"), std::string::npos) << tavero.out;
    EXPECT_EQ(tavero.out.find("usage: tavero"), std::string::npos);
}

}  // namespace
