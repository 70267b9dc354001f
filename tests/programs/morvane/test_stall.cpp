// A transfer that stalls half-way: the FTP server is stopped in the middle
// of a `get`; MORVANE notices the silence, suspends the client with
// Ctrl-Z, sees the shell's "Stopped", and passes over the site's lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(Stall, ServerStoppedMidGetEndsInTheCtrlZRecovery) {
    Peers peers(/*transfer_rate_kbps=*/64);
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    std::string big_dir = peers.site() + "/pub/msdos/big";
    ASSERT_EQ(mkdir(big_dir.c_str(), 0755), 0);
    std::string big(2 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    WriteFile(big_dir + "/big.bin", big);
    chmod((big_dir + "/big.bin").c_str(), 0644);

    // The stall is noticed after the time-out of silence: shorter than in
    // the other runs, yet well above any pause a loaded machine makes.
    std::string pc = MakePcDir(peers.dir(),
                               "ftp archive.example\ncd /pub/msdos/big\nget big.bin\n"
                               "get after.txt\nSTOP\n",
                               /*timeout_seconds=*/100);
    pid_t morvane = StartMorvane(pc, peers.link(), {});
    ASSERT_GT(morvane, 0);

    // Stop the server once part of the file has come.
    std::string arriving = peers.home() + "/big.bin";
    bool frozen = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
        struct stat st {};
        if (stat(arriving.c_str(), &st) == 0 && st.st_size >= 64 * 1024) {
            peers.ftp().freeze();
            frozen = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = WaitMorvane(morvane);
    peers.ftp().thaw();
    ASSERT_TRUE(frozen) << ReadFile(pc + "/MORVANE.LOG");
    ASSERT_EQ(status, 0);

    std::string log = ReadFile(pc + "/MORVANE.LOG");
    EXPECT_EQ(WithoutStamps(ReadFile(pc + "/ERROR.LOG")), "\r\n <stamp> ! File transfer failed: big.bin") << log;
    EXPECT_NE(log.find("Stopped"), std::string::npos) << "the shell reported the suspended client";
    EXPECT_NE(log.find("^Z"), std::string::npos) << "Ctrl-Z went to the client";
    EXPECT_EQ(WithoutStamps(log).find("Transferring after.txt"), std::string::npos)
        << "the rest of the site is passed over";
    struct stat st {};
    EXPECT_NE(stat((pc + "/DL/big.bin").c_str(), &st), 0) << "a failed get is not carried home";
}

}  // namespace
}  // namespace e2e
