// The real program dialling the line simulator over a pseudo-terminal:
// the redial limit counted in the simulator's log, missing dial tones, an
// incoming call, pulse dialling, the logon to the simulator's shell
// account, and a host that hangs up once the carrier is watched.
#include <csignal>
#include <thread>

#include "tests/morvane/core/fixture.h"

namespace {

using coretest::ReadFile;
using coretest::RunProgram;
using coretest::ScratchDir;
using coretest::WriteFile;

// Real seconds per program second: fast where no call is made, slower
// where a call's escape to command state needs its guard times kept.
const char kFast[] = "0.01";
const char kCalls[] = "0.03";

// The line simulator running in the background for one test.
class LineSim {
public:
    LineSim(const std::string& dir, const std::vector<std::string>& extra,
            const char* scale = kFast)
        : scale_(scale) {
        link_ = dir + "/com1";
        log_ = dir + "/sim.log";
        // A short escape guard leaves room for scheduling jitter at this
        // time scale: the program keeps a full second of quiet around "+++".
        std::vector<std::string> args{std::string(MORVANE_BIN_DIR) + "/linesim", "--link", link_,
                                      "--log", log_, "--guard", "0.3"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("MORVANE_TIME_SCALE", scale_, 1);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 2000 && !std::filesystem::exists(link_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~LineSim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool ready() const { return std::filesystem::exists(link_); }
    std::string env() const { return "MORVANE_COM1=" + link_; }
    std::string scale_env() const { return std::string("MORVANE_TIME_SCALE=") + scale_; }
    std::string log() const { return ReadFile(log_); }
    // How many lines of the log start with `prefix`.
    int count(const std::string& prefix) const {
        std::istringstream in(log());
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
        return n;
    }

private:
    const char* scale_;
    pid_t pid_ = -1;
    std::string link_, log_;
};

// Runs morvane on the simulator's line in the current directory.
coretest::RunResult RunMorvane(const ScratchDir& dir, const LineSim& sim,
                               const std::vector<std::string>& args = {}) {
    return RunProgram("morvane", args, dir.path(), {sim.env(), sim.scale_env()}, "",
                      std::chrono::seconds(60));
}

// Whether the text ends with `tail`.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class DialLineSim : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(MORVANE_BIN_DIR) + "/linesim"))
            GTEST_SKIP() << "linesim is not built";
        // A first task line that sends nothing and waits for nothing: the
        // login prompt is left for the logon.
        WriteFile("AGENDA.1", "send \nSTOP\n");
        WriteFile("MORVANE.CFG", "5551234 PHONE NUMBER\nATZ MODEM INIT\nguest USER NAME\n"
                                 "secret PASSWORD\n");
    }
    ScratchDir dir;
};

TEST_F(DialLineSim, TwentyRetriesDialTwentyOneTimes) {
    WriteFile("dial.tab", "* = BUSY\n");
    LineSim sim(dir.path(), {"--dial", "dial.tab", "--host", "true"});
    ASSERT_TRUE(sim.ready());
    auto r = RunMorvane(dir, sim);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\nAn error occurred while processing your agenda:\n\n"
                                "Maximum number of redials reached.  Exiting\n"))
        << r.out;
    EXPECT_EQ(sim.count("DIAL 5551234 BUSY"), 21) << sim.log();
    EXPECT_EQ(sim.count("CMD ATZ"), 1);
}

TEST_F(DialLineSim, AFourthMissingDialToneEndsTheRunThroughTheErrorLog) {
    WriteFile("dial.tab", "5551234 = NO DIALTONE\n");
    LineSim sim(dir.path(), {"--dial", "dial.tab", "--host", "true"});
    ASSERT_TRUE(sim.ready());
    auto r = RunMorvane(dir, sim, {"/pulse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\n\n\n\n Thank you for using MORVANE\n\n")) << r.out;
    EXPECT_EQ(sim.count("DIAL 5551234 NO DIALTONE"), 4) << sim.log();
    EXPECT_EQ(sim.count("CMD ATDP 5551234"), 4);
    EXPECT_EQ(sim.count("CMD ATDT"), 0);
    EXPECT_NE(ReadFile("ERROR.LOG").find(" ! Modem does not respond.  Aborting "),
              std::string::npos);
}

TEST_F(DialLineSim, AnIncomingCallIsKilledAndTheShellAccountLoggedInto) {
    WriteFile("dial.tab", "* = RING, CONNECT 14400\n");
    std::filesystem::create_directory("home");
    LineSim sim(dir.path(),
                {"--dial", "dial.tab", "--sandbox", dir.path() + "/home", "--account", "guest:secret"},
                kCalls);
    ASSERT_TRUE(sim.ready());
    auto r = RunMorvane(dir, sim);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\n\n\n\n Thank you for using MORVANE\n\n")) << r.out;
    EXPECT_EQ(sim.count("CMD ATA"), 1) << sim.log();
    EXPECT_EQ(sim.count("DIAL 5551234"), 2);
    EXPECT_EQ(sim.count("DIAL 5551234 CONNECT"), 1);
    std::string log = ReadFile("MORVANE.LOG");
    for (const char* seen : {" Phone ringing... rudely killing call\n",
                             " Logging onto Internet site\n", "login: ", "Password: ",
                             "Terminal type", "Last login", " Exiting normally.\n"})
        EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
    // The account took the user and password: no second login prompt.
    EXPECT_EQ(log.find("Login incorrect"), std::string::npos) << log;
    EXPECT_EQ(log.find("Password: ", log.find("Password: ") + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);  // never echoed, never logged
}

TEST_F(DialLineSim, AHostHangingUpAfterLogonEndsTheRunWithLostCarrier) {
    WriteFile("host.sh", "printf 'login: '; read u; printf 'Password: '; read p\n"
                         "printf 'Terminal type? '; sleep 0.3; echo bye\n");
    WriteFile("AGENDA.1", "send \nwait 300\nSTOP\n");
    LineSim sim(dir.path(), {"--host", "sh " + dir.path() + "/host.sh"}, kCalls);
    ASSERT_TRUE(sim.ready());
    auto start = std::chrono::steady_clock::now();
    auto r = RunMorvane(dir, sim);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(EndsWith(r.out, "\nAn error occurred while processing your agenda:\n\nLost carrier\n"))
        << r.out;
    EXPECT_NE(ReadFile("MORVANE.LOG").find(" Lost carrier with host... aborting AGENDA\n"),
              std::string::npos);
    // Noticed at once, not at the end of the 300-second pause (9 s here);
    // the whole run takes under 1 s on an idle machine.
    EXPECT_LT(took, std::chrono::milliseconds(6000));
}

}  // namespace
