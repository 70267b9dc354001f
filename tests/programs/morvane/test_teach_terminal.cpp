// Teach mode in a real terminal: MORVANE runs in tmux with /TEACH against
// the real peers; the three explanations appear with their texts before
// the site, the directory and the first file, and "=" switches them off
// (the second file then goes without one, so the run ends by itself).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e_support.h"
#include "support/tmux.h"

namespace e2e {
namespace {

TEST(TeachTerminal, ThreeExplanationsAndEqualsSwitchesThemOff) {
    if (!testsupport::TmuxSession::available()) GTEST_SKIP() << "tmux is not available";
    Peers peers;
    if (!peers.ready()) GTEST_SKIP() << peers.why_not();
    std::string pc = MakePcDir(peers.dir(),
                               "ftp archive.example\ncd /pub/msdos/diskutil\nget readme.txt\n"
                               "get cmos22.zip\nSTOP\n");
    testsupport::TmuxSession::Options options;
    options.width = 80;
    options.height = 25;
    testsupport::TmuxSession term(MorvaneCommand(pc, peers.link(), {"/TEACH"}), options);
    ASSERT_TRUE(term.started());

    struct Explanation {
        const char* title;
        const char* first_text;
        const char* key;
    };
    const Explanation explanations[] = {
        {"FTP [host site]", "MORVANE is currently logging onto an FTP site.", "a"},
        {"CD [directory]", "We are changing to another directory.", "b"},
        {"GET [filename]", "We are getting a file.", "="},
    };
    for (const Explanation& e : explanations) {
        SCOPED_TRACE(e.title);
        ASSERT_TRUE(term.wait_for_text(e.title, std::chrono::seconds(60))) << term.capture();
        std::string screen = term.capture();
        EXPECT_NE(screen.find(e.first_text), std::string::npos) << screen;
        EXPECT_NE(screen.find("*- press any key -*"), std::string::npos) << screen;
        ASSERT_TRUE(term.send_text(e.key));
        // The window goes once the key is read (a loaded machine may take
        // a while to redraw).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (term.capture().find(e.title) != std::string::npos && std::chrono::steady_clock::now() < deadline)
            usleep(20000);
        EXPECT_EQ(term.capture().find(e.title), std::string::npos);
    }
    auto status = term.wait_exit(std::chrono::seconds(90));
    ASSERT_TRUE(status.has_value()) << "the second get waited for a key: " << term.capture();
    EXPECT_EQ(*status, 0);
    std::string log = WithoutStamps(ReadFile(pc + "/MORVANE.LOG"));
    EXPECT_NE(log.find("\r\n <stamp> Transferring cmos22.zip\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(pc + "/DL/cmos22.zip"), ReadFile(peers.site() + "/pub/msdos/diskutil/cmos22.zip"));
}

}  // namespace
}  // namespace e2e
