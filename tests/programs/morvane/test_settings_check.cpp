// The settings a run needs, checked before anything is dialled: the
// download directory and the phone number (the port's message is tested
// with the other ways out at start). Each failure ends the run at start
// with one message that says what is wrong and where, and the modem of the
// line simulator is never sent a command.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e_support.h"
#include "support/case_names.h"

namespace e2e {
namespace {

struct SettingCase {
    const char* title;
    const char* extra_config;  // more MORVANE.CFG lines (a later line wins)
    bool dl_is_a_file;         // DL is made a plain file
    bool no_phone;             // the PHONE NUMBER line taken out
    const char* message;       // what the run says, on standard output and in MORVANE.LOG
};

const SettingCase kSettingCases[] = {
    {"the manual's own example, C:\\DOWNLOAD\\, does not exist here", "C:\\DOWNLOAD\\             DOWNLOAD DIR\n",
     false, false, "The download directory C:\\DOWNLOAD\\ (/DOWNLOAD/) does not exist"},
    {"a file where the download directory should be", "", true, false, "The download directory DL is not a directory"},
    {"no phone number", "", false, true, "No phone number to dial: MORVANE.CFG has no PHONE NUMBER line"},
};

class SettingsCheck : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingsCheck, RefusesTheRunBeforeTheModemIsTouched) {
    const SettingCase& c = GetParam();
    const std::string dir = testsupport::make_scratch_dir("settings-check");
    testsupport::LinesimOptions lo;
    lo.time_scale = kTimeScale;
    testsupport::Linesim sim(lo);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    const std::string pc = MakePcDir(dir, "ftp archive.example\nget readme.txt\nSTOP\n", kRunTimeout, c.extra_config);
    if (c.dl_is_a_file) {
        ASSERT_EQ(::rmdir((pc + "/DL").c_str()), 0);
        WriteFile(pc + "/DL", "not a directory\n");
    }
    if (c.no_phone) {
        std::string cfg = ReadFile(pc + "/MORVANE.CFG");
        const std::string line = "5551234                  PHONE NUMBER\n";
        cfg.erase(cfg.find(line), line.size());
        WriteFile(pc + "/MORVANE.CFG", cfg);
    }
    EXPECT_EQ(RunMorvane(pc, sim.link(), {}), 1);
    const std::string out = ReadFile(pc + "/morvane.out");
    EXPECT_NE(out.find(std::string("\n ") + c.message + "\n Nothing was dialled.\n"), std::string::npos) << out;
    EXPECT_NE(WithoutStamps(ReadFile(pc + "/MORVANE.LOG")).find(std::string("<stamp> ") + c.message + "\r\n"),
              std::string::npos)
        << ReadFile(pc + "/MORVANE.LOG");
    EXPECT_EQ(sim.count("CMD"), 0) << "the modem was sent a command";
    EXPECT_EQ(sim.count("DIAL"), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsCheck, ::testing::ValuesIn(kSettingCases), testsupport::TitleName{});

}  // namespace
}  // namespace e2e
