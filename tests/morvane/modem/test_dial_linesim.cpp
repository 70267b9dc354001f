// The real program dialling the line simulator over a pseudo-terminal:
// the redial limit counted in the simulator's log, missing dial tones, an
// incoming call, pulse dialling, the logon to the simulator's shell
// account, and a host that hangs up once the carrier is watched.

#include "support/morvane/fixture.h"
#include "tests/support/linesim_fixture.h"

namespace {

using coretest::ReadFile;
using coretest::RunProgram;
using coretest::ScratchDir;
using coretest::WriteFile;

// Real seconds per program second: fast where no call is made, slower
// where a call's escape to command state needs its guard times kept.
const char kFast[] = "0.01";
const char kCalls[] = "0.03";

// The line simulator for one test, started by the shared launcher with a
// short escape guard, which leaves room for scheduling jitter at these
// time scales (the program keeps a full second of quiet around "+++").
class LineSim {
public:
    explicit LineSim(testsupport::LinesimOptions options, const char* scale = kFast)
        : scale_(scale), sim_(WithGuard(std::move(options), scale)) {}
    bool ready() const { return sim_.started(); }
    std::string env() const { return "MORVANE_COM1=" + sim_.link(); }
    std::string scale_env() const { return std::string("MORVANE_TIME_SCALE=") + scale_; }
    std::string log() const { return ReadFile(sim_.log_path()); }
    // How many lines of the log start with `prefix`.
    int count(const std::string& prefix) const { return sim_.count(prefix); }

private:
    static testsupport::LinesimOptions WithGuard(testsupport::LinesimOptions o, const char* scale) {
        o.time_scale = std::stod(scale);
        o.extra_args.insert(o.extra_args.end(), {"--guard", "0.3"});
        return o;
    }
    const char* scale_;
    testsupport::Linesim sim_;
};

// Options for a simulator whose every call gets the dial table's answer
// and, once connected, the host command `host`.
testsupport::LinesimOptions Dialling(const std::string& table, const std::string& host) {
    testsupport::LinesimOptions o;
    o.dial = table;
    o.host = host;
    return o;
}

// Runs morvane on the simulator's line in the current directory.
coretest::RunResult RunMorvane(const ScratchDir& dir, const LineSim& sim, const std::vector<std::string>& args = {}) {
    return RunProgram("morvane", args, dir.path(), {sim.env(), sim.scale_env()}, "", std::chrono::seconds(60));
}

// Whether the text ends with `tail`.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class DialLineSim : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(MORVANE_BIN_DIR) + "/linesim")) GTEST_SKIP() << "linesim is not built";
        // A first task line that sends nothing and waits for nothing: the
        // login prompt is left for the logon.
        WriteFile("AGENDA.1", "send \nSTOP\n");
        WriteFile("MORVANE.CFG",
                  "5551234 PHONE NUMBER\nATZ MODEM INIT\nguest USER NAME\n"
                  "secret PASSWORD\n");
    }
    ScratchDir dir;
};

TEST_F(DialLineSim, TwentyRetriesDialTwentyOneTimes) {
    LineSim sim(Dialling("* = BUSY\n", "true"));
    ASSERT_TRUE(sim.ready());
    auto r = RunMorvane(dir, sim);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out,
                         "\nAn error occurred while processing your agenda:\n\n"
                         "Maximum number of redials reached.  Exiting\n"))
        << r.out;
    EXPECT_EQ(sim.count("DIAL 5551234 BUSY"), 21) << sim.log();
    EXPECT_EQ(sim.count("CMD ATZ"), 1);
}

TEST_F(DialLineSim, AFourthMissingDialToneEndsTheRunThroughTheErrorLog) {
    LineSim sim(Dialling("5551234 = NO DIALTONE\n", "true"));
    ASSERT_TRUE(sim.ready());
    auto r = RunMorvane(dir, sim, {"/pulse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\n\n\n\n Thank you for using MORVANE\n\n")) << r.out;
    EXPECT_EQ(sim.count("DIAL 5551234 NO DIALTONE"), 4) << sim.log();
    EXPECT_EQ(sim.count("CMD ATDP 5551234"), 4);
    EXPECT_EQ(sim.count("CMD ATDT"), 0);
    EXPECT_NE(ReadFile("ERROR.LOG").find(" ! Modem does not respond.  Aborting "), std::string::npos);
}

TEST_F(DialLineSim, AnIncomingCallIsKilledAndTheShellAccountLoggedInto) {
    testsupport::LinesimOptions account;
    account.dial = "* = RING, CONNECT 14400\n";
    account.account = "guest:secret";
    LineSim sim(account, kCalls);
    ASSERT_TRUE(sim.ready());
    auto r = RunMorvane(dir, sim);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\n\n\n\n Thank you for using MORVANE\n\n")) << r.out;
    EXPECT_EQ(sim.count("CMD ATA"), 1) << sim.log();
    EXPECT_EQ(sim.count("DIAL 5551234"), 2);
    EXPECT_EQ(sim.count("DIAL 5551234 CONNECT"), 1);
    std::string log = ReadFile("MORVANE.LOG");
    for (const char* seen : {" Phone ringing... rudely killing call\r\n", " Logging onto Internet site\r\n",
                             "login: ", "Password: ", "Terminal type", "Last login", " Exiting normally.\r\n"})
        EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
    // The account took the user and password: no second login prompt.
    EXPECT_EQ(log.find("Login incorrect"), std::string::npos) << log;
    EXPECT_EQ(log.find("Password: ", log.find("Password: ") + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);  // never echoed, never logged
}

TEST_F(DialLineSim, AHostHangingUpAfterLogonEndsTheRunWithLostCarrier) {
    WriteFile("host.sh",
              "printf 'login: '; read u; printf 'Password: '; read p\n"
              "printf 'Terminal type? '; sleep 0.3; echo bye\n");
    WriteFile("AGENDA.1", "send \nwait 300\nSTOP\n");
    testsupport::LinesimOptions host;
    host.host = "sh " + dir.path() + "/host.sh";
    LineSim sim(host, kCalls);
    ASSERT_TRUE(sim.ready());
    auto start = std::chrono::steady_clock::now();
    auto r = RunMorvane(dir, sim);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\nAn error occurred while processing your agenda:\n\nLost carrier\n")) << r.out;
    EXPECT_NE(ReadFile("MORVANE.LOG").find(" Lost carrier with host... aborting AGENDA\r\n"), std::string::npos);
    // Noticed at once, not at the end of the 300-second pause (9 s here);
    // the whole run takes under 1 s on an idle machine.
    EXPECT_LT(took, std::chrono::milliseconds(6000));
}

TEST_F(DialLineSim, AResultWithinThePauseAfterARedialIsThatAttemptsResult) {
    // A fast modem answers half a second after each dial, well inside the
    // five-second pause that follows the dial command.
    struct Case {
        const char* title;
        const char* table;
        int retries, busy;
    };
    const Case cases[] = {
        {"BUSY, then CONNECT", "* = BUSY, CONNECT 19200\n", 20, 1},
        // The third dial is the last that two retries allow.
        {"BUSY, BUSY, then CONNECT on the last permitted dial", "* = BUSY, BUSY, CONNECT 19200\n", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriteFile("MORVANE.CFG", "5551234 PHONE NUMBER\nATZ MODEM INIT\nguest USER NAME\nsecret PASSWORD\n" +
                                     std::to_string(c.retries) + " MAX RETRIES\n");
        testsupport::LinesimOptions fast;
        fast.dial = c.table;
        fast.account = "guest:secret";
        fast.extra_args = {"--dial-delay", "0.5"};
        LineSim sim(fast, kCalls);
        ASSERT_TRUE(sim.ready());
        auto r = RunMorvane(dir, sim);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(sim.count("DIAL 5551234 BUSY"), c.busy) << sim.log();
        EXPECT_EQ(sim.count("DIAL 5551234 CONNECT"), 1) << sim.log();
        EXPECT_EQ(sim.count("DIAL "), c.busy + 1) << "the connected call is kept, not redialled\n" << sim.log();
        std::string log = ReadFile("MORVANE.LOG");
        EXPECT_NE(log.find(" Logging onto Internet site"), std::string::npos) << log;
        EXPECT_NE(log.find(" Exiting normally."), std::string::npos) << log;
        EXPECT_EQ(log.find("Maximum number of redials"), std::string::npos) << log;
        EXPECT_EQ(r.out.find("Maximum number of redials"), std::string::npos) << r.out;
    }
}

TEST_F(DialLineSim, TheHangUpEscapesAModemWhoseGuardIsExactlyOneSecond) {
    // The Hayes default guard: the quiet around "+++" must be longer.
    testsupport::LinesimOptions hayes;
    hayes.account = "guest:secret";
    hayes.time_scale = 0.1;
    hayes.extra_args = {"--guard", "1"};
    testsupport::Linesim sim(hayes);
    ASSERT_TRUE(sim.started()) << sim.diagnostics();
    auto r = RunProgram("morvane", {}, dir.path(), {"MORVANE_COM1=" + sim.link(), "MORVANE_TIME_SCALE=0.1"}, "",
                        std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << r.out;
    // The simulator logs the hang-up as it reads it, a moment after MORVANE wrote it.
    EXPECT_TRUE(sim.wait_count("HANGUP", 1, std::chrono::seconds(10))) << "ATH0 reached the modem, not the host\n"
                                                                       << ReadFile(sim.log_path());
    EXPECT_EQ(sim.count("ESCAPE"), 1) << ReadFile(sim.log_path());
}

}  // namespace
