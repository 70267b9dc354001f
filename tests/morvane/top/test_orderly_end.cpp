// The orderly end and the plain terminal: terminal mode before the logout
// when asked to remain on line, keys to the line and host text to the
// screen, the main window back afterwards, and termination signals ending
// the real program in order.
#include <functional>

#include "morvane/terminal/term.h"
#include "support/morvane/fixture.h"
#include "tests/support/screen_dump.h"

namespace {

using coretest::CoreTest;
using coretest::ExitCalled;
using coretest::ReadFile;
using coretest::RunProgram;
using coretest::ScratchDir;
using coretest::WriteFile;

using namespace std::chrono_literals;

// Row `r` of the screen as text: the shared reader.
using testsupport::ScreenRow;

class Terminal : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OpenLineAndScreen();
        v_ansi = 1;
    }
    // Types keys at the given program times (after now).
    void KeysAt(pc::Millis after, std::vector<std::uint16_t> keys) {
        for (std::uint16_t k : keys) {
            clock.at(clock.now() + after, [k] { pc::keyboard().push(k); });
            after += 10;
        }
    }
};

TEST_F(Terminal, KeysGoToTheLineHostTextToTheScreenAndAltXOnlyLeaves) {
    RemainOnline = RemainAtSite = 1;
    HostAt(clock.now() + 50, "\x1b[1mhello\x1b[0m from the host");
    KeysAt(100, {pc::char_key('l'), pc::char_key('s'), pc::key::Enter, pc::key::F6});
    pc::Cell title{};
    clock.at(clock.now() + 150, [&] { title = pc::screen().get(24, 3); });
    KeysAt(200, {pc::key::AltX});
    GoToTerminal(0);
    EXPECT_EQ(Sent(), "ls\r");  // no local echo, F6 sends nothing
    EXPECT_EQ(ScreenRow(0).substr(0, 19), "hello from the host");
    EXPECT_EQ(title, (pc::Cell{'T', 0x5F}));
    EXPECT_EQ(RemainOnline, 0);
    EXPECT_EQ(RemainAtSite, 0);
    EXPECT_EQ(TerminalMode, 0);
    // The main window is back at Row with its status bar; the host text stays.
    EXPECT_EQ(pc::screen().get(13, 0), (pc::Cell{0xDA, 0x19}));
    EXPECT_NE(ScreenRow(13).find(kMainTitle), std::string::npos);
    EXPECT_EQ(ScreenRow(24).substr(2, 11), " ALT-X Exit");
    EXPECT_EQ(v_wndsz.bottom_row, 12);
}

TEST_F(Terminal, TheStandaloneTerminalHasTheWholeScreenAndItsOwnTitle) {
    pc::Cell title{};
    std::string row24;
    clock.at(clock.now() + 50, [&] {
        title = pc::screen().get(24, 0);
        row24 = ScreenRow(24);
    });
    KeysAt(100, {pc::key::AltQ});
    GoToTerminal(99);
    EXPECT_EQ(row24, "   Terminal Mode        [LeftArrow] For Menu          ALT-X exits the program   ");
    EXPECT_EQ(title.attr, 0x5F);
    EXPECT_EQ(v_wndsz.bottom_row, 23);  // the caller ends the program; nothing reopened
}

TEST_F(Terminal, OrderlyEndWaitsInTerminalModeWhenAskedToRemainOnline) {
    RemainOnline = 1;
    logpt = std::fopen("MORVANE.LOG", "wb");
    KeysAt(100, {pc::char_key('w'), pc::key::AltQ});
    try {
        exit_term();
        FAIL() << "the orderly end returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(Sent(), "bye\rwlogout\r\r+++ATH0\r");
    EXPECT_EQ(ReadFile("MORVANE.LOG"), "\n 03/03/1994 14:05:09 Exiting normally.\n");
}

TEST_F(Terminal, TheOrderlyEndDoesNothingInTerminalMode) {
    TerminalMode = 1;
    exit_term();  // returns: terminal mode leaves on Alt-X itself
    EXPECT_EQ(Sent(), "");
    TerminalMode = 0;
}

TEST_F(Terminal, TheOrderlyEndRemovesTheListingCaptureAndShowsPageZero) {
    WriteFile("AABBCC.DD", "left over");
    ScreenBlank = 1;
    setvpage(1);
    Speed = 4;
    const pc::Millis start = clock.now();
    EXPECT_THROW(exit_term(), ExitCalled);
    EXPECT_FALSE(std::filesystem::exists("AABBCC.DD"));
    EXPECT_EQ(pc::screen().visible_page(), 0);
    // Not the fast speed: three seconds before the logout, then the hang-up.
    EXPECT_GE(clock.now() - start, 3000 + 1000 + 4000);
}

// One thing the far end of the line saw during the orderly end: bytes,
// or a change of DTR ("DTR 0" / "DTR 1"), at a program time.
struct LineEvent {
    pc::Millis at;
    std::string what;
};

struct EndCase {
    const char* title;
    int speed;
    std::vector<LineEvent> trace;  // times after the call
    pc::Millis status_at;          // when "Exiting normally." is shown
    pc::Millis ends_at;            // when the program leaves
};

const EndCase kEndCases[] = {
    {"fast: bye and logout together, then the hang-up's pauses",
     1,
     {{0, "bye\rlogout\r\r"}, {1000, "DTR 0"}, {2200, "+++"}, {3400, "ATH0\r"}},
     0,
     5400},
    {"any other speed: three seconds between bye and logout",
     2,
     {{0, "bye\r"}, {3000, "logout\r\r"}, {4000, "DTR 0"}, {5200, "+++"}, {6400, "ATH0\r"}},
     3000,
     8400},
};

TEST_F(Terminal, TheOrderlyEndLogsOffAndHangsUpStepByStepWithItsPauses) {
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.title);
        Speed = c.speed;
        const pc::Millis start = clock.now();
        // Samples the far end every 10 ms: what arrived and DTR changes.
        std::vector<LineEvent> trace;
        bool line_dtr = control->dtr;
        std::function<void()> sample = [&] {
            std::string got = Sent();
            if (!got.empty()) {
                if (!trace.empty() && trace.back().at == clock.now() - start) trace.back().what += got;
                else trace.push_back({clock.now() - start, got});
            }
            if (control->dtr != line_dtr) {
                line_dtr = control->dtr;
                trace.push_back({clock.now() - start, line_dtr ? "DTR 1" : "DTR 0"});
            }
            if (clock.now() - start < 20000) clock.at(clock.now() + 10, sample);
        };
        clock.at(start, sample);
        // The screen half a second into the end, and once the status is out.
        std::string box_row;
        std::uint8_t box_text_attr = 0, box_frame_attr = 0;
        clock.at(start + 500, [&] {
            box_row = ScreenRow(6).substr(21, 37);
            box_text_attr = pc::screen().get(6, 31).attr;
            box_frame_attr = pc::screen().get(4, 20).attr;
        });
        int status_row = -1;
        std::uint8_t status_attr = 0;
        clock.at(start + c.status_at + 500, [&] {
            for (int r = 14; r < 24; ++r) {
                std::size_t at = ScreenRow(r).find("Exiting normally.");
                if (at == std::string::npos) continue;
                status_row = r;
                status_attr = pc::screen().get(r, static_cast<int>(at)).attr;
            }
        });
        pc::Millis ended = -1;
        try {
            exit_term();
            FAIL() << "the orderly end returned";
        } catch (const ExitCalled& e) {
            EXPECT_EQ(e.status, 0);
            ended = clock.now() - start;
        }
        ASSERT_EQ(trace.size(), c.trace.size()) << "first: " << (trace.empty() ? "" : trace[0].what);
        for (std::size_t i = 0; i < trace.size(); ++i) {
            EXPECT_EQ(trace[i].what, c.trace[i].what);
            EXPECT_NEAR(static_cast<double>(trace[i].at), static_cast<double>(c.trace[i].at), 20.0) << trace[i].what;
        }
        EXPECT_NEAR(static_cast<double>(ended), static_cast<double>(c.ends_at), 20.0);
        // "Disconnecting..." centred in its small window, in its colours.
        EXPECT_EQ(box_row, std::string(10, ' ') + "Disconnecting..." + std::string(11, ' '));
        EXPECT_EQ(box_text_attr, 0xDF);
        EXPECT_EQ(box_frame_attr, 0x50);
        // The status line went to the main window, not the small one.
        EXPECT_GE(status_row, 14);
        EXPECT_EQ(status_attr, 0x1E);
        // The next case starts from a fresh line and screen.
        async_close(port);
        OpenMemoryLine();
        OpenMainWindow();
        dtr = 1;
    }
}

TEST(SignalEnd, TerminationSignalsEndTheRunInOrder) {
    coretest::SilentPort line;
    ASSERT_TRUE(line.ok());
    {
        SCOPED_TRACE("the stand-alone terminal");
        ScratchDir dir;
        // The set-up string's carriage return goes out once the terminal runs.
        auto r = RunProgram("morvane", {"/TERM"}, dir.path(), {line.env(), "MORVANE_TIME_SCALE=0.01"}, "", 20s,
                            [&] { return line.saw("\r"); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n\n\n\n Thank you for using MORVANE\n\n");
        EXPECT_EQ(line.sent(), "\r+++ATH0\r");  // no settings read: an empty set-up string
        EXPECT_FALSE(std::filesystem::exists("MORVANE.LOG"));
    }
    for (auto [signo, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(std::string(name) + " while dialling");
        ScratchDir dir;
        WriteFile("AGENDA.1", "ftp x\n");
        WriteFile("MORVANE.CFG", "5551234 PHONE NUMBER\n");
        auto r = RunProgram(
            "morvane", {}, dir.path(), {line.env(), "MORVANE_TIME_SCALE=0.01"}, "", 20s,
            [&] { return line.saw("ATDT 5551234\r"); }, signo);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n\n\n\n Thank you for using MORVANE\n\n");
        std::string sent = line.sent();
        EXPECT_EQ(sent.find("\rATDT 5551234\r"), 0u) << sent;
        EXPECT_NE(sent.find("bye\rlogout\r\r+++ATH0\r"), std::string::npos) << sent;
        // Which signal ended the run, and that the agenda was not done, first.
        const std::string log = ReadFile("MORVANE.LOG");
        const std::size_t said = log.find(std::string(" Ended by ") + name + ": agenda unfinished\r\n");
        EXPECT_NE(said, std::string::npos) << log;
        EXPECT_GT(log.find(" Exiting normally.\r\n"), said) << log;
        EXPECT_NE(log.find(" Exiting normally.\r\n"), std::string::npos) << log;
    }
}

}  // namespace
