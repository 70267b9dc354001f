// A sender that stalls in the middle of the transfer to the PC: the
// account's sz is made to stop after part of the file (its output held in
// a pipe that goes no further). MORVANE gives it up after the silence
// setting, not rz's own seven minutes of retries; a SIGTERM meanwhile ends
// the receiver within a second, the entry is written, and the run goes to
// its orderly end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The account's sz: the real one, whose output stops reaching the line
// after 200 KB, while it stays alive.
const char kStallingSz[] =
    "#!/bin/sh\n/usr/bin/sz \"$@\" | { /usr/bin/dd bs=65536 count=200000 iflag=count_bytes status=none;"
    " exec /usr/bin/sleep 600; }\n";

// The children of process `pid` now.
std::vector<pid_t> Children(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    pid_t child;
    while (in >> child) out.push_back(child);
    return out;
}

TEST(ReceiveStall, StalledSenderIsGivenUpAndATerminationSignalEndsTheRunInOrder) {
    struct Case {
        const char* what;
        const char* silence;  // MORVANE_ZMODEM_SILENCE, or nullptr to leave the default
        bool signal;
        const char* entry;
    } cases[] = {
        {"the silence setting", "2", false, "Zmodem transfer cancelled, the host fell silent: "},
        {"SIGTERM", nullptr, true, "Zmodem transfer ended by a termination signal: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peers peers;
        if (!peers.ready()) GTEST_SKIP() << peers.why_not();
        std::string big_dir = peers.site() + "/pub/msdos/big";
        ASSERT_EQ(mkdir(big_dir.c_str(), 0755), 0);
        std::string big(1 << 20, '\0');
        std::mt19937 random(11);
        for (char& ch : big) ch = static_cast<char>(random());
        WriteFile(big_dir + "/big.bin", big);
        chmod((big_dir + "/big.bin").c_str(), 0644);
        std::string sz = peers.home() + "/bin/sz";
        fs::remove(sz);
        WriteFile(sz, kStallingSz);
        chmod(sz.c_str(), 0755);

        std::string pc = MakePcDir(peers.dir(), "ftp archive.example\ncd /pub/msdos/big\nget big.bin\nSTOP\n");
        if (c.silence) setenv("MORVANE_ZMODEM_SILENCE", c.silence, 1);
        pid_t morvane = StartMorvane(pc, peers.link(), {});
        unsetenv("MORVANE_ZMODEM_SILENCE");
        ASSERT_GT(morvane, 0);

        // The receiver starts; the sender stops a moment later (200 KB take
        // a fraction of a second on the line).
        auto deadline = Clock::now() + 90s;
        while (Children(morvane).empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(Children(morvane).empty()) << "no receiver ran:\n" << ReadFile(pc + "/MORVANE.LOG");
        auto stalled = Clock::now();
        if (c.signal) {
            std::this_thread::sleep_for(1500ms);
            ASSERT_EQ(Children(morvane).size(), 1u) << "the receiver waits on the sender";
            auto sent = Clock::now();
            ASSERT_EQ(kill(morvane, SIGTERM), 0);
            while (!Children(morvane).empty() && Clock::now() - sent < 10s) std::this_thread::sleep_for(10ms);
            EXPECT_LT(Clock::now() - sent, 1500ms) << "the receiver went on after the signal";
        }
        int status = WaitMorvane(morvane, 60s);
        auto took = Clock::now() - stalled;
        EXPECT_EQ(status, 0);
        EXPECT_LT(took, 30s) << "the run waited on the stalled sender";

        std::string log = ReadFile(pc + "/MORVANE.LOG");
        EXPECT_EQ(WithoutStamps(ReadFile(pc + "/ERROR.LOG")),
                  std::string("\r\n <stamp> ! \r\n") + c.entry + " DL\\big.bin")
            << log;
        EXPECT_NE(log.find("Exiting"), std::string::npos) << "the run ended in order:\n" << log;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(pc + "/DL")) left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << "no part of the file and nothing of the receiver's is left: " << left[0];
    }
}

}  // namespace
}  // namespace e2e
