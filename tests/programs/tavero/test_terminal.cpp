// TAVERO in a real terminal (tmux): a session from the first start, which
// builds the index, through opening a directory and writing a file to the
// log, to F10; the layout following the terminal's size; the terminal's
// settings handed back on every way out (F10, termination and fatal
// signals, a failed start, a declined index rewrite); and a run without
// any terminal, which has no key to wait for.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TmuxSession;

// Every wait for the viewer is this generous: a loaded CI machine running
// the sanitized build may take seconds where a quiet one takes milliseconds.
constexpr std::chrono::seconds kWait{30};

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
        return "echo; stty -g > stty.before; sh -c 'echo $$ > tavero.pid; exec \"$0\" \"$@\"' " + bin_.string() + " " +
               args + "; st=$?; stty -g > stty.after; echo \"EXIT=$st\"; exit $st";
    }
    TmuxSession::Options Options(int width = 80, int height = 25) const {
        TmuxSession::Options o;
        o.cwd = dir_.string();
        o.width = width;
        o.height = height;
        return o;
    }
    // Builds the index of the sample list without a terminal.
    void BuildIndexHeadless() {
        std::string out;
        ASSERT_EQ(
            testsupport::run_program(
                {"sh", "-c", "cd \"$0\" && exec \"$1\" cmos-list.idx < /dev/null", dir_.string(), bin_.string()}, &out),
            0)
            << out;
        ASSERT_TRUE(fs::exists(dir_ / "CMOS-LIST.X"));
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
    ASSERT_TRUE(t.wait_for_text("Directory name            Newest   Files", kWait)) << t.capture();
    ASSERT_TRUE(t.wait_for_text(" SimTel/msdos/at/          920817       6", kWait)) << t.capture();
    EXPECT_TRUE(fs::exists(dir_ / "CMOS-LIST.X"));
    EXPECT_EQ(fs::file_size(dir_ / "CMOS-LIST.X"), 16u + 38u);

    // The terminal's interrupt key does not end the viewer.
    ASSERT_TRUE(t.send_keys({"C-c"}));
    ASSERT_TRUE(t.send_keys({"Enter"}));
    ASSERT_TRUE(t.wait_for_text("File name       Size  T  Date    Description", kWait)) << t.capture();
    ASSERT_TRUE(t.wait_for_text("SimTel/msdos/at/            Count: 6      Current: 1", kWait)) << t.capture();
    EXPECT_NE(t.row(0).find("SimTel/msdos/at/            Count: 6      Current: 1"), std::string::npos) << t.capture();

    // Ctrl-PgDn as the terminal sends it: the sample has no next directory.
    ASSERT_TRUE(t.send_keys({"C-NPage"}));
    ASSERT_TRUE(t.wait_for_text("No more directories", kWait)) << t.capture();

    ASSERT_TRUE(t.send_keys({"Down", "F7"}));
    ASSERT_TRUE(t.wait_for_text("Output log file name:", kWait)) << t.capture();
    ASSERT_TRUE(t.send_text("picked.log"));
    ASSERT_TRUE(t.send_keys({"Enter"}));
    ASSERT_TRUE(t.wait_for_text("Record written to log file", kWait)) << t.capture();

    ASSERT_TRUE(t.send_keys({"F10"}));
    EXPECT_EQ(t.wait_exit(kWait), 0) << t.capture();
    EXPECT_TRUE(t.wait_for_text("EXIT=0", kWait)) << t.capture();
    EXPECT_EQ(t.capture().find("Directory name"), std::string::npos) << t.capture();
    ExpectTerminalRestored();
    EXPECT_EQ(ReadFile(dir_ / "PICKED.LOG"),
              "SimTel/msdos/at/\r\n"
              "CMOSER11.ZIP   28323  8  910721  386/286 enhanced CMOS setup program           \r\n"
              "\r\n");

    // A second start reads the index it built and leaves it as it was.
    auto stamp = fs::last_write_time(dir_ / "CMOS-LIST.X");
    TmuxSession again(Command("cmos-list.idx"), Options());
    ASSERT_TRUE(again.wait_for_text("SimTel/msdos/at/", kWait)) << again.capture();
    ASSERT_TRUE(again.send_keys({"F10"}));
    EXPECT_EQ(again.wait_exit(kWait), 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "CMOS-LIST.X"), stamp);
}

TEST_F(TaveroTerminalTest, TheLayoutTakesTheTerminalsRowsAndColumns) {
    // Legend and message lines are the terminal's last two rows, the status
    // line spans every column.
    struct Case {
        int width, height;
    } cases[] = {{80, 24}, {100, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        TmuxSession t(Command("cmos-list.idx"), Options(c.width, c.height));
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for_text("F10-Exit", kWait)) << t.capture();
        ASSERT_TRUE(t.send_keys({"F6"}));
        ASSERT_TRUE(t.wait_for_text("Search string not defined", kWait)) << t.capture();
        EXPECT_NE(t.row(c.height - 2).find("F1-Help  F2-Select"), std::string::npos) << t.capture();
        EXPECT_EQ(t.row(c.height - 1), "Search string not defined") << t.capture();
        ASSERT_TRUE(t.send_keys({"F10"}));
        EXPECT_EQ(t.wait_exit(kWait), 0) << t.capture();
        ExpectTerminalRestored();
    }
}

TEST_F(TaveroTerminalTest, SignalsHandTheTerminalBack) {
    // An interrupt (the terminal's break key, sent as a signal) does not end
    // the viewer; termination requests and fatal signals end it by that
    // signal, the terminal restored either way.
    struct Case {
        int signo;
        bool ends;
    } cases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGHUP, true}, {SIGSEGV, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signo);
        fs::remove(dir_ / "stty.after");
        TmuxSession t(Command("cmos-list.idx"), Options());
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for_text("Directory name", kWait)) << t.capture();
        pid_t pid = std::stoi(ReadFile(dir_ / "tavero.pid"));
        ASSERT_EQ(::kill(pid, c.signo), 0);
        if (!c.ends) {
            // Still reading keys: F6 before any Find answers, F10 ends.
            ASSERT_TRUE(t.send_keys({"F6"}));
            ASSERT_TRUE(t.wait_for_text("Search string not defined", kWait)) << t.capture();
            ASSERT_TRUE(t.send_keys({"F10"}));
        }
        EXPECT_EQ(t.wait_exit(kWait), c.ends ? 128 + c.signo : 0) << t.capture();
        ExpectTerminalRestored();
    }
}

TEST_F(TaveroTerminalTest, ThePressAnyKeyPromptEndsAtOnceOnATerminationSignal) {
    // An out-of-date configuration file stops the start at "Press any
    // key..." on the plain terminal, before the screen is taken. SIGTERM
    // and SIGHUP end the viewer there within a second, the terminal's
    // settings given back; the break key does nothing, and a key goes on.
    struct Case {
        int signo;
        bool ends;
    } cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGINT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signo);
        {
            std::ofstream old_format(dir_ / "TAVERO.CON", std::ios::binary);
            old_format << "TAVCON00";
        }
        fs::remove(dir_ / "stty.after");
        TmuxSession t(Command("cmos-list.idx"), Options());
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for_text("Press any key...", kWait)) << t.capture();
        pid_t pid = std::stoi(ReadFile(dir_ / "tavero.pid"));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, c.signo), 0);
        if (c.ends) {
            EXPECT_EQ(t.wait_exit(kWait), 128 + c.signo) << t.capture();
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
        } else {
            ASSERT_TRUE(t.send_keys({"F1"}));  // a whole function key is the one keystroke
            ASSERT_TRUE(t.wait_for_text("Directory name", kWait)) << t.capture();
            ASSERT_TRUE(t.send_keys({"F10"}));
            EXPECT_EQ(t.wait_exit(kWait), 0) << t.capture();
        }
        ExpectTerminalRestored();
    }
}

TEST_F(TaveroTerminalTest, AResizedTerminalKeepsTheStartLayoutCentred) {
    // The areas keep the rows found at start: a larger terminal shows the
    // same screen in its middle, a smaller one what size is needed; keys
    // act meanwhile, and a help page open across the resizes stays open.
    TmuxSession t(Command("cmos-list.idx"), Options(80, 25));
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for_text("F10-Exit", kWait)) << t.capture();
    std::vector<std::string> before;
    for (int r = 0; r < 25; ++r) before.push_back(t.row(r));

    ASSERT_TRUE(t.resize(100, 31));
    ASSERT_TRUE(t.wait_for_text(std::string(10, ' ') + before[24 - 1].substr(0, 20), kWait)) << t.capture();
    for (int r = 0; r < 25; ++r) {
        const std::string want = before[static_cast<std::size_t>(r)].empty()
                                     ? ""
                                     : std::string(10, ' ') + before[static_cast<std::size_t>(r)];
        EXPECT_EQ(t.row(r + 3), want) << r;
    }
    EXPECT_EQ(t.row(0), "");

    ASSERT_TRUE(t.send_keys({"F1"}));  // the help page, then smaller
    ASSERT_TRUE(t.resize(60, 20));
    ASSERT_TRUE(t.wait_for_text("TAVERO needs a terminal of at least 80 x 25;", kWait)) << t.capture();
    ASSERT_TRUE(t.send_keys({"Escape"}));  // leaves the help while it cannot be seen
    ASSERT_TRUE(t.send_keys({"F6"}));
    ASSERT_TRUE(t.resize(80, 25));
    ASSERT_TRUE(t.wait_for_text("Search string not defined", kWait)) << t.capture();
    EXPECT_EQ(t.row(24), "Search string not defined") << t.capture();
    EXPECT_EQ(t.row(0), before[0]);
    ASSERT_TRUE(t.send_keys({"F10"}));
    EXPECT_EQ(t.wait_exit(kWait), 0) << t.capture();
    ExpectTerminalRestored();
}

TEST_F(TaveroTerminalTest, AMissingDataFileEndsWithItsMessage) {
    TmuxSession t(Command("nosuch.idx"), Options());
    ASSERT_TRUE(t.started());
    EXPECT_EQ(t.wait_exit(kWait), 0) << t.capture();
    ExpectTerminalRestored();
    // The two lines the viewer showed stay readable on the terminal.
    ASSERT_TRUE(t.wait_for_text("File not found", kWait)) << t.capture();
    std::string shown = t.capture();
    EXPECT_NE(shown.find("Error reading data file NOSUCH.IDX"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(dir_ / "NOSUCH.X"));
}

TEST_F(TaveroTerminalTest, AStaleIndexIsRewrittenOnlyOnY) {
    struct Case {
        const char* answer;
        bool listed;  // Y: the index is rebuilt and the list shown
    } cases[] = {{"n", false}, {"Escape", false}, {"y", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        fs::remove(dir_ / "stty.after");
        BuildIndexHeadless();
        // A new time stamp on the same content makes the index stale.
        fs::last_write_time(dir_ / "cmos-list.idx",
                            fs::last_write_time(dir_ / "cmos-list.idx") - std::chrono::hours(48));
        TmuxSession t(Command("cmos-list.idx"), Options());
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for_text("Want to rewrite this index file (N/Y)?", kWait)) << t.capture();
        EXPECT_NE(t.capture().find("Error reading index file CMOS-LIST.X"), std::string::npos) << t.capture();
        EXPECT_NE(t.capture().find("Index does not match the data file"), std::string::npos) << t.capture();
        ASSERT_TRUE(t.send_keys({c.answer}));
        if (c.listed) {
            ASSERT_TRUE(t.wait_for_text(" SimTel/msdos/at/          920817       6", kWait)) << t.capture();
            ASSERT_TRUE(t.send_keys({"F10"}));
        }
        EXPECT_EQ(t.wait_exit(kWait), 0) << t.capture();
        ExpectTerminalRestored();
        if (!c.listed) {
            // Declined: the reason stays readable on the terminal.
            ASSERT_TRUE(t.wait_for_text("EXIT=0", kWait)) << t.capture();
            EXPECT_NE(t.capture().find("Index does not match the data file"), std::string::npos) << t.capture();
        }
    }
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
        {"sh", "-c", "cd \"$0\" && exec timeout 60 \"$1\" cmos-list.idx", dir.string(), bin.string()}, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(fs::file_size(dir / "CMOS-LIST.X"), 16u + 38u);
    fs::remove_all(dir);
}

// Whether strace can trace a program here (it needs ptrace, which some
// containers refuse).
bool StraceWorks() {
    std::string out;
    return testsupport::run_program({"sh", "-c", "exec strace -o /dev/null true 2>/dev/null"}, &out) == 0;
}

// TAVERO killed at its third write, as strace's fault injection does it:
// the index build over a list of 3,000 directories writes the index in
// three calls. The next start finds no index it can take, says so and
// asks (here, with no terminal, it ends at the question).
TEST(TaveroWithoutTerminal, KilledAtItsThirdWriteItLeavesNoIndexTheNextStartTakes) {
    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
    fs::path bin = fs::path(MORVANE_BIN_DIR) / "tavero";
    char templ[] = "/tmp/tavero-killed-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    fs::path dir = templ;
    {
        std::ofstream list(dir / "SIMIBM.IDX", std::ios::binary);
        for (int d = 0; d < 3000; ++d)
            list << "\"SimTel/\",\"d" << d << "/\",\"F.ZIP\",1,100,8,920101,\"one file\"\r\n";
    }
    std::string out;
    int status = testsupport::run_program(
        {"sh", "-c",
         "cd \"$0\" && exec timeout 60 strace -f -o /dev/null -e inject=write:signal=SIGKILL:when=3 "
         "\"$1\" </dev/null",
         dir.string(), bin.string()},
        &out);
    EXPECT_EQ(status, 128 + SIGKILL) << out;
    ASSERT_TRUE(fs::exists(dir / "SIMIBM.X"));
    EXPECT_EQ(fs::file_size(dir / "SIMIBM.X"), 0u) << "the index is put in place only whole";

    status = testsupport::run_program(
        {"sh", "-c", "cd \"$0\" && exec timeout 60 \"$1\" </dev/null", dir.string(), bin.string()}, &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Error reading index file SIMIBM.X"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid index file"), std::string::npos) << out;
    fs::remove_all(dir);
}

}  // namespace
