// TAVERO in a real terminal (tmux): a session from the first start, which
// builds the index, through opening a directory and writing a file to the
// log, to F10; the terminal's settings handed back on every way out; and
// a run without any terminal, which has no key to wait for.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TmuxSession;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TaveroTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux cannot run here";
        bin_ = fs::path(MORVANE_BIN_DIR) / "tavero";
        ASSERT_TRUE(fs::exists(bin_)) << bin_;
        char templ[] = "/tmp/tavero-tmux-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        fs::copy_file(fs::path(SHARED_DATA_DIR) / "cmos-list.idx", dir_ / "cmos-list.idx");
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // The shell line: the terminal's settings saved before and after the
    // viewer, whose own process id is written first.
    std::string Command(const std::string& args) const {
        // The leading empty line is for tmux, which scrolls the pane's top
        // line away when it marks the ended pane as dead.
        return "echo; stty -g > stty.before; sh -c 'echo $$ > tavero.pid; exec \"$0\" \"$@\"' " +
               bin_.string() + " " + args + "; st=$?; stty -g > stty.after; echo \"EXIT=$st\"; exit $st";
    }
    TmuxSession::Options Options() const {
        TmuxSession::Options o;
        o.cwd = dir_.string();
        return o;
    }
    // The terminal's settings are the same after the viewer as before it.
    void ExpectTerminalRestored() {
        std::string before = ReadFile(dir_ / "stty.before"), after = ReadFile(dir_ / "stty.after");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(after, before);
    }

    fs::path bin_, dir_;
};

TEST_F(TaveroTerminalTest, SessionFromFirstStartToF10) {
    TmuxSession t(Command("cmos-list.idx"), Options());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for_text("Directory name            Newest   Files")) << t.capture();
    EXPECT_NE(t.capture().find(" SimTel/msdos/at/          920817       6"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "CMOS-LIST.X"));
    EXPECT_EQ(fs::file_size(dir_ / "CMOS-LIST.X"), 16u + 38u);

    // The terminal's interrupt key does not end the viewer.
    ASSERT_TRUE(t.send_keys({"C-c"}));
    ASSERT_TRUE(t.send_keys({"Enter"}));
    ASSERT_TRUE(t.wait_for_text("File name       Size  T  Date    Description")) << t.capture();
    EXPECT_NE(t.row(0).find("SimTel/msdos/at/            Count: 6      Current: 1"), std::string::npos)
        << t.capture();

    ASSERT_TRUE(t.send_keys({"Down", "F7"}));
    ASSERT_TRUE(t.wait_for_text("Output log file name:")) << t.capture();
    ASSERT_TRUE(t.send_text("picked.log"));
    ASSERT_TRUE(t.send_keys({"Enter"}));
    ASSERT_TRUE(t.wait_for_text("Record written to log file")) << t.capture();

    ASSERT_TRUE(t.send_keys({"F10"}));
    EXPECT_EQ(t.wait_exit(), 0) << t.capture();
    EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.capture();
    EXPECT_EQ(t.capture().find("Directory name"), std::string::npos) << t.capture();
    ExpectTerminalRestored();
    EXPECT_EQ(ReadFile(dir_ / "PICKED.LOG"),
              "SimTel/msdos/at/\r\n"
              "CMOSER11.ZIP   28323  8  910721  386/286 enhanced CMOS setup program           \r\n"
              "\r\n");

    // A second start reads the index it built and leaves it as it was.
    auto stamp = fs::last_write_time(dir_ / "CMOS-LIST.X");
    TmuxSession again(Command("cmos-list.idx"), Options());
    ASSERT_TRUE(again.wait_for_text("SimTel/msdos/at/")) << again.capture();
    ASSERT_TRUE(again.send_keys({"F10"}));
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "CMOS-LIST.X"), stamp);
}

TEST_F(TaveroTerminalTest, TerminationSignalHandsTheTerminalBack) {
    TmuxSession t(Command("cmos-list.idx"), Options());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for_text("Directory name")) << t.capture();
    pid_t pid = std::stoi(ReadFile(dir_ / "tavero.pid"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(t.wait_exit(), 128 + SIGTERM) << t.capture();
    ExpectTerminalRestored();
}

TEST_F(TaveroTerminalTest, AMissingDataFileEndsWithItsMessage) {
    TmuxSession t(Command("nosuch.idx"), Options());
    ASSERT_TRUE(t.started());
    EXPECT_EQ(t.wait_exit(), 0) << t.capture();
    ExpectTerminalRestored();
    // The two lines the viewer showed stay readable on the terminal.
    std::string shown = t.capture();
    EXPECT_NE(shown.find("Error reading data file NOSUCH.IDX"), std::string::npos) << shown;
    EXPECT_NE(shown.find("File not found"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(dir_ / "NOSUCH.X"));
}

TEST(TaveroWithoutTerminal, BuildsTheIndexAndEndsInsteadOfWaiting) {
    fs::path bin = fs::path(MORVANE_BIN_DIR) / "tavero";
    ASSERT_TRUE(fs::exists(bin)) << bin;
    char templ[] = "/tmp/tavero-headless-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    fs::path dir = templ;
    fs::copy_file(fs::path(SHARED_DATA_DIR) / "cmos-list.idx", dir / "cmos-list.idx");
    std::string out;
    // Standard input is /dev/null and the output a pipe: nothing is drawn.
    int status = testsupport::run_program(
        {"sh", "-c", "cd \"$0\" && exec timeout 20 \"$1\" cmos-list.idx", dir.string(), bin.string()},
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(fs::file_size(dir / "CMOS-LIST.X"), 16u + 38u);
    fs::remove_all(dir);
}

}  // namespace
