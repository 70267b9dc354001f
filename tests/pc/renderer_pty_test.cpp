// The renderer's output on a pseudo-terminal: after the first picture, a
// change sends only the changed cells, and a flush with nothing changed
// sends nothing at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kProbe = std::string(MORVANE_BIN_DIR) + "/pc_render_probe";

// The probe on the slave side of a pseudo-terminal of 80 x 25.
class ProbeOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::execl(kProbe.c_str(), kProbe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string first = read_until_quiet();
        ASSERT_NE(first.find("READY"), std::string::npos) << first;
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Everything the probe writes until it has been quiet for a while.
    std::string read_until_quiet(int quiet_ms = 200) {
        std::string out;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            int n = ::poll(&p, 1, quiet_ms);
            if (n <= 0) return out;
            char buf[4096];
            ssize_t got = ::read(master_, buf, sizeof buf);
            if (got <= 0) return out;
            out.append(buf, static_cast<size_t>(got));
        }
    }
    // Types bytes to the probe.
    void type(const std::string& s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    int master_ = -1;
    pid_t pid_ = -1;
};

TEST_F(ProbeOnPty, AChangeSendsOnlyTheChangedCells) {
    type("z");
    const std::string change = read_until_quiet();
    EXPECT_NE(change.find("KEY 2C7A"), std::string::npos) << change;
    EXPECT_LT(change.size(), 120u) << change;  // the whole screen is thousands of bytes

    type("z");  // the same key again: nothing on the screen changes
    EXPECT_EQ(read_until_quiet(), "");

    type("Z");  // 0x2C5A: one cell of the shown code differs
    const std::string one = read_until_quiet();
    EXPECT_NE(one.find('5'), std::string::npos) << one;
    EXPECT_EQ(one.find("KEY"), std::string::npos) << one;
    EXPECT_EQ(one.find("2C"), std::string::npos) << one;
    EXPECT_LT(one.size(), 80u) << one;  // one cell, a cursor move and colours
}

// What a terminal shows of output: the text without control sequences
// (CSI ones, character-set choices, keypad modes) and control bytes.
std::string WithoutControls(const std::string& out) {
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c != '\x1b') {
            if (static_cast<unsigned char>(c) >= 0x20) text += c;
            continue;
        }
        if (i + 1 >= out.size()) break;
        const char next = out[++i];
        if (next == '[') {
            while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7E)) ++i;
            ++i;  // the final byte
        } else if (next == '(' || next == ')') {
            ++i;  // the set's name
        }
    }
    return text;
}

// The probe on a pseudo-terminal of 80 x 25 with the given TERM and locale.
class PtyProbe {
public:
    PtyProbe(const char* term, const char* lang) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            ::setenv("TERM", term, 1);
            ::setenv("LANG", lang, 1);
            ::setenv("LC_ALL", lang, 1);
            ::execl(kProbe.c_str(), kProbe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PtyProbe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Everything the probe writes until it has been quiet for a while.
    std::string read_until_quiet() {
        std::string out;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 300) <= 0) return out;
            char buf[4096];
            const ssize_t got = ::read(master_, buf, sizeof buf);
            if (got <= 0) return out;
            out.append(buf, static_cast<size_t>(got));
        }
    }
    // Types bytes to the probe, in one write.
    bool type(const std::string& s) { return ::write(master_, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

// What the probe drew at first with the given TERM and LANG=C.
std::string FirstPictureWithoutUtf8(const char* term) {
    PtyProbe probe(term, "C");
    return probe.read_until_quiet();
}

TEST(ProbeOnOtherTerminals, TheirOwnKeySequencesAreKnown) {
    struct Case {
        const char* term;
        std::string typed;
        const char* last;  // the probe's four last keys
    };
    const Case cases[] = {
        // TERM=linux: F1, keypad plus in application mode, Shift-Tab as ESC
        // Tab; ESC O S is F4 on a terminal that only calls itself linux
        // (tmux, ssh from an xterm), the keypad's minus on the console alone.
        {"linux", "\x1b[[A\x1bOl\x1bOS\x1b\t", "LAST 3B00 4E2B 3E00 0F00"},
        // A vt100's F5 and F10 from its terminfo entry; its PF1 is F1.
        {"vt100", "\x1bOt\x1bOx\x1bOP\x1b[B", "LAST 3F00 4400 3B00 5000"},
        // xterm: the same SS3 bytes are F4 and F1 there.
        {"xterm-256color", "\x1bOS\x1bOP\x1bOk\x1b[6;5~", "LAST 3E00 3B00 4E2B 7600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtyProbe probe(c.term, "C.UTF-8");
        ASSERT_NE(probe.read_until_quiet().find("READY"), std::string::npos);
        ASSERT_TRUE(probe.type("n"));
        probe.read_until_quiet();
        ASSERT_TRUE(probe.type(c.typed));
        const std::string shown = probe.read_until_quiet();
        EXPECT_NE(shown.find(c.last), std::string::npos) << shown;
    }
}

TEST(ProbeWithoutUtf8, OnlyAsciiIsSentAndBoxesUseTheTerminalsLineDrawingSet) {
    struct Case {
        const char* term;
        const char* box;        // the top of the single-line box as sent
        const char* enter_set;  // how the entry enters its line-drawing set
    };
    const Case cases[] = {
        {"vt100", "lqqk", "\x0e"},  // shift out, after the set was given as G1
        {"sun", "+--+", nullptr},   // no acsc: ASCII corners and lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        const std::string out = FirstPictureWithoutUtf8(c.term);
        ASSERT_NE(out.find("READY"), std::string::npos) << out;
        for (unsigned char b : out) EXPECT_LT(b, 0x80) << "a byte beyond ASCII";
        EXPECT_NE(out.find(c.box), std::string::npos) << out;
        if (c.enter_set) {
            EXPECT_NE(out.find(c.enter_set), std::string::npos) << out;
        }
        // Arrows and triangles the set lacks are ASCII, never '?'.
        EXPECT_NE(out.find("^v<> ^v<>"), std::string::npos) << out;
        const std::string text = WithoutControls(out);
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
    }
}

}  // namespace
