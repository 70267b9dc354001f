// The terminal loop: typed keys reach the line unechoed and in order, host
// text reaches the screen, Alt-Q and Alt-X leave, the flags are cleared on
// entry, the boundary is kept on leaving; the command menu and its error
// window; a paste far larger than the transmit ring.
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "morvane/terminal/keys.h"
#include "morvane/terminal/term.h"
#include "support/case_names.h"
#include "support/morvane/terminal_fixture.h"

namespace {

using coretest::WriteFile;
using termtest::At;
using termtest::Rep;
using termtest::State;
using termtest::TopFrame;
namespace key = pc::key;

// Tests compare this with the whole of row 24, so it has to stay exactly 80 columns wide, its
// padding included. It also says "For menu" where the standalone title says "For Menu"; the
// difference in case is checked too.
const std::string kReturnTitle = "   Terminal Mode        [LeftArrow] For menu          ALT-Q returns to MORVANE  ";
const std::string kStandaloneTitle = "   Terminal Mode        [LeftArrow] For Menu          ALT-X exits the program   ";

// GoToTerminal does not return until a leaving key is read, so whatever a test wants typed,
// received or looked at in between has to be put on the program clock beforehand.
class TerminalLoop : public termtest::TerminalTest {
protected:
    // Runs terminal mode with `keys` typed from 100 ms on, a look at the
    // state after them, then `leave`.
    State RunWith(int noises, const std::vector<std::uint16_t>& keys, std::uint16_t leave = key::AltQ) {
        State inside;
        // With no keys the look comes at 100 + 50 = 150 ms and the leaving key at 160 ms. The
        // order matters: a look after the leaving key would see the screen already put back.
        const pc::Millis end = KeysAt(100, keys) + 50;
        clock.at(clock.now() + end, [&] { inside = Now(); });
        KeysAt(end + 10, {leave});
        GoToTerminal(noises);
        return inside;
    }
};

TEST_F(TerminalLoop, TypedKeysReachTheLineUnechoedAndTheHostsEchoIsShown) {
    d_str("before");
    const State inside = RunWith(0, {'l', 's', key::Enter});
    EXPECT_EQ(Sent(), "ls\r");
    // Nothing typed is shown: the host area is as terminal mode cleared it.
    EXPECT_TRUE(termtest::ShowsIn(inside, At(0, 0, Rep(80, ' '), 0x07)));
    // Row 23 is the last of the host area, since row 24 holds the title; checking the first and
    // last rows shows that the clearing covers the full height.
    EXPECT_TRUE(termtest::ShowsIn(inside, At(23, 0, Rep(80, ' '), 0x07)));
    // The host's own echo, with its colours, is.
    HostAt(clock.now() + 50, "ls\r\n\x1b[1;32mfile.txt\x1b[0m\r\n");
    // The echo is due 50 ms in and the leaving key at 160 ms, so this second stay shows it.
    // Entering clears the area again, which is why the text starts at row 0.
    RunWith(0, {});
    EXPECT_EQ(ScreenRow(0).substr(0, 2), "ls");
    // Bold (1) and green (32) together give attribute 0x0A, light green on black.
    EXPECT_EQ(pc::screen().get(1, 0), (pc::Cell{'f', 0x0A}));
    EXPECT_EQ(ScreenRow(1).substr(0, 8), "file.txt");
}

struct LeaveCase {
    const char* title;
    int noises;
    std::uint16_t leave;
    std::string title_row;
    pc::Millis alert;  // program time the two-tone alert takes
};
// Lets GoogleTest name a failing case by its title instead of dumping the bytes of the struct.
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.title; }

const LeaveCase kLeaveCases[] = {
    {"Alt-T enters quietly and Alt-Q leaves", 0, key::AltQ, kReturnTitle, 0},
    {"Alt-X leaves too and ends nothing", 0, key::AltX, kReturnTitle, 0},
    // Two times six pairs of one-tick tones, then 30 ticks of silence.
    {"an agenda line enters with the two-tone alert", 1, key::AltQ, kReturnTitle, 54 * 54},
};

class Leaving : public TerminalLoop, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(Leaving, ClearsTheFlagsOnEntryAndKeepsTheMovedBoundary) {
    const LeaveCase& c = GetParam();
    // Three Tabs take the boundary from row 13 to row 16. F4 and F5 then raise the two remain
    // flags, so that the zeros seen inside come from the entry and not from flags that were never
    // set.
    for (std::uint16_t k : {key::Tab, key::Tab, key::Tab, key::F4, key::F5}) proc_keypress(k);
    ASSERT_EQ(Row, 16);
    ASSERT_EQ(RemainAtSite + RemainOnline, 2);
    const pc::Millis start = clock.now();
    const State inside = RunWith(c.noises, {});
    // Alt-Q came 160 ms in; it is read once the alert is over.
    EXPECT_NEAR(static_cast<double>(clock.now() - start), static_cast<double>(std::max<pc::Millis>(c.alert, 160)),
                20.0);
    EXPECT_EQ(inside.globals.at("TerminalMode"), 1);
    EXPECT_EQ(inside.globals.at("RemainAtSite"), 0);
    EXPECT_EQ(inside.globals.at("RemainOnline"), 0);
    // Inside, the host area ends at row 23, whatever the boundary. Afterwards it ends one row
    // above the window again: 16 - 1 = 15.
    EXPECT_EQ(inside.globals.at("area bottom"), 23);
    EXPECT_TRUE(termtest::ShowsIn(inside, At(24, 0, c.title_row, 0x5F)));
    // Left: the window back at the moved boundary with its title and
    // status bar, empty, and no label of the cleared flags.
    EXPECT_EQ(TerminalMode, 0);
    EXPECT_EQ(Row, 16);
    EXPECT_EQ(v_wndsz.bottom_row, 15);
    for (const termtest::Run& r : TopFrame(16)) EXPECT_TRUE(termtest::ShowsIn(Now(), r)) << r.col;
    EXPECT_TRUE(termtest::ShowsIn(Now(), termtest::InteriorRow(17)));
    EXPECT_EQ(ScreenRow(24).substr(0, 15), "\xc0\xc4 ALT-X Exit\xc4\xc4");
    EXPECT_EQ(ActiveWindow(), MainWin);
    EXPECT_EQ(Sent(), "");
}

INSTANTIATE_TEST_SUITE_P(TerminalMode, Leaving, ::testing::ValuesIn(kLeaveCases), testsupport::TitleName{});

TEST_F(TerminalLoop, AltTInsideAWaitLeavesTheWaitRunningWithItsBusyMark) {
    const pc::Millis start = clock.now();
    // Alt-T is handled while waitfor is running, so terminal mode is nested in the wait, and the
    // 'x' behind it goes to the line.
    KeysAt(100, {key::AltT, 'x'});
    KeysAt(300, {key::AltQ});
    pc::Cell corner{};
    // Terminal mode is left at 300 ms and the awaited text comes at 1000 ms, so a look at 500 ms
    // falls where only the wait is active and its mark should be back in the corner.
    clock.at(start + 500, [&] { corner = pc::screen().get(24, 0); });
    HostAt(start + 1000, "ready");
    EXPECT_EQ(waitfor(30, "ready", nullptr), 0);
    // The match is found at the very moment the text arrives; the stay in terminal mode neither
    // ends the wait nor makes it longer.
    EXPECT_EQ(clock.now() - start, 1000);
    EXPECT_EQ(Sent(), "x");
    EXPECT_EQ(corner, (pc::Cell{0x0F, 0x1B})) << "the wait was still running";
    EXPECT_EQ(pc::screen().get(24, 0), (pc::Cell{0xC0, 0x19})) << "and then it ended";
}

TEST_F(TerminalLoop, TheStandaloneTerminalKeepsTheWholeScreenWhenLeft) {
    // An argument of 99 selects the standalone form, with its own title and no window reopened on
    // leaving.
    const State inside = RunWith(99, {}, key::AltX);
    EXPECT_TRUE(termtest::ShowsIn(inside, At(24, 0, kStandaloneTitle, 0x5F)));
    EXPECT_EQ(v_wndsz.bottom_row, 23) << "the caller ends the program; no window comes back";
    EXPECT_EQ(ScreenRow(24), kStandaloneTitle);
}

TEST_F(TerminalLoop, AtTheLowestBoundaryTheWindowComesBackAsItsFrameLineAlone) {
    // From row 13, eleven Tabs reach row 24, where the window's top line and the status bar fall
    // on the same row.
    for (int i = 0; i < 11; ++i) proc_keypress(key::Tab);
    ASSERT_EQ(Row, 24);
    proc_keypress(key::F4);
    EXPECT_EQ(ScreenRow(24).substr(2, 14), "Remain at Site");
    proc_keypress(key::F4);  // the status bar under the label comes back
    EXPECT_EQ(ScreenRow(24).substr(0, 15), "\xc0\xc4 ALT-X Exit\xc4\xc4");
    RunWith(0, {});
    EXPECT_EQ(v_wndsz.bottom_row, 23);
    EXPECT_EQ(ScreenRow(24).substr(0, 15), "\xc0\xc4 ALT-X Exit\xc4\xc4");
    EXPECT_EQ(ScreenRow(23), std::string(80, ' ')) << "the host area reaches down to row 23";
    // One step up gives the window a row of its own again, so the frame must be drawn at row 23
    // while the status bar stays on row 24.
    proc_keypress(key::ShiftTab);
    EXPECT_EQ(Row, 23);
    for (const termtest::Run& r : TopFrame(23)) EXPECT_TRUE(termtest::ShowsIn(Now(), r)) << r.col;
    EXPECT_EQ(ScreenRow(24).substr(0, 15), "\xc0\xc4 ALT-X Exit\xc4\xc4");
}

TEST_F(TerminalLoop, EnteringWhileTheScreenIsBlankShowsTheNormalPage) {
    proc_keypress(key::F3);
    ASSERT_EQ(pc::screen().visible_page(), 1);
    // The argument 1 enters with the alert, and the page must be switched back on this way in as
    // well. The boundary was not moved, so leaving gives a bottom row of 13 - 1 = 12.
    const State inside = RunWith(1, {});
    EXPECT_EQ(inside.globals.at("page shown"), 0);
    EXPECT_EQ(inside.globals.at("ScreenBlank"), 0);
    EXPECT_EQ(v_wndsz.bottom_row, 12);
}

TEST_F(TerminalLoop, HostTextDuringTheBlankScreenIsSeenOnlyInTheSmallBox) {
    proc_keypress(key::F3);
    // Eight characters wrap at three columns as "abc", "def", "gh". The box keeps two rows, so
    // "abc" has scrolled away by the time it is read.
    d_str("abcdefgh");
    EXPECT_EQ(pc::screen().row_bytes(0, 1).substr(0, 3), "def") << "the box is three wide";
    EXPECT_EQ(pc::screen().row_bytes(1, 1).substr(0, 4), "gh  ");
    EXPECT_EQ(ScreenRow(0).substr(0, 8), std::string(8, ' ')) << "page 0 is left alone";
    proc_keypress(key::F3);
    // ESC[H homes the cursor first, so the 'x' lands at a known cell of page 0; the 'd' left on
    // page 1 shows that this page was not written.
    d_str("\x1b[Hx");
    EXPECT_EQ(pc::screen().get(0, 0).ch, 'x') << "host text on page 0 again";
    EXPECT_EQ(pc::screen().get(0, 0, 1).ch, 'd');
}

// ---- the command menu ----

TEST_F(TerminalLoop, TheMenuSendsTheChosenLineAsReadThenACarriageReturn) {
    // Three line endings in one file: CR LF, a bare LF and none at all. The last line goes out as
    // "finger me" plus CR, while "who" keeps its LF and is sent as "who", LF, CR. One Down
    // reaching "who" also shows that the second menu starts from the top.
    WriteFile("COMMANDS.MRV", "ls -l\r\nwho\nfinger me");
    RunWith(0, {key::Left, key::End, key::Enter, key::Left, key::Down, key::Enter});
    EXPECT_EQ(Sent(), "finger me\rwho\n\r");
}

struct NothingSentCase {
    const char* title;
    const char* file;  // nullptr: no COMMANDS.MRV
    std::vector<std::uint16_t> keys;
};
void PrintTo(const NothingSentCase& c, std::ostream* os) { *os << c.title; }

// The empty file has no Esc after the Left key: no list may be left waiting there, or it would
// take the Alt-Q meant for terminal mode.
const NothingSentCase kNothingSent[] = {
    {"Esc in the pick list", "ls\n", {key::Left, key::Esc}},
    {"an empty COMMANDS.MRV", "", {key::Left}},
    {"keys the pick list does not know then Esc", "ls\n", {key::Left, key::Left, key::F1, key::Esc}},
};

class MenuSendsNothing : public TerminalLoop, public ::testing::WithParamInterface<NothingSentCase> {};

TEST_P(MenuSendsNothing, AndTheScreenComesBack) {
    const NothingSentCase& c = GetParam();
    WriteFile("COMMANDS.MRV", c.file);
    HostAt(clock.now() + 50, "prompt$ ");
    const pc::Millis end = KeysAt(100, c.keys) + 50;
    State before, after;
    // The prompt arrives at 50 ms and the first key at 100 ms, so this look has the host text but
    // no menu yet. Without text on the screen, a restore that merely blanked it would pass.
    clock.at(clock.now() + 90, [&] { before = Now(); });
    clock.at(clock.now() + end, [&] { after = Now(); });
    KeysAt(end + 10, {key::AltQ});
    GoToTerminal(0);
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(termtest::Changed(before, after), std::vector<termtest::Run>{});
}

INSTANTIATE_TEST_SUITE_P(CommandMenu, MenuSendsNothing, ::testing::ValuesIn(kNothingSent), testsupport::TitleName{});

TEST_F(TerminalLoop, HostTextComingWhileTheMenuIsOpenIsShownAfterItCloses) {
    WriteFile("COMMANDS.MRV", "ls\n");
    State open_menu;
    KeysAt(100, {key::Left});
    // The text arrives at 150 ms, between the menu opening at 100 and Esc at 250. The looks at 200
    // and 400 ms lie on either side of the closing.
    HostAt(clock.now() + 150, "mail has arrived");
    clock.at(clock.now() + 200, [&] { open_menu = Now(); });
    KeysAt(250, {key::Esc});
    State after;
    clock.at(clock.now() + 400, [&] { after = Now(); });
    KeysAt(450, {key::AltQ});
    GoToTerminal(0);
    EXPECT_TRUE(termtest::ShowsIn(open_menu, At(3, 11, " ls ", 0x1E)));
    EXPECT_FALSE(termtest::ShowsIn(open_menu, At(0, 0, "mail", 0x07))) << "held while the menu is open";
    EXPECT_TRUE(termtest::ShowsIn(after, At(0, 0, "mail has arrived", 0x07)));
    EXPECT_TRUE(termtest::ShowsIn(after, At(3, 11, Rep(10, ' '), 0x07))) << "the menu is gone";
}

TEST_F(TerminalLoop, AMissingCommandsFileShowsTheErrorWindowForFiveQuietSeconds) {
    // Host text keeps coming for two seconds: the window stays five seconds
    // after the last of it, and the text is shown meanwhile.
    const pc::Millis t0 = clock.now();
    HostAt(t0 + 1000, "one ");
    HostAt(t0 + 2000, "two ");
    State shown, later;
    clock.at(t0 + 3000, [&] { shown = Now(); });
    // The last text comes at 2000 ms, so the window is due to close at about 7000 ms. It must
    // still stand at 6900 and be gone at 7200; counted from its opening it would have closed near
    // 5100.
    clock.at(t0 + 6900, [&] { later = Now(); });
    State gone;
    clock.at(t0 + 7200, [&] { gone = Now(); });
    KeysAt(100, {key::Left});
    KeysAt(7300, {key::AltQ});
    GoToTerminal(0);
    // The bottom edge is one corner, 37 dashes and one corner, so the window spans columns 20 to
    // 58. The title begins at column 36, straight after the top corner and its 15 dashes.
    const std::vector<termtest::Run> window = {At(8, 20, "\xda" + Rep(15, 0xC4), 0x4F), At(8, 36, " Error ", 0x4B),
                                               At(9, 23, "Could not find COMMANDS.MRV file!", 0x4F),
                                               At(10, 21, Rep(37, ' '), 0x40),
                                               At(12, 20, "\xc0" + Rep(37, 0xC4) + "\xd9", 0x4F)};
    for (const termtest::Run& r : window) {
        EXPECT_TRUE(termtest::ShowsIn(shown, r)) << r.row << "," << r.col;
        EXPECT_TRUE(termtest::ShowsIn(later, r)) << r.row << "," << r.col;
        EXPECT_FALSE(termtest::ShowsIn(gone, r)) << r.row << "," << r.col;
    }
    EXPECT_TRUE(termtest::ShowsIn(shown, At(0, 0, "one two ", 0x07)));
    EXPECT_EQ(Sent(), "");
    EXPECT_TRUE(termtest::ShowsIn(gone, At(9, 20, Rep(38, ' '), 0x07)));
}

// ---- more keys than the line takes ----

TEST_F(TerminalLoop, APasteFarLargerThanTheTransmitRingReachesTheLineWholeAndInOrder) {
    // The line takes a few hundred bytes every 20 ms; 10 KB are typed at once.
    const int fd = LineFd(port);
    // A small send buffer keeps the system from swallowing the paste by itself; the bytes must
    // back up into the transmit ring for the test to mean anything.
    int small = 2048;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string paste;
    // Each 78th byte is a carriage return. The letters step by 7, which shares no factor with 26,
    // so they run a, h, o, v, c and so on through the whole alphabet, and neighbours differ: a
    // lost or swapped byte shows.
    for (int i = 0; i < 10240; ++i) paste += static_cast<char>(i % 78 == 77 ? '\r' : 'a' + (i * 7) % 26);
    for (unsigned char ch : paste) pc::keyboard().push(pc::char_key(ch));
    std::string received;
    unsigned least_room = port->TxSize;
    const pc::Millis give_up = clock.now() + 60000;  // ten times what it takes
    // The function puts itself back on the clock through this variable, which therefore has to
    // outlive GoToTerminal.
    std::function<void()> drain = [&] {
        least_room = std::min(least_room, port->TxFree);
        char buf[300];
        // This runs inside a clock callback, so it must not block when nothing has arrived yet.
        ssize_t n = ::recv(far.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        // Alt-Q is pushed only once everything has arrived or the time is up. Sent earlier it
        // could cut the paste short; without the time limit, a lost byte would keep the loop
        // running for ever.
        if (received.size() < paste.size() && clock.now() < give_up) clock.at(clock.now() + 20, drain);
        else pc::keyboard().push(key::AltQ);
    };
    clock.at(clock.now() + 20, drain);
    GoToTerminal(0);
    received += Sent();
    EXPECT_EQ(least_room, 0u) << "the transmit ring was full while keys waited";
    ASSERT_EQ(received.size(), paste.size());
    // Compared as a plain truth value, so that a failure does not print both 10 KB strings.
    EXPECT_TRUE(received == paste) << "the bytes came in another order";
    EXPECT_FALSE(KeyWaiting());
}

}  // namespace
