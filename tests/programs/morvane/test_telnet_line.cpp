// MORVANE on a telnet: line against Debian's real telnet server: the
// server (inetutils-telnetd) runs the simulator's shell-account login, so
// the same account answers; MORVANE's built-in modem dials the
// connection, logs on, drives ftp and brings the files home through sz,
// the telnet relay and dsz, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "e2e_support.h"
#include "support/peers.h"

namespace e2e {
namespace {

class TelnetJob : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::have_peer("usr/sbin/telnetd")) GTEST_SKIP() << testsupport::peer_missing("usr/sbin/telnetd");
        peers_ = std::make_unique<Peers>();
        if (!peers_->ready()) GTEST_SKIP() << peers_->why_not();
    }
    std::unique_ptr<Peers> peers_;
};

TEST_F(TelnetJob, TheMainJobBringsEveryFileHomeByteForByte) {
    // A megabyte holding every byte value, runs of 0xFF among them.
    std::string all;
    std::mt19937 rng(7);
    while (all.size() < (1u << 20)) {
        if (all.size() % 4096 == 0) all.append(300, '\xff');
        all.push_back(static_cast<char>(rng() & 0xff));
    }
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    WriteFile(peers_->site() + "/pub/msdos/diskutil/allbytes.bin", all);

    TelnetServer telnet(peers_->dir(), peers_->home());
    ASSERT_GT(telnet.port(), 0);
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\n"
                                     "cd /pub/msdos/diskutil\n"
                                     "get readme.txt\n"
                                     "get cmos22.zip\n"
                                     "get allbytes.bin\n"
                                     "get missing.zip\n"
                                     "STOP\n");
    ASSERT_EQ(RunMorvane(pc, telnet.line(), {}, std::chrono::seconds(180)), 0) << ReadFile(pc + "/MORVANE.LOG");
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/allbytes.bin"), all));
    EXPECT_TRUE(
        SameBytes(ReadFile(pc + "/DL/cmos22.zip"), ReadFile(peers_->site() + "/pub/msdos/diskutil/cmos22.zip")));
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/readme.txt"),
                          WithoutCr(ReadFile(peers_->site() + "/pub/msdos/diskutil/readme.txt"))));
    struct stat st {};
    EXPECT_NE(::stat((pc + "/DL/missing.zip").c_str(), &st), 0);
    const std::string log = WithoutStamps(WithoutCr(ReadFile(pc + "/MORVANE.LOG")));
    for (const char* status : {"Connecting to host: archive.example", "Transferring allbytes.bin",
                               "Downloading files from Internet site ", "Exiting normally."})
        EXPECT_NE(log.find(" <stamp> " + std::string(status) + "\n"), std::string::npos) << status;
    EXPECT_EQ(WithoutStamps(WithoutCr(ReadFile(pc + "/ERROR.LOG"))).find("Connection with host failed"),
              std::string::npos);
}

// A shell that keeps every line it is given (bash's history, written
// after each command): after three transfers it holds MORVANE's commands
// and nothing else, no ZMODEM header, no cancel run.
TEST_F(TelnetJob, NothingTheHostDidNotAskForReachesTheShellAfterTransfers) {
    const std::string wrap = peers_->dir() + "/wrap";
    std::filesystem::create_directories(wrap);
    const std::string lines = peers_->home() + "/lines.txt";
    WriteFile(peers_->dir() + "/record.rc", "HISTFILE='" + lines +
                                                "'\nHISTCONTROL=\nHISTSIZE=1000\nshopt -s histappend\n"
                                                "PROMPT_COMMAND='history -a'\n");
    WriteFile(wrap + "/bash", "#!/bin/sh\nexec /bin/bash --noprofile --rcfile '" + peers_->dir() + "/record.rc' -i\n");
    ::chmod((wrap + "/bash").c_str(), 0755);
    const std::string account = peers_->dir() + "/telnet-account";
    TelnetServer telnet(peers_->dir(), peers_->home(),
                        "PATH='" + wrap + "':$PATH\nexport PATH\nexec 3<'" + account + "'\nexec '" +
                            std::string(MORVANE_BIN_DIR) + "/linesim-login' --sandbox '" + peers_->home() + "'\n");
    ASSERT_GT(telnet.port(), 0);
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\n"
                                     "cd /pub/msdos/diskutil\n"
                                     "get readme.txt\n"
                                     "get cmos22.zip\n"
                                     "get dskchk13.zip\n"
                                     "STOP\n");
    ASSERT_EQ(RunMorvane(pc, telnet.line(), {}, std::chrono::seconds(180)), 0) << ReadFile(pc + "/MORVANE.LOG");
    for (const char* f : {"readme.txt", "cmos22.zip", "dskchk13.zip"})
        EXPECT_FALSE(ReadFile(pc + "/DL/" + f).empty()) << f;
    // The ftp task's and the orderly end's "bye" are MORVANE's own.
    EXPECT_EQ(ReadFile(lines), "bye\nftp archive.example\nsz readme.txt\nsz cmos22.zip\nsz dskchk13.zip\nbye\nlogout\n")
        << ReadFile(pc + "/MORVANE.LOG");
}

// busybox telnetd (routers, boards, small hosts) never agrees to BINARY
// and passes its terminal's bytes raw: a CR NUL in a file would read as
// CR. sz is told to escape control characters, and a file of every byte,
// with runs of CR NUL, CR LF and 0xFF, comes home byte for byte.
TEST_F(TelnetJob, ThroughBusyboxTelnetdWithoutBinaryEveryByteComesHome) {
    if (!testsupport::have_peer("usr/bin/busybox")) GTEST_SKIP() << testsupport::peer_missing("usr/bin/busybox");
    std::string all;
    std::mt19937 rng(11);
    while (all.size() < 300000) {
        if (all.size() % 8192 == 0) all += std::string("\r\0\r\0\r\n\r", 7) + std::string(40, '\xff');
        all.push_back(static_cast<char>(rng() & 0xff));
    }
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    WriteFile(peers_->site() + "/pub/msdos/diskutil/crnul.bin", all);
    TelnetServer telnet(peers_->dir(), peers_->home(), "",
                        {testsupport::peer_program("usr/bin/busybox"), "telnetd", "-i", "-l"});
    ASSERT_GT(telnet.port(), 0);
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\n"
                                     "cd /pub/msdos/diskutil\n"
                                     "get crnul.bin\n"
                                     "get cmos22.zip\n"
                                     "STOP\n");
    ASSERT_EQ(RunMorvane(pc, telnet.line(), {}, std::chrono::seconds(180)), 0) << ReadFile(pc + "/MORVANE.LOG");
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/crnul.bin"), all)) << ReadFile(pc + "/ERROR.LOG");
    EXPECT_TRUE(
        SameBytes(ReadFile(pc + "/DL/cmos22.zip"), ReadFile(peers_->site() + "/pub/msdos/diskutil/cmos22.zip")));
    const std::string log = WithoutStamps(WithoutCr(ReadFile(pc + "/MORVANE.LOG")));
    EXPECT_NE(log.find(" <stamp> Telnet host refuses binary: sz -e escapes control bytes\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG").find("DSZ.EXE"), std::string::npos);
}

TEST_F(TelnetJob, ARefusedPortIsBusyAndRedialledToTheLimit) {
    int closed_port;
    {
        TelnetServer probe(peers_->dir(), peers_->home());
        closed_port = probe.port();
    }  // the server is gone: its port refuses
    ASSERT_GT(closed_port, 0);
    const std::string pc = MakePcDir(peers_->dir(), "ftp archive.example\nSTOP\n");
    RunMorvane(pc, "telnet:127.0.0.1:" + std::to_string(closed_port), {}, std::chrono::seconds(180));
    const std::string log = WithoutCr(ReadFile(pc + "/MORVANE.LOG"));
    std::size_t busy = 0;
    // Each search resumes one past the last hit, so two BUSY results mean at least one redial.
    for (std::size_t at = log.find("BUSY"); at != std::string::npos; at = log.find("BUSY", at + 1)) ++busy;
    EXPECT_GE(busy, 2u) << log;
    EXPECT_EQ(log.find("CONNECT"), std::string::npos) << log;
}

TEST_F(TelnetJob, TheServerClosingMidRunIsALostCarrier) {
    // The account's login is killed three real seconds into the call,
    // well after the logon, and telnetd closes the connection with it.
    const std::string account = peers_->dir() + "/telnet-account";
    TelnetServer telnet(peers_->dir(), peers_->home(),
                        "(sleep 3; kill -9 $$) &\nexec 3<'" + account + "'\nexec '" + std::string(MORVANE_BIN_DIR) +
                            "/linesim-login' --sandbox '" + peers_->home() + "'\n");
    ASSERT_GT(telnet.port(), 0);
    const std::string pc = MakePcDir(peers_->dir(),
                                     "ftp archive.example\n"
                                     "cd /pub/msdos/diskutil\n"
                                     "wait 600\n"
                                     "get readme.txt\n"
                                     "STOP\n");
    RunMorvane(pc, telnet.line(), {}, std::chrono::seconds(180));
    const std::string log = WithoutCr(ReadFile(pc + "/MORVANE.LOG"));
    EXPECT_NE(log.find("Lost carrier with host"), std::string::npos) << log;
    EXPECT_EQ(log.find("Transferring readme.txt"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
