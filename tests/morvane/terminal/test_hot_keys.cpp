// Every hot key in and out of terminal mode, as one table: the keys
// pressed, the mode, and exactly what changed: the globals, the cells with
// their attributes, the bytes on the line; with what shows while a key's
// window is up and how long the key held the program.
#include <functional>
#include <optional>

#include "morvane/terminal/keys.h"
#include "morvane/terminal/term.h"
#include "support/case_names.h"
#include "support/morvane/terminal_fixture.h"

namespace {

using coretest::ExitCalled;
using coretest::WriteFile;
using termtest::At;
using termtest::InteriorRow;
using termtest::Rep;
using termtest::Run;
using termtest::TopFrame;
namespace key = pc::key;

constexpr std::uint16_t kCtrlC = 0x2E03;

enum class Mode { Outside, Terminal };

struct HotKeyCase {
    const char* title;
    Mode mode;
    std::vector<std::uint16_t> keys;
    // Globals that changed, with their new values; the rest must not.
    std::map<std::string, int> globals = {};
    // Cells that changed; the rest must not.
    std::vector<Run> cells = {};
    // Bytes the line received.
    std::string line = {};
    // Extra set-up before the keys (and before the state is first read).
    std::function<void()> setup = {};
    // Keys pushed later, ms after the first key.
    std::vector<std::pair<pc::Millis, std::uint16_t>> late = {};
    // The program ended with this status (cells then: the screen is blank).
    std::optional<int> exits = {};
    // While the keys act, `during_at` ms after the first: runs shown and globals.
    pc::Millis during_at = 0;
    std::vector<Run> during = {};
    std::map<std::string, int> during_globals = {};
    // Program time the keys held the program (outside terminal mode).
    std::optional<pc::Millis> takes = {};
    // Standard output written.
    std::string out = {};
};
void PrintTo(const HotKeyCase& c, std::ostream* os) { *os << c.title; }

// The help window's title and lines, centred in its colours.
std::vector<Run> HelpWindow() {
    std::vector<Run> runs = {At(3, 10, "\xda" + Rep(12, 0xC4), 0x4F),
                             At(3, 23, "  HELP  - Press Any Key to Exit  ", 0x4B)};
    const char* lines[] = {"F1  -   Help                   ", "F7  -   Change Speed (Fast ...)",
                           "[LEFT]   Command menu          "};
    const int rows[] = {5, 11, 20};
    for (int i = 0; i < 3; ++i) runs.push_back(At(rows[i], 24, lines[i], 0x4E));
    runs.push_back(At(14, 11, Rep(57, ' '), 0x4F));  // line 10 stays empty
    return runs;
}

const HotKeyCase kCases[] = {
    // ---- keypad plus: the end, at once, in every mode ----
    {.title = "keypad plus ends at once without hang-up and sends nothing",
     .mode = Mode::Outside,
     .keys = {key::KeypadPlus},
     .exits = 0},
    {.title = "keypad plus ends at once also in terminal mode",
     .mode = Mode::Terminal,
     .keys = {key::KeypadPlus},
     .exits = 0},

    // ---- Tab and Shift-Tab: the boundary between rows 12 and 24 ----
    {.title = "Shift-Tab moves the boundary up a row",
     .mode = Mode::Outside,
     .keys = {key::ShiftTab},
     .globals = {{"Row", 12}, {"area bottom", 11}},
     .cells = {TopFrame(12)[0], TopFrame(12)[1], TopFrame(12)[2], InteriorRow(13)}},
    {.title = "Tab moves the boundary down a row",
     .mode = Mode::Outside,
     .keys = {key::Tab},
     .globals = {{"Row", 14}, {"area bottom", 13}},
     .cells = {At(13, 0, Rep(80, ' '), 0x07), TopFrame(14)[0], TopFrame(14)[1], TopFrame(14)[2]}},
    {.title = "Tab twice and Shift-Tab twice leave the screen as it was",
     .mode = Mode::Outside,
     .keys = {key::Tab, key::Tab, key::ShiftTab, key::ShiftTab}},
    {.title = "Shift-Tab at row 12 changes nothing",
     .mode = Mode::Outside,
     .keys = {key::ShiftTab},
     .setup =
         [] {
             for (int i = 0; i < 1; ++i) proc_keypress(key::ShiftTab);
         }},
    {.title = "Tab at row 24 changes nothing",
     .mode = Mode::Outside,
     .keys = {key::Tab},
     .setup =
         [] {
             for (int i = 0; i < 11; ++i) proc_keypress(key::Tab);
         }},
    {.title = "Tab in terminal mode reaches the host as a tab",
     .mode = Mode::Terminal,
     .keys = {key::Tab},
     .line = "\t"},
    {.title = "Shift-Tab in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::ShiftTab}},
    {.title = "Ctrl-C in terminal mode reaches the host", .mode = Mode::Terminal, .keys = {kCtrlC}, .line = "\x03"},

    // ---- F1 help: four seconds, no key read meanwhile ----
    {.title = "F1 shows the help for four seconds and leaves the screen as it was",
     .mode = Mode::Outside,
     .keys = {key::F1},
     .during_at = 3900,
     .during = HelpWindow(),
     .takes = 4000},
    {.title = "a key pressed during the help is handled after it",
     .mode = Mode::Outside,
     .keys = {key::F1},
     .globals = {{"Speed", 2}, {"szTIMEOUT", 60}},
     .cells = {At(24, 24, "Med ", 0x17)},
     .late = {{1000, key::F7}},
     .during_at = 2000,
     .during = {At(24, 24, "Fast", 0x17), At(5, 24, "F1  -   Help", 0x4E)},
     .during_globals = {{"Speed", 1}},
     .takes = 4000},
    {.title = "F1 in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::F1}},

    // ---- F2 pause: until a key, which has no other effect ----
    {.title = "F2 pauses until a key and the key does nothing else",
     .mode = Mode::Outside,
     .keys = {key::F2},
     .late = {{2500, key::F7}},
     .during_at = 2000,
     .during = {At(8, 20, "\xda" + Rep(10, 0xC4), 0x2F), At(8, 31, "   Pausing...   ", 0x20),
                At(9, 31, "MORVANE is Paused", 0xAB), At(10, 21, Rep(37, ' '), 0x20)},
     .takes = 2500},
    {.title = "F2 in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::F2}},

    // ---- F3 blank screen ----
    {.title = "F3 shows the blank page with the host area a small box on it",
     .mode = Mode::Outside,
     .keys = {key::F3},
     .globals = {{"ScreenBlank", 1}, {"page shown", 1}, {"area bottom", 1}, {"area right", 2}}},
    {.title = "F3 twice brings the screen back as it was", .mode = Mode::Outside, .keys = {key::F3, key::F3}},
    {.title = "F3 in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::F3}},

    // ---- F4 and F5: blinking labels on the top frame line ----
    {.title = "F4 sets Remain at Site with its blinking label",
     .mode = Mode::Outside,
     .keys = {key::F4},
     .globals = {{"RemainAtSite", 1}},
     .cells = {At(13, 2, "Remain at Site", 0x9F)}},
    {.title = "F4 twice leaves the border as it was and the flag off",
     .mode = Mode::Outside,
     .keys = {key::F4, key::F4}},
    {.title = "F4 in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::F4}},
    {.title = "F5 sets Remain Online with its blinking label",
     .mode = Mode::Outside,
     .keys = {key::F5},
     .globals = {{"RemainOnline", 1}},
     .cells = {At(13, 62, "Remain Online", 0x9F)}},
    {.title = "F5 twice leaves the border as it was and the flag off",
     .mode = Mode::Outside,
     .keys = {key::F5, key::F5}},
    {.title = "F5 in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::F5}},
    {.title = "the labels follow the boundary when it moves",
     .mode = Mode::Outside,
     .keys = {key::F4, key::F5, key::Tab},
     .globals = {{"RemainAtSite", 1}, {"RemainOnline", 1}, {"Row", 14}, {"area bottom", 13}},
     .cells = {At(13, 0, Rep(80, ' '), 0x07),
               At(14, 0,
                  "\xda"
                  "\xc4",
                  0x19),
               At(14, 2, "Remain at Site", 0x9F), At(14, 16, Rep(5, 0xC4), 0x19), At(14, 21, kMainTitle, 0x12),
               At(14, 59, Rep(3, 0xC4), 0x19), At(14, 62, "Remain Online", 0x9F),
               At(14, 75, Rep(4, 0xC4) + "\xbf", 0x19)}},

    // ---- F6: the running wait ends ----
    {.title = "F6 ends the running wait",
     .mode = Mode::Outside,
     .keys = {key::F6},
     .globals = {{"Waiting", 0}},
     .setup = [] { Waiting = 1; }},
    {.title = "F6 ends the running wait also in terminal mode",
     .mode = Mode::Terminal,
     .keys = {key::F6},
     .globals = {{"Waiting", 0}},
     .setup = [] { Waiting = 1; }},

    // ---- F7: Fast, Med, Slow, Snail ----
    {.title = "F7 goes to Med with its label and time-out",
     .mode = Mode::Outside,
     .keys = {key::F7},
     .globals = {{"Speed", 2}, {"szTIMEOUT", 60}},
     .cells = {At(24, 24, "Med ", 0x17)}},
    {.title = "F7 three times goes to Snail",
     .mode = Mode::Outside,
     .keys = {key::F7, key::F7, key::F7},
     .globals = {{"Speed", 4}, {"szTIMEOUT", 300}},
     .cells = {At(24, 24, "Snail", 0x17)}},
    {.title = "F7 four times brings back the speed, time-out and label it started from",
     .mode = Mode::Outside,
     .keys = {key::F7, key::F7, key::F7, key::F7}},
    {.title = "F7 from Snail gives the label's last cell back to the frame",
     .mode = Mode::Outside,
     .keys = {key::F7},
     .globals = {{"Speed", 1}, {"szTIMEOUT", 30}},
     .cells = {At(24, 24, "Fast", 0x17), At(24, 28, "\xc4", 0x19)},
     .setup =
         [] {
             Speed = 4;
             szTIMEOUT = 300;
             PaintTheBox();  // " SNAIL" from column 23
         }},
    {.title = "F7 in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::F7}},

    // ---- Alt-H: hang-up ----
    {.title = "Alt-H hangs up",
     .mode = Mode::Outside,
     .keys = {key::AltH},
     .globals = {{"DTR changes", 1}},
     .line = "+++ATH0\r",
     .takes = 4400},
    {.title = "Alt-H hangs up also in terminal mode",
     .mode = Mode::Terminal,
     .keys = {key::AltH},
     .globals = {{"DTR changes", 1}},
     .line = "+++ATH0\r"},

    // ---- Alt-X: the orderly end; nothing in terminal mode ----
    {.title = "Alt-X takes the orderly end",
     .mode = Mode::Outside,
     .keys = {key::AltX},
     .line = "bye\rlogout\r\r+++ATH0\r",
     .exits = 0,
     .out = "\n\n\n\n Thank you for using MORVANE\n\n"},

    // ---- Alt-T: terminal mode, quietly; not from inside it ----
    {.title = "Alt-T enters terminal mode quietly and Alt-Q brings the window back",
     .mode = Mode::Outside,
     .keys = {key::F4, key::AltT},
     .cells = {At(0, 0, "     ", 0x07)},  // the host text, cleared by terminal mode
     .line = "ls",
     .setup = [] { d_str("hello"); },
     .late = {{10, 'l'}, {20, 's'}, {40, key::AltQ}},
     .during_at = 30,
     .during = {At(24, 0, "   Terminal Mode        [LeftArrow] For menu          ALT-Q returns to MORVANE  ", 0x5F)},
     .during_globals = {{"TerminalMode", 1}, {"RemainAtSite", 0}, {"area bottom", 23}}},
    {.title = "Alt-T in terminal mode does nothing", .mode = Mode::Terminal, .keys = {key::AltT}},
    {.title = "Alt-Q outside terminal mode does nothing", .mode = Mode::Outside, .keys = {key::AltQ}},

    // ---- Left arrow: the command menu, in terminal mode only ----
    {.title = "Left outside terminal mode does nothing",
     .mode = Mode::Outside,
     .keys = {key::Left},
     .setup = [] { WriteFile("COMMANDS.MRV", "ls\n"); }},
    {.title = "Left in terminal mode sends the line chosen with its line break and a CR",
     .mode = Mode::Terminal,
     .keys = {key::Left, key::Down, key::Enter},
     .line = "pwd\n\r",
     .setup = [] { WriteFile("COMMANDS.MRV", "ls -l\npwd\n"); },
     .during_at = 5,
     .during = {At(2, 10, "\xda" + Rep(54, 0xC4) + "\xbf", 0x20), At(3, 11, " ls -l ", 0x1E),
                At(4, 11, " pwd ", 0x2F)}},

    // ---- PgDn: the receive step ----
    {.title = "PgDn runs the receive step on the line with the screen put back after it",
     .mode = Mode::Outside,
     .keys = {key::PgDn},
     .line = "RECEIVED",
     .setup = [] { CopyCut(CustomZmodem, sizeof CustomZmodem, "printf RECEIVED"); },
     .during_at = 5,
     .during = {At(0, 0, Rep(80, ' '), 0x07), At(13, 0, Rep(80, ' '), 0x07), At(24, 1, Rep(79, ' '), 0x07)}},
    {.title = "PgDn runs the receive step also in terminal mode",
     .mode = Mode::Terminal,
     .keys = {key::PgDn},
     .line = "RECEIVED",
     .setup = [] { CopyCut(CustomZmodem, sizeof CustomZmodem, "printf RECEIVED"); },
     .during_at = 15,
     .during = {At(24, 0, Rep(80, ' '), 0x07)}},

    // ---- keys without an action ----
    {.title = "F8 F9 F10 and other keys do nothing",
     .mode = Mode::Outside,
     .keys = {key::F8, key::F9, key::F10, key::Home, key::Up, 'a', key::Enter}},
    {.title = "characters reach the host in terminal mode with no echo",
     .mode = Mode::Terminal,
     .keys = {'a', key::Enter, key::Esc, key::Backspace},
     .line = "a\r\x1b\x08"},
};

class HotKeys : public termtest::TerminalTest, public ::testing::WithParamInterface<HotKeyCase> {
protected:
    // Reads the keys as the main loop does: each one as it comes, and any
    // key left waiting after it.
    void ReadKeysOutside(const std::vector<std::uint16_t>& keys) {
        for (std::uint16_t k : keys) {
            pc::keyboard().push(k);
            while (KeyWaiting()) proc_keypress(TakeKey());
        }
    }
    // Schedules the late keys and the look at the screen while keys act.
    void ScheduleFrom(pc::Millis start) {
        const HotKeyCase& c = GetParam();
        for (auto [after, k] : c.late) clock.at(start + after, [k = k] { pc::keyboard().push(k); });
        if (!c.during.empty() || !c.during_globals.empty()) clock.at(start + c.during_at, [this] { during_ = Now(); });
    }

    std::optional<termtest::State> during_;
};

TEST_P(HotKeys, ChangeExactlyWhatTheirRowSays) {
    const HotKeyCase& c = GetParam();
    logpt = std::fopen("MORVANE.LOG", "wb");
    if (c.setup) c.setup();
    Sent();
    termtest::State before, after;
    std::optional<int> status;
    pc::Millis took = 0;
    testing::internal::CaptureStdout();
    try {
        if (c.mode == Mode::Outside) {
            before = Now();
            const pc::Millis start = clock.now();
            ScheduleFrom(start);
            ReadKeysOutside(c.keys);
            took = clock.now() - start;
            after = Now();
        } else {
            // Inside the terminal loop: the state once terminal mode runs,
            // the keys, the state again, then Alt-Q.
            const pc::Millis start = clock.now() + 10;
            clock.at(start - 5, [&] { before = Now(); });
            ScheduleFrom(start);
            const pc::Millis end = KeysAt(10, c.keys) + 30000;
            clock.at(clock.now() + end, [&] { after = Now(); });
            KeysAt(end + 10, {key::AltQ});
            GoToTerminal(0);
        }
    } catch (const ExitCalled& e) {
        status = e.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = Sent();

    EXPECT_EQ(status, c.exits);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(out, c.out);
    if (status) {
        for (int r = 0; r < 25; ++r) EXPECT_EQ(ScreenRow(r), std::string(80, ' ')) << "row " << r;
        EXPECT_EQ(port ? port->line.get() : nullptr, nullptr) << "the port is closed";
        EXPECT_EQ(logpt, nullptr) << "the files are closed";
        EXPECT_EQ(control->dtr_changes, c.line.find("ATH0") == std::string::npos ? 0 : 1);
        return;
    }
    std::map<std::string, int> expected = before.globals;
    for (auto& [name, value] : c.globals) {
        ASSERT_TRUE(expected.count(name)) << name;
        expected[name] = value;
    }
    EXPECT_EQ(after.globals, expected);
    EXPECT_EQ(termtest::Changed(before, after), c.cells);
    if (c.takes) {
        EXPECT_NEAR(static_cast<double>(took), static_cast<double>(*c.takes), 30.0);
    }
    if (!c.during.empty() || !c.during_globals.empty()) {
        ASSERT_TRUE(during_.has_value()) << "nothing was looked at while the keys acted";
        for (auto& [name, value] : c.during_globals) EXPECT_EQ(during_->globals[name], value) << name;
        std::vector<termtest::Run> missing;
        for (const termtest::Run& r : c.during)
            if (!termtest::ShowsIn(*during_, r)) missing.push_back(r);
        EXPECT_EQ(missing, std::vector<termtest::Run>{}) << "not shown while the keys acted";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKey, HotKeys, ::testing::ValuesIn(kCases), testsupport::TitleName{});

// F6 and the waits around it: pressed while no wait runs it leaves the
// next wait whole; pressed inside a wait it ends that wait at once.
struct F6Case {
    const char* title;
    pc::Millis f6_at;    // ms from the start; negative: before the wait starts
    int result;          // what the wait gives
    pc::Millis ends_at;  // when it gives it
};
void PrintTo(const F6Case& c, std::ostream* os) { *os << c.title; }

const F6Case kF6Cases[] = {
    {"F6 with no wait running does not cut the next wait short", -1, 0, 3000},
    {"F6 inside the wait ends it at once as a time-out", 1200, -3, 1200},
};

class F6AndWaits : public termtest::TerminalTest, public ::testing::WithParamInterface<F6Case> {};

TEST_P(F6AndWaits, EndOnlyTheWaitRunning) {
    const F6Case& c = GetParam();
    const termtest::State before = Now();
    if (c.f6_at < 0) proc_keypress(key::F6);
    EXPECT_EQ(termtest::Changed(before, Now()), std::vector<termtest::Run>{}) << "no visible effect";
    const pc::Millis start = clock.now();
    if (c.f6_at >= 0) KeysAt(c.f6_at, {key::F6});
    HostAt(start + 3000, "ready");
    EXPECT_EQ(waitfor(5, "ready", nullptr), c.result);
    EXPECT_NEAR(static_cast<double>(clock.now() - start), static_cast<double>(c.ends_at), 20.0);
    EXPECT_EQ(Waiting, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKey, F6AndWaits, ::testing::ValuesIn(kF6Cases), testsupport::TitleName{});

// Outside terminal mode Ctrl-C is the keyboard's interrupt, as SIGINT from
// a terminal: the loops end the run in order. Other characters are ignored.
class CharacterKeys : public termtest::TerminalTest {};

TEST_F(CharacterKeys, CtrlCOutsideTerminalModeAsksForTheEndAsSigint) {
    const termtest::State before = Now();
    proc_keypress('c');
    proc_keypress(0x1E01);  // Ctrl-A
    EXPECT_EQ(TermSignal, 0);
    EXPECT_EQ(proc_keypress(kCtrlC), kCtrlC);
    EXPECT_EQ(TermSignal, SIGINT);
    EXPECT_EQ(termtest::Changed(before, Now()), std::vector<termtest::Run>{});
    EXPECT_EQ(Sent(), "") << "nothing reaches the host";
    TermSignal = SIGHUP;  // a signal recorded first keeps its number
    proc_keypress(kCtrlC);
    EXPECT_EQ(TermSignal, SIGHUP);
}

}  // namespace
