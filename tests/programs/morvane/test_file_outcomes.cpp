// Every run tells what became of each file it asked for: one line in
// MORVANE.LOG per file as soon as its fate is known, and a closing summary
// in the log and on standard output. The run goes against proftpd through
// the line simulator's shell account, with one file of each outcome.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

// A directory that fails, a file brought home, one the site lacks, one
// already at home, and a whole directory leeched.
const char kAgenda[] =
    "ftp archive.example\n"
    "cd /pub/msdos/nosuchdir\n"
    "get lost.txt\n"
    "cd /pub/msdos/diskutil\n"
    "get readme.txt\n"
    "get missing.zip\n"
    "get cmos22.zip\n"
    "cd /pub/msdos/leech\n"
    "leech all\n"
    "STOP\n";

TEST(FileOutcomes, EachFileHasItsLineAndTheRunEndsWithTheSummary) {
    Peers peers;
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    std::string pc = MakePcDir(peers.dir(), kAgenda);
    WriteFile(pc + "/DL/cmos22.zip", "an older copy\n");
    ASSERT_EQ(RunMorvane(pc, peers.link(), {}), 0);
    const std::string log = WithoutStamps(ReadFile(pc + "/MORVANE.LOG"));

    // Each line as the log has it, in the order the run learns them.
    const char* const lines[] = {
        "File lost.txt: failed - not fetched, its directory was passed over after a failure",
        "File missing.zip: not on the site",
        "Leech all of /pub/msdos/leech: 3 files fetched to the account and left there",
        "File readme.txt: brought home as DL\\readme.txt",
        "File cmos22.zip: skipped, already at home as DL\\cmos22.zip",
        "Files asked for: 4, brought home: 1",
        "Not on the site: 1, failed: 1, already at home: 1",
        "Left on the account by leech all: 3",
        "Exiting normally.",
    };
    std::size_t at = 0;
    for (const char* line : lines) {
        std::size_t found = log.find("\r\n <stamp> " + std::string(line) + "\r\n", at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos) at = found;
    }
    const std::string out = ReadFile(pc + "/morvane.out");
    EXPECT_NE(out.find(" Thank you for using MORVANE\n\n Files asked for: 4, brought home: 1\n"
                       " Not on the site: 1, failed: 1, already at home: 1\n"
                       " Left on the account by leech all: 3\n"),
              std::string::npos)
        << out;
}

// A run that asks for no file says nothing of files.
TEST(FileOutcomes, ARunWithoutFilesHasNoSummary) {
    Peers peers;
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    std::string pc = MakePcDir(peers.dir(), "wait 1\nsend echo hello|\nwait 1\n");
    ASSERT_EQ(RunMorvane(pc, peers.link(), {}), 0);
    EXPECT_EQ(ReadFile(pc + "/MORVANE.LOG").find("Files asked for"), std::string::npos);
    EXPECT_EQ(ReadFile(pc + "/morvane.out").find("Files asked for"), std::string::npos);
}

}  // namespace
}  // namespace e2e
