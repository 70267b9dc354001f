// What the host's text can do to the activity log: no escape sequence it
// sends acts again when the log is shown on a terminal; a flood fills the
// log only up to its limit; and logs that cannot be created or written
// are said on the status line and in the closing words.
#include <sys/stat.h>

#include <random>

#include "morvane/kit/ansi.h"
#include "support/case_names.h"
#include "support/morvane/fixture.h"

namespace {

using coretest::CoreTest;
using coretest::ReadFile;
using coretest::WriteFile;

// The host area set up as start-up leaves it, ANSI interpreted.
void StartHostArea() {
    v_color = 7;
    v_ansi = 1;
    initvid();
    v_wndsz = WNDSZ{0, 0, 12, 79};
    cls();
    initvid();
}

// The sequences of `log` as the program's own ANSI parser finds them when
// the log is replayed: each sequence is the bytes from the one that left
// the ground state to the one that returned to it, plus every 8-bit
// introducer not cancelled by the byte after it. Only "\x1b\x18" (ESC
// cancelled by CAN) is harmless.
std::vector<std::string> ReplayedSequences(const std::string& log) {
    std::vector<std::string> found;
    morvane::ansi::Parser parser;
    std::string current;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(log[i]);
        const bool was_in = parser.in_sequence();
        morvane::ansi::Action a = parser.feed(b);
        if (was_in || parser.in_sequence()) current += static_cast<char>(b);
        if (a.op != morvane::ansi::Op::None && a.op != morvane::ansi::Op::Print && a.op != morvane::ansi::Op::Control)
            current += "<acted>";
        if ((was_in || !current.empty()) && !parser.in_sequence()) {
            found.push_back(current);
            current.clear();
        }
        const bool introducer = b == 0x90 || b == 0x98 || b == 0x9B || b == 0x9D || b == 0x9E || b == 0x9F;
        if (introducer && (i + 1 == log.size() || log[i + 1] != '\x18'))
            found.push_back(std::string(1, static_cast<char>(b)) + "<not cancelled>");
    }
    if (!current.empty()) found.push_back(current + "<open>");
    return found;
}

// How many harmless, cancelled ESCs a list of sequences holds; the rest
// are faults.
std::vector<std::string> Harmful(const std::vector<std::string>& sequences) {
    std::vector<std::string> bad;
    for (const std::string& s : sequences)
        if (s != "\x1b\x18") bad.push_back(::testing::PrintToString(s));
    return bad;
}

struct HostileCase {
    const char* title;
    std::string host;
    std::string text;  // host text that must still stand in the log
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.title; }

const HostileCase kHostile[] = {
    {"a title set behind an aborted sequence", "\x1b\x18]0;owned\x07 after", "]0;owned"},
    {"a clear screen behind an aborted sequence", "\x1b\x18[2J after", "[2J after"},
    {"a clear screen behind SUB", "\x1b\x1a[2J after", "[2J after"},
    {"a clipboard write", "\x1b]52;c;aGVsbG8=\x07 after", "52;c;aGVsbG8="},
    {"a complete sequence followed by a bracket text", "\x1b[1m[2J after", "[2J after"},
    {"an escape aborted by a high byte", "\x1b\xe9[2J after", "[2J after"},
    {"an escape and a control inside it", "\x1b\n[2J after", "after"},
    {"an over-long sequence given up", "\x1b[" + std::string(80, '1') + "m[2J after", "after"},
    {"escape escape", "\x1b\x1b[2J after", "after"},
    {"8-bit CSI",
     "\x9b"
     "2J after",
     "2J after"},
    {"8-bit OSC in UTF-8",
     "\xc2\x9d"
     "0;owned\x07 after",
     "0;owned"},
    {"8-bit DCS and APC",
     "\x90q\x9c\x9f"
     "x\x9c after",
     "after"},
    {"a sequence at the very end", "text\x1b[", "text"},
};

class HostileText : public CoreTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileText, NoSequenceReplaysFromTheLog) {
    const HostileCase& c = GetParam();
    StartHostArea();
    logpt = OpenTextFile("MORVANE.LOG", "w");
    ASSERT_TRUE(logpt);
    for (unsigned char b : c.host) proc_rxch(b);
    CloseAllFiles();
    const std::string log = ReadFile("MORVANE.LOG");
    EXPECT_EQ(Harmful(ReplayedSequences(log)), std::vector<std::string>{}) << ::testing::PrintToString(log);
    EXPECT_NE(log.find(c.text), std::string::npos) << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Log, HostileText, ::testing::ValuesIn(kHostile), testsupport::TitleName{});

// Random bytes, dense in ESC, CAN, SUB, brackets and 8-bit introducers:
// whatever the mix, nothing in the log acts.
TEST_F(CoreTest, RandomHostBytesLeaveNoSequenceInTheLog) {
    StartHostArea();
    logpt = OpenTextFile("MORVANE.LOG", "w");
    ASSERT_TRUE(logpt);
    const char alphabet[] = "\x1b\x18\x1a[]P;0123m?\x07\n\r\x9b\x9d\x90\xc2 aZ";
    std::mt19937 random(1994);
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> any(0, 255);
    for (int i = 0; i < 200000; ++i)
        proc_rxch(i % 7 == 0 ? any(random) : static_cast<unsigned char>(alphabet[pick(random)]));
    CloseAllFiles();
    const std::string log = ReadFile("MORVANE.LOG");
    ASSERT_GT(log.size(), 10000u);
    const auto bad = Harmful(ReplayedSequences(log));
    EXPECT_TRUE(bad.empty()) << bad.size() << " sequences, the first " << bad.front();
}

// ---- The limit of host text ----

struct LimitCase {
    const char* title;
    const char* setting;  // MORVANE_LOG_LIMIT, or null for none
    long limit;           // what it gives
    bool complaint;       // the setting is refused on the status line
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.title; }

const LimitCase kLimits[] = {
    {"no setting: the default", nullptr, 32L << 20, false},
    {"bytes", "100", 100, false},
    {"kilobytes", "2K", 2048, false},
    {"megabytes", "1m", 1L << 20, false},
    {"none at all", "0", 0, false},
    {"not a size", "lots", 32L << 20, true},
    {"a size and more", "5MB", 32L << 20, true},
    {"too large to hold", "99999999999999999999", 32L << 20, true},
    {"negative", "-5", 32L << 20, true},
};

class LogLimit : public CoreTest, public ::testing::WithParamInterface<LimitCase> {
protected:
    void TearDown() override {
        ::unsetenv("MORVANE_LOG_LIMIT");
        CoreTest::TearDown();
    }
};

TEST_P(LogLimit, IsReadWhenTheLogOpens) {
    const LimitCase& c = GetParam();
    if (c.setting) ::setenv("MORVANE_LOG_LIMIT", c.setting, 1);
    else ::unsetenv("MORVANE_LOG_LIMIT");
    OpenMainWindow();
    OpenActivityLog();
    ASSERT_TRUE(logpt);
    EXPECT_EQ(LogHostLimit, c.limit);
    CloseAllFiles();
    const std::string log = ReadFile("MORVANE.LOG");
    EXPECT_EQ(log.find("MORVANE_LOG_LIMIT is not a size: 33554432 bytes it is") != std::string::npos, c.complaint)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Setting, LogLimit, ::testing::ValuesIn(kLimits), testsupport::TitleName{});

TEST_F(CoreTest, AFloodFillsTheLogOnlyToItsLimitAndSaysSoOnce) {
    ::setenv("MORVANE_LOG_LIMIT", "1K", 1);
    OpenMainWindow();
    StartHostArea();
    OpenActivityLog();
    ::unsetenv("MORVANE_LOG_LIMIT");
    ASSERT_TRUE(logpt);
    PutStatus("Logging onto Internet site", 0, 0);
    for (int i = 0; i < 100000; ++i) proc_rxch(i % 50 == 49 ? '\n' : 'y');
    PutStatus("Exiting normally.", 0, 0);
    CloseAllFiles();
    const std::string log = ReadFile("MORVANE.LOG");
    const std::string stamp = " 03/03/1994 14:05:09 ";
    std::string host;
    for (int i = 0; i < 1024; ++i) host += i % 50 == 49 ? "\r\n" : "y";
    EXPECT_EQ(log, "\r\n" + stamp + "Logging onto Internet site\r\n" + host + "\r\n" + stamp +
                       "Log limit of 1024 bytes reached: host text not logged\r\n\r\n" + stamp +
                       "Exiting normally.\r\n");
}

TEST_F(CoreTest, AListingCaptureKeepsAtMostTheLimit) {
    std::FILE* f = OpenTextFile("AABBCC.DD", "w", 10);
    ASSERT_TRUE(f);
    std::fputs("line one\nline two\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(ReadFile("AABBCC.DD"), "line one\r\nl");
}

// ---- Logs that cannot be kept ----

// The main window's text, rows joined by line feeds.
std::string MainWindowText() {
    std::string all = pc::screen().dump_text(), out, line;
    std::istringstream in(all);
    for (int r = 0; std::getline(in, line); ++r)
        if (r > 13 && r < 24) out += line + "\n";
    return out;
}

// A directory in the way of each log: the log cannot be made, which is
// said once on the status line and again at the end; the run goes on.
TEST_F(CoreTest, LogsThatCannotBeMadeAreSaidOnceAndAtTheEnd) {
    ASSERT_EQ(::mkdir("MORVANE.LOG", 0755), 0);
    ASSERT_EQ(::mkdir("ERROR.LOG", 0755), 0);
    OpenMainWindow();
    OpenActivityLog();
    EXPECT_EQ(logpt, nullptr);
    EXPECT_EQ(ErrorMsg("File transfer failed:", "a.zip", 0), 0);
    EXPECT_EQ(ErrorMsg("File transfer failed:", "b.zip", 0), 0);
    const std::string shown = MainWindowText();
    EXPECT_NE(shown.find("Cannot create MORVANE.LOG - Is a directory"), std::string::npos) << shown;
    const std::size_t first = shown.find("Cannot write ERROR.LOG - Is a directory");
    EXPECT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.find("Cannot write ERROR.LOG", first + 1), std::string::npos) << "once: " << shown;

    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    PrintFileTrouble(out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size),
              "MORVANE: could not create MORVANE.LOG: Is a directory\n"
              "MORVANE: could not write ERROR.LOG: Is a directory\n");
    std::free(text);
}

}  // namespace
