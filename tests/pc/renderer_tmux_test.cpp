// The renderer in a real terminal (tmux): CP437 drawn as Unicode in its
// colours at the right cells, keys decoded from what the terminal sends,
// and the terminal handed back as found on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "pc/keyboard.h"
#include "support/tmux.h"

namespace fs = std::filesystem;
using testsupport::TmuxSession;

namespace {

const std::string kProbe = std::string(MORVANE_BIN_DIR) + "/pc_render_probe";

// Reads a file whole.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Row `index` of a captured pane.
std::string line_of(const std::string& pane, int index) {
    std::stringstream ss(pane);
    std::string line;
    for (int i = 0; std::getline(ss, line); ++i)
        if (i == index) return line;
    return {};
}

// Runs the probe in tmux between two "stty -a" snapshots of the terminal.
class ProbeInTmux : public ::testing::Test {
protected:
    void SetUp() override { start(80, 25, {}); }
    // Starts the probe in a pane of the given size and extra environment.
    void start(int width, int height, std::vector<std::pair<std::string, std::string>> env) {
        if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        session_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
        char templ[] = "/tmp/probe-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        const std::string cmd =
            "stty -a > before.txt; '" + kProbe + "' probe.pid; rc=$?; stty -a > after.txt; exit $rc";
        TmuxSession::Options opt;
        opt.cwd = dir_.string();
        opt.width = width;
        opt.height = height;
        opt.env = std::move(env);
        session_ = std::make_unique<TmuxSession>(cmd, opt);
        ASSERT_TRUE(session_->started());
        ASSERT_TRUE(session_->wait_for_text("READY")) << session_->capture();
    }
    void TearDown() override {
        session_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // The terminal settings before and after the probe must be the same
    // (but for the size on the first line, after a resize).
    void expect_terminal_restored(bool resized = false) {
        std::string before = slurp(dir_ / "before.txt");
        std::string after = slurp(dir_ / "after.txt");
        EXPECT_FALSE(before.empty());
        if (resized) {
            before.erase(0, before.find('\n'));
            after.erase(0, after.find('\n'));
        }
        EXPECT_EQ(before, after);
        // The probe's screen went with the alternate screen.
        EXPECT_EQ(session_->capture().find("READY"), std::string::npos) << session_->capture();
    }
    pid_t probe_pid() { return static_cast<pid_t>(std::stoi(slurp(dir_ / "probe.pid"))); }

    fs::path dir_;
    std::unique_ptr<TmuxSession> session_;
};

TEST_F(ProbeInTmux, DrawsCp437AsUnicodeInItsColoursAtTheTopLeft) {
    const std::string pane = session_->capture();
    EXPECT_EQ(line_of(pane, 1), "  \u250C\u2500\u2500\u2510    \u2554\u2550\u2557");
    EXPECT_EQ(line_of(pane, 2), "  \u2502\u263C\u263A\u2502");
    EXPECT_EQ(line_of(pane, 3), "  \u2514\u2500\u2500\u2518    \u255A\u2550\u255D");
    EXPECT_EQ(line_of(pane, 5), "READY");
    EXPECT_EQ(line_of(pane, 24), std::string(70, ' ') + "BOTTOM");

    // 0x1E is bright yellow on blue, 0x4F bright white on red, 0x0A bright green.
    const std::string styled = session_->capture_escapes();
    const std::string box = line_of(styled, 1);
    auto corner = box.find("\u250C");
    ASSERT_NE(corner, std::string::npos) << box;
    EXPECT_NE(box.rfind("\x1b[93m", corner), std::string::npos) << box;
    EXPECT_NE(box.rfind("\x1b[44m", corner), std::string::npos) << box;
    const std::string hi = line_of(styled, 0);
    EXPECT_LT(hi.find("\x1b[91m"), hi.find("HI")) << hi;
    EXPECT_EQ(hi.find("\x1b[1m"), std::string::npos) << hi;  // a colour, not bold
    const std::string ready = line_of(styled, 5);
    EXPECT_LT(ready.find("\x1b[97m"), ready.find("READY")) << ready;
    EXPECT_LT(ready.find("\x1b[41m"), ready.find("READY")) << ready;
    EXPECT_NE(box.find("\x1b[92m\u2554"), std::string::npos) << box;

    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, KeysFromTheTerminalArriveAsBiosCodes) {
    struct Case {
        const char* tmux_key;
        const char* shown;
    };
    const Case cases[] = {
        {"F10", "KEY 4400"},    {"F1", "KEY 3B00"},      {"M-x", "KEY 2D00"},     {"M-h", "KEY 2300"},
        {"Escape", "KEY 011B"}, {"KP+", "KEY 4E2B"},     {"C-Right", "KEY 7400"}, {"C-Left", "KEY 7300"},
        {"NPage", "KEY 5100"},  {"C-PPage", "KEY 8400"}, {"BTab", "KEY 0F00"},    {"Tab", "KEY 0F09"},
        {"Enter", "KEY 1C0D"},  {"BSpace", "KEY 0E08"},  {"C-u", "KEY 1615"},     {"Up", "KEY 4800"},
        {"End", "KEY 4F00"},    {"=", "KEY 0D3D"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(session_->send_keys({c.tmux_key}));
        EXPECT_TRUE(session_->wait_for_text(c.shown, std::chrono::seconds(5))) << c.tmux_key << "\n"
                                                                               << session_->row(8);
    }
    session_->send_text("\u00e9");  // UTF-8 typed, CP437 0x82 given
    EXPECT_TRUE(session_->wait_for_text("KEY 0082", std::chrono::seconds(5))) << session_->row(8);
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, StandInsArriveAsTheKeysTheyStandFor) {
    struct Case {
        const char* tmux_key;
        const char* shown;
    };
    const Case cases[] = {
        {"M-+", "KEY 4E2B"}, {"M-Tab", "KEY 0F00"}, {"M-,", "KEY 8400"}, {"M-.", "KEY 7600"},     {"M-1", "KEY 3B00"},
        {"M-0", "KEY 4400"}, {"M-b", "KEY 7300"},   {"M-f", "KEY 7400"}, {"C-NPage", "KEY 7600"}, {"F5", "KEY 3F00"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(session_->send_keys({c.tmux_key}));
        EXPECT_TRUE(session_->wait_for_text(c.shown, std::chrono::seconds(5))) << c.tmux_key << "\n"
                                                                               << session_->row(8);
    }
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
}

TEST_F(ProbeInTmux, EscAndAKeyTypedTogetherAreBothKept) {
    ASSERT_TRUE(session_->send_text("n"));
    ASSERT_TRUE(session_->wait_for_text("COUNT 0")) << session_->capture();
    // Esc then Enter, then Esc then "/" (no Alt meaning): four keys.
    ASSERT_TRUE(session_->send_keys({"Escape", "Enter", "Escape", "/"}));
    EXPECT_TRUE(session_->wait_for_text("LAST 011B 1C0D 011B 352F", std::chrono::seconds(5))) << session_->capture();
    EXPECT_EQ(session_->row(10).rfind("COUNT 4 ", 0), 0u) << session_->row(10);
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
}

TEST_F(ProbeInTmux, ATenKilobytePasteArrivesWholeAndInOrder) {
    std::string paste;
    unsigned hash = 0;
    for (int i = 0; paste.size() < 10240; ++i) {
        const char c = static_cast<char>('0' + i % 10);
        paste += c;
        hash = hash * 31 + pc::char_key(static_cast<std::uint8_t>(c));
    }
    ASSERT_TRUE(session_->send_text("n"));
    ASSERT_TRUE(session_->wait_for_text("COUNT 0")) << session_->capture();
    ASSERT_TRUE(session_->send_text(paste));
    const std::string want = "COUNT 10240 HASH " + std::to_string(hash);
    EXPECT_TRUE(session_->wait_for_text(want, std::chrono::seconds(20))) << session_->row(10);
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, TerminalIsHandedBackOnEveryWayOut) {
    // One fresh probe per way out; the fixture started the first.
    struct Case {
        const char* name;
        const char* key;  // nullptr: SIGTERM sent to the probe
        int status;
    };
    const Case cases[] = {
        {"sigterm", nullptr, 128 + SIGTERM},
        {"exit()", "x", 3},
        {"abort()", "a", 128 + SIGABRT},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) start(80, 25, {});
        first = false;
        if (c.key) ASSERT_TRUE(session_->send_text(c.key));
        else ASSERT_EQ(::kill(probe_pid(), SIGTERM), 0);
        EXPECT_EQ(session_->wait_exit(), c.status);
        expect_terminal_restored();
    }
}

TEST_F(ProbeInTmux, AChildGetsTheTerminalAsFoundAndTheScreenComesBack) {
    ASSERT_TRUE(session_->send_text("c"));
    ASSERT_TRUE(session_->wait_for_text("CHILD OK")) << session_->capture();
    EXPECT_EQ(slurp(dir_ / "child.txt"), slurp(dir_ / "before.txt"));
    // Everything is drawn again after the child.
    EXPECT_EQ(session_->row(5), "READY");
    EXPECT_EQ(session_->row(2), "  \u2502\u263C\u263A\u2502");
    // Keys are read again.
    ASSERT_TRUE(session_->send_keys({"F2"}));
    EXPECT_TRUE(session_->wait_for_text("KEY 3C00")) << session_->capture();
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, TheVisiblePageIsTheOneDrawn) {
    ASSERT_TRUE(session_->send_text("p"));
    ASSERT_TRUE(session_->wait_for_text("PAGE ONE")) << session_->capture();
    EXPECT_EQ(session_->capture().find("READY"), std::string::npos);
    EXPECT_EQ(session_->row(3), std::string(30, ' ') + "PAGE ONE");
    ASSERT_TRUE(session_->send_text("p"));
    ASSERT_TRUE(session_->wait_for_text("READY")) << session_->capture();
    EXPECT_EQ(session_->capture().find("PAGE ONE"), std::string::npos);
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
}

TEST_F(ProbeInTmux, ScreenLargerThanTheTerminalIsCutAtItsEdges) {
    start(20, 8, {});
    EXPECT_EQ(session_->row(7), "TERM 8x20");
    EXPECT_EQ(session_->row(1), "  \u250C\u2500\u2500\u2510    \u2554\u2550\u2557");
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, EightColourTerminalShowsBrightAsBold) {
    start(80, 25, {{"TERM", "xterm"}});
    // Row 0 starts the capture, so its attributes are all spelled out there.
    const std::string hi = line_of(session_->capture_escapes(), 0);
    const auto at = hi.find("HI");
    ASSERT_NE(at, std::string::npos) << hi;
    EXPECT_NE(hi.rfind("\x1b[1m", at), std::string::npos) << hi;
    EXPECT_NE(hi.rfind("\x1b[31m", at), std::string::npos) << hi;
    EXPECT_EQ(hi.find("\x1b[91m"), std::string::npos) << hi;
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, WithoutUtf8BoxesAndArrowsUseTheTerminalsLineDrawingSet) {
    start(80, 25, {{"LANG", "C"}, {"LC_ALL", "C"}});
    // tmux shows a cell of its line-drawing set as the set's letter, between
    // shift-out and shift-in in the escaped capture.
    EXPECT_EQ(line_of(session_->capture(), 1), "  lqqk    lqk");
    EXPECT_NE(line_of(session_->capture_escapes(), 1).find("\x0elqqk"), std::string::npos)
        << line_of(session_->capture_escapes(), 1);
    // Arrows and triangles from the set, the block too; an accented letter
    // as its letter, pi and the degree sign from the set.
    EXPECT_EQ(line_of(session_->capture(), 13), "-.,+ -.,+ 0a e{f");
    ASSERT_TRUE(session_->send_keys({"F7"}));
    EXPECT_TRUE(session_->wait_for_text("KEY 4100")) << session_->capture();
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored();
}

TEST_F(ProbeInTmux, AResizedTerminalIsDrawnAgainAtItsNewSize) {
    // Cropped: a smaller terminal shows the top left, a larger one all of it.
    ASSERT_TRUE(session_->resize(40, 10));
    ASSERT_TRUE(session_->send_keys({"F2"}));
    EXPECT_TRUE(session_->wait_for_text("KEY 3C00")) << session_->capture();
    EXPECT_EQ(session_->row(5), "READY");
    ASSERT_TRUE(session_->resize(90, 30));
    EXPECT_TRUE(session_->wait_for_text("BOTTOM")) << session_->capture();
    EXPECT_EQ(session_->row(24), std::string(70, ' ') + "BOTTOM");
    EXPECT_EQ(session_->row(2), "  \u2502\u263C\u263A\u2502");
    session_->send_text("q");
    EXPECT_EQ(session_->wait_exit(), 0);
    expect_terminal_restored(true);
}

TEST_F(ProbeInTmux, AWholeScreenTooLargeForTheTerminalGivesWayToAMessage) {
    struct Case {
        const char* fit;
        int larger_row, larger_col;  // where the screen goes in 100 x 31
    };
    for (const Case& c : {Case{"whole", 0, 0}, Case{"centred", 3, 10}}) {
        SCOPED_TRACE(c.fit);
        start(80, 25, {{"PROBE_FIT", c.fit}});
        ASSERT_TRUE(session_->resize(60, 20));
        EXPECT_TRUE(session_->wait_for_text("The probe needs a terminal of at least 80 x 25;")) << session_->capture();
        EXPECT_TRUE(session_->wait_for_text("this one is 60 x 20.")) << session_->capture();
        EXPECT_EQ(session_->capture().find("READY"), std::string::npos) << session_->capture();
        // The program goes on meanwhile: a key typed now shows once it fits.
        ASSERT_TRUE(session_->send_keys({"F9"}));
        ASSERT_TRUE(session_->resize(100, 31));
        EXPECT_TRUE(session_->wait_for_text("KEY 4300")) << session_->capture();
        EXPECT_EQ(session_->capture().find("needs a terminal"), std::string::npos);
        EXPECT_EQ(session_->row(c.larger_row + 5), std::string(c.larger_col, ' ') + "READY");
        EXPECT_EQ(session_->row(c.larger_row + 24), std::string(c.larger_col + 70, ' ') + "BOTTOM");
        session_->send_text("q");
        EXPECT_EQ(session_->wait_exit(), 0);
        expect_terminal_restored(true);
    }
}

}  // namespace
