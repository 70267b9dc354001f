// A call that drops while nobody watches the carrier: the host hangs up
// during the logon. The first wait of the agenda must find the carrier
// gone and end the run for it, rather than grind through the agenda
// against a dead line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(LostCarrier, AHangUpDuringTheLogonEndsTheRunAtTheFirstWatchedWait) {
    std::string dir = testsupport::make_scratch_dir("lost-carrier");
    ASSERT_FALSE(dir.empty());
    testsupport::LinesimOptions lo;
    lo.host = "sleep 0.2; echo bye";  // answers, then hangs up in the logon
    lo.time_scale = kTimeScale;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    std::string pc = MakePcDir(dir, "ftp good.site\ncd /pub\nget a.txt\nSTOP\n");

    ASSERT_EQ(RunMorvane(pc, sim.link(), {}), 0);
    std::string log = WithoutStamps(ReadFile(pc + "/MORVANE.LOG"));
    std::string out = ReadFile(pc + "/morvane.out");
    // The pause before the site's first step is the first wait that
    // watches: the run ends there, before the site is tried.
    std::size_t logon = log.find("<stamp> Logging onto Internet site");
    std::size_t lost = log.find("<stamp> Lost carrier with host... aborting AGENDA");
    ASSERT_NE(logon, std::string::npos) << log;
    ASSERT_NE(lost, std::string::npos) << log;
    EXPECT_LT(logon, lost) << log;
    EXPECT_EQ(log.find("Connecting to host"), std::string::npos) << log;
    EXPECT_NE(log.find("<stamp> Error - Exiting..."), std::string::npos) << log;
    EXPECT_EQ(log.find("Exiting normally."), std::string::npos) << log;
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG"), "") << "nothing failed at the site: the line did";
    EXPECT_NE(out.find("\nAn error occurred while processing your agenda:\n\nLost carrier\n"), std::string::npos)
        << out;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace e2e
