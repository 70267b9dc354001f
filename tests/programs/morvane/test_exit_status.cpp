// MORVANE_STATUS=1: each exit status from a run that causes it, over the
// line simulator and its shell account (and the FTP site for a failed
// get), and every one of those runs ending with status 0 without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

// A PC directory for one of two runs of the same case, below `parent`.
std::string PcDirFor(const std::string& parent, const char* setting, const std::string& agenda) {
    std::string dir = parent + "/" + (*setting ? "with" : "without");
    ::mkdir(dir.c_str(), 0755);
    return MakePcDir(dir, agenda);
}

// MORVANE_STATUS for the runs this object lives for ("" unsets it).
class StatusSetting {
public:
    explicit StatusSetting(const char* value) {
        if (*value) ::setenv("MORVANE_STATUS", value, 1);
        else ::unsetenv("MORVANE_STATUS");
    }
    ~StatusSetting() { ::unsetenv("MORVANE_STATUS"); }
    StatusSetting(const StatusSetting&) = delete;
    StatusSetting& operator=(const StatusSetting&) = delete;
};

// A run on the simulator's shell account (a fresh simulator each time,
// with the dial table given), its exit status. `signo`, when not 0, goes
// to MORVANE once the modem has been dialled.
struct AccountRun {
    const char* title;
    const char* agenda;
    const char* dial;       // dial table; "" every number connects
    const char* extra_cfg;  // more MORVANE.CFG lines
    int signo;
    int with_status;  // the status under MORVANE_STATUS=1
};

// Names a run in the test's messages.
void PrintTo(const AccountRun& r, std::ostream* os) { *os << r.title; }

int RunOnAccount(const AccountRun& r, const char* setting, std::string* log) {
    std::string dir = testsupport::make_scratch_dir("exit-status");
    testsupport::LinesimOptions lo;
    lo.dial = r.dial;
    lo.time_scale = kTimeScale;
    testsupport::Linesim sim(lo);
    if (!sim.started()) {
        ADD_FAILURE() << sim.diagnostics();
        return -1;
    }
    std::string pc = MakePcDir(dir, r.agenda, kRunTimeout, r.extra_cfg);
    StatusSetting status(setting);
    pid_t pid = StartMorvane(pc, sim.link(), {});
    if (r.signo) {
        EXPECT_TRUE(sim.wait_count("DIAL", 1, std::chrono::seconds(30)));
        ::kill(pid, r.signo);
    }
    int result = WaitMorvane(pid);
    *log = ReadFile(pc + "/MORVANE.LOG") + "\n-- ERROR.LOG:" + ReadFile(pc + "/ERROR.LOG") +
           "\n-- out:" + ReadFile(pc + "/morvane.out");
    std::system(("rm -rf '" + dir + "'").c_str());
    return result;
}

const AccountRun kAccountRuns[] = {
    {"EverythingDone", "wait 1\nsend echo hello|\nwait 1\n", "", "", 0, 0},
    {"RedialsExhausted", "wait 1\n", "* = BUSY\n", "", 0, 22},
    // The first task line is read before the logon: the hang-up comes after.
    {"TheHostHangsUp", "wait 1\nsend exit|\nwait 60\n", "", "", 0, 21},
    {"TheModemAnswersError", "wait 1\n", "* = ERROR\n", "", 0, 23},
    {"ABadSettingEndsTheRun", "wait 1\n", "", "0                        MAX RETRIES\n", 0, 23},
    {"Sigterm", "wait 600\n", "", "", SIGTERM, 128 + SIGTERM},
    {"Sigint", "wait 600\n", "", "", SIGINT, 128 + SIGINT},
    {"Sighup", "wait 600\n", "", "", SIGHUP, 128 + SIGHUP},
};

class AccountExitStatus : public ::testing::TestWithParam<AccountRun> {};

TEST_P(AccountExitStatus, ItsOwnStatusWithTheSettingAndZeroWithout) {
    const AccountRun& r = GetParam();
    std::string log;
    EXPECT_EQ(RunOnAccount(r, "1", &log), r.with_status) << log;
    EXPECT_EQ(RunOnAccount(r, "", &log), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Runs, AccountExitStatus, ::testing::ValuesIn(kAccountRuns),
                         [](const ::testing::TestParamInfo<AccountRun>& run) { return std::string(run.param.title); });

TEST(ExitStatus, OnlyTheValueOneAsksForTheStatuses) {
    const AccountRun& run = kAccountRuns[1];  // redials exhausted
    for (const char* value : {"0", "yes", "2", " 1"}) {
        SCOPED_TRACE(value);
        std::string log;
        EXPECT_EQ(RunOnAccount(run, value, &log), 0) << log;
    }
}

TEST(ExitStatus, AFailedTaskOrAFileNotBroughtHomeGivesTasksFailed) {
    const struct {
        const char* title;
        const char* agenda;
        const char* entry;  // what ERROR.LOG gets, or "" for nothing
        int with_status;
    } cases[] = {
        {"a directory that is not there",
         "ftp archive.example\ncd /pub/msdos/nosuchdir\nget lost.txt\ncd /pub/msdos/diskutil\n"
         "get readme.txt\nSTOP\n",
         "Change Directory Failed: cd /pub/msdos/nosuchdir", 20},
        // A file the site does not have is a status line only, as ever,
        // and no entry; but a file asked for did not come home.
        {"a file that is not there",
         "ftp archive.example\ncd /pub/msdos/diskutil\nget readme.txt\nget missing.zip\nSTOP\n", "", 20},
    };
    for (const auto& c : cases) {
        for (const char* setting : {"1", ""}) {
            SCOPED_TRACE(std::string(c.title) + (*setting ? ", MORVANE_STATUS=1" : ", without it"));
            Peers peers;  // a fresh site and account for each run
            if (!peers.ready()) GTEST_SKIP() << peers.why_not();
            std::string pc = PcDirFor(peers.dir(), setting, c.agenda);
            StatusSetting status(setting);
            int result = RunMorvane(pc, peers.link(), {});
            const std::string errors = ReadFile(pc + "/ERROR.LOG");
            const std::string log = ReadFile(pc + "/MORVANE.LOG");
            if (*c.entry) EXPECT_NE(errors.find(c.entry), std::string::npos) << errors;
            else EXPECT_EQ(errors, "") << log;
            EXPECT_EQ(result, *setting ? c.with_status : 0) << log;
            EXPECT_FALSE(ReadFile(pc + "/DL/readme.txt").empty()) << "the good file came home\n"
                                                                  << log << ReadFile(pc + "/morvane.out");
        }
    }
}

TEST(ExitStatus, StartUpFailuresKeepTheirStatuses) {
    std::string dir = testsupport::make_scratch_dir("exit-status-startup");
    for (const char* setting : {"1", ""}) {
        SCOPED_TRACE(*setting ? "MORVANE_STATUS=1" : "without MORVANE_STATUS");
        StatusSetting status(setting);
        // No agenda: the start-up check ends with 1.
        std::string pc = PcDirFor(dir, setting, "");
        EXPECT_EQ(RunMorvane(pc, "/nonexistent/line", {}), 1);
        // An agenda but no line: the port's error code (the device does not exist).
        WriteFile(pc + "/AGENDA.1", "wait 1\n");
        EXPECT_EQ(RunMorvane(pc, "/nonexistent/line", {}), 2) << ReadFile(pc + "/morvane.out");
        // The usage text.
        EXPECT_EQ(RunMorvane(pc, "/nonexistent/line", {"/?"}), 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace e2e
