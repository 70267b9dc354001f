// Keys typed while the ZMODEM receiver runs, in a real terminal (tmux):
// the receiver has the terminal for its output only, on a cleared screen,
// and Ctrl-C and Ctrl-Z typed meanwhile send no signal: they wait for
// MORVANE, which reads them as keys once the receiver is done. So the
// transfer under way always arrives whole, and the run goes on to its end:
// outside terminal mode those keys are nothing (a Ctrl-C typed at
// MORVANE's own screen is its interrupt, one typed at the receiver's is
// not). The account's sz pauses three seconds halfway, while the keys are
// typed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/case_names.h"
#include "support/tmux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The real sz, whose output stops for three seconds after 200 KB.
const char kPausingSz[] =
    "#!/bin/sh\n/usr/bin/sz \"$@\" | { /usr/bin/dd bs=65536 count=200000 iflag=count_bytes status=none;"
    " /usr/bin/sleep 3; exec /usr/bin/cat; }\n";

struct KeysCase {
    const char* title;
    std::vector<std::string> keys;  // tmux key names
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.title; }

const KeysCase kKeysCases[] = {
    {"Ctrl-Z and a letter", {"C-z", "x"}},
    {"Ctrl-C", {"C-c"}},
};

class TransferKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(TransferKeys, WaitForMorvaneWhileTheReceiverRuns) {
    const KeysCase& c = GetParam();
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Peers peers;
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    const std::string big_dir = peers.site() + "/pub/msdos/big";
    ASSERT_EQ(mkdir(big_dir.c_str(), 0755), 0);
    std::string big(1 << 20, '\0');
    std::mt19937 random(5);
    for (char& ch : big) ch = static_cast<char>(random());
    WriteFile(big_dir + "/big.bin", big);
    chmod((big_dir + "/big.bin").c_str(), 0644);
    const std::string sz = peers.home() + "/bin/sz";
    fs::remove(sz);
    WriteFile(sz, kPausingSz);
    chmod(sz.c_str(), 0755);
    const std::string pc = MakePcDir(peers.dir(),
                                     "ftp archive.example\ncd /pub/msdos/big\nget big.bin\n"
                                     "cd /pub/msdos/diskutil\nget readme.txt\nSTOP\n");

    testsupport::TmuxSession term(MorvaneCommand(pc, peers.link(), {}));
    ASSERT_TRUE(term.started());
    // The receiver's own words, on a screen cleared for it.
    ASSERT_TRUE(term.wait_for_text("Receiving: big.bin", std::chrono::seconds(90))) << term.capture();
    const std::string receiving = term.capture();
    EXPECT_EQ(receiving.find("ALT-X"), std::string::npos) << "MORVANE's screen is not cleared:\n" << receiving;
    for (const std::string& key : c.keys) ASSERT_TRUE(term.send_keys({key}));

    auto status = term.wait_exit(std::chrono::seconds(120));
    ASSERT_TRUE(status.has_value()) << term.capture();
    EXPECT_EQ(*status, 0) << term.capture();
    const std::string log = WithoutStamps(ReadFile(pc + "/MORVANE.LOG"));
    // The file under way arrived whole, whatever was typed.
    EXPECT_TRUE(SameBytes(ReadFile(pc + "/DL/big.bin"), big));
    EXPECT_EQ(ReadFile(pc + "/ERROR.LOG"), "");
    EXPECT_NE(log.find("<stamp> File big.bin: brought home as DL\\big.bin\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ended by"), std::string::npos) << log;
    EXPECT_NE(log.find("<stamp> File readme.txt: brought home as DL\\readme.txt\r\n"), std::string::npos)
        << "the run went on past the keys:\n"
        << log;
    // Back on the shell's screen at the end: nothing of the receiver's.
    const std::string after = term.capture();
    EXPECT_NE(after.find("Thank you for using MORVANE"), std::string::npos) << after;
    EXPECT_EQ(after.find("Receiving:"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Keys, TransferKeys, ::testing::ValuesIn(kKeysCases), testsupport::TitleName{});

// In /TERM a receive that fails leaves the host's screen as it was: the
// entry goes to ERROR.LOG, and nothing is painted over the host's text.
TEST(TransferInTheTerminal, AFailedReceiveLeavesTheHostsScreen) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Peers peers;
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    const std::string pc = peers.dir() + "/pc";
    ASSERT_EQ(mkdir(pc.c_str(), 0755), 0);
    testsupport::TmuxSession::Options options;
    options.env = {{"MORVANE_ZMODEM_SILENCE", "1"}};
    testsupport::TmuxSession term(MorvaneCommand(pc, peers.link(), {"/TERM"}), options);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_text("ALT-X exits the program", std::chrono::seconds(20))) << term.capture();
    ASSERT_TRUE(term.send_text("ATI3"));
    ASSERT_TRUE(term.send_keys({"Enter"}));
    ASSERT_TRUE(term.wait_for_text("OK", std::chrono::seconds(20))) << term.capture();
    const std::string before = term.capture();
    // Nobody sends: the receiver gives up.
    ASSERT_TRUE(term.send_keys({"NPage"}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(pc + "/ERROR.LOG").empty() && std::chrono::steady_clock::now() < end) usleep(20000);
    // (The modem, in command mode, may answer rz's bytes: rz then gives up
    // before the silence does.)
    const std::string errors = ReadFile(pc + "/ERROR.LOG");
    EXPECT_NE(errors.find("\nZmodem transfer "), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Cannot execute"), std::string::npos) << errors;
    usleep(500000);  // the pause after the receive, and the screen drawn back
    const std::string after = term.capture();
    EXPECT_EQ(after.find("Zmodem"), std::string::npos) << after;
    EXPECT_EQ(after, before);
    ASSERT_TRUE(term.send_keys({"M-x"}));
    auto status = term.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << term.capture();
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace e2e
