// The viewer's screen services on the virtual screen: geometry and areas,
// output operations, key reads, the message line, the line editor with its
// recall lists, the yes/no question, break handling and the ending.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "pc/signals.h"
#include "tavero/commands.h"
#include "tavero/screen.h"
#include "tests/support/screen_dump.h"

namespace {

// A freshly laid-out 80 x 25 screen, an empty keyboard and a hand-driven
// clock whose key reads give up at once when no key is queued; the screen
// read through ScreenFromOne (rows and columns from 1).
class ScreenTest : public ::testing::Test, public testsupport::ScreenFromOne {
protected:
    // The order matters: TAVERO is cleared before SetUpScreenFor because the display class follows
    // its value at that call. A value inherited from the shell would otherwise turn the expected
    // class 4 and direct writes into something else.
    void SetUp() override {
        ::unsetenv("TAVERO");
        clock_.set_idle_limit(1);
        pc::set_clock(&clock_);
        // The keyboard outlives a single test, so keys left unread by a failed one would be taken
        // as the first input of the next.
        DrainQueue();
        pc::screen().resize(25, 80);
        // Calls on pc::screen() count rows and columns from 0, while the viewer's own functions
        // and Row, At and AttrAt count from 1. Row 24, column 79 here is therefore row 25, column
        // 80 in the expectations.
        pc::screen().fill(0, 0, 24, 79, pc::Cell{});
        // SetUpScreenFor takes the start colours from the cell under the cursor, so the cursor is
        // put on a known cell before it runs.
        pc::screen().set_cursor(0, 0);
        SetUpScreenFor(25, 80);
        // These colours are globals that outlive a test. Tests that check attributes in the status
        // or list area set those areas' colours themselves.
        MessageArea.Foreground = 15;
        MessageArea.Background = 0;
        LegendArea.Foreground = 7;
        LegendArea.Background = 0;
    }
    void TearDown() override {
        ::unsetenv("TAVERO");
        // Keys and clock are process-wide. The clock pointer in particular has to be taken back
        // here, since clock_ is a member and is gone once the fixture is destroyed.
        DrainQueue();
        pc::set_clock(nullptr);
    }
    static void DrainQueue() {
        while (pc::keyboard().kbhit()) pc::keyboard().getkey();
    }
    // Queues keys given as BIOS codes.
    static void Keys(std::initializer_list<std::uint16_t> codes) {
        // A BIOS code holds the scan code in its high byte and the character in its low byte:
        // 0x1615 is Ctrl-U with character 0x15.
        for (std::uint16_t c : codes) pc::keyboard().push(c);
    }
    // Queues the characters of a text as typed keys.
    static void Type(const std::string& text) {
        // The loop variable is unsigned so that a byte such as 0x82 stays 130 instead of turning
        // negative where char is signed.
        for (unsigned char c : text) pc::keyboard().push(pc::char_key(c));
    }
    // Runs `look` while the program waits for its next key, then gives it
    // `key`: the screen can be inspected as the user sees it at that moment.
    void WhileWaiting(std::function<void()> look, std::uint16_t key) {
        // The call is due one step after the present time, so it runs once the code under test
        // waits, after the keys already queued have been read. `look` and `key` are copied because
        // this function returns before then; whatever `look` itself refers to must still exist
        // when the wait comes.
        clock_.at(clock_.now() + 1, [look, key] {
            look();
            pc::keyboard().push(key);
        });
    }

    pc::ManualClock clock_;
};

// ------------------------------------------------------------- geometry

TEST_F(ScreenTest, AreasFollowTheRowsOfTheScreen) {
    struct Case {
        int terminal_rows;
        const char* tavero;  // value of TAVERO, nullptr: unset
        int rows;            // R
        int display_class;
    } cases[] = {
        {25, nullptr, 25, 4},
        {50, nullptr, 50, 4},
        {43, nullptr, 43, 4},
        {24, nullptr, 24, 4},
        // "SNOW" changes how characters are written, never the rows: the
        // legend and message lines stay the terminal's last two rows.
        {50, "SNOW", 50, 2},
        {24, "SNOW", 24, 2},
        {43, "NOSNOWPLEASE", 43, 2},
        {50, "snow", 50, 4},  // case counts
        {4, nullptr, 8, 4},   // smaller than the viewer can lay out
    };
    // Each case sets or unsets TAVERO explicitly, as the value of the case before would otherwise
    // stay in the environment.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.terminal_rows << " rows, TAVERO=" << (c.tavero ? c.tavero : "-"));
        if (c.tavero) ::setenv("TAVERO", c.tavero, 1);
        else ::unsetenv("TAVERO");
        SetUpScreenFor(c.terminal_rows, 80);
        EXPECT_EQ(ScreenRows, c.rows);
        EXPECT_EQ(DisplayClass, c.display_class);
        // The screen itself takes the laid-out size, not the terminal's: 4 terminal rows give a
        // screen of 8, with 4 of them for the list.
        EXPECT_EQ(pc::screen().rows(), c.rows);
        EXPECT_EQ(pc::screen().cols(), 80);
        EXPECT_EQ(StatusArea.FirstRow, 1);
        EXPECT_EQ(HeadingArea.FirstRow, 2);
        // With 25 rows the status is on 1, the heading on 2, the list on 3 to 23 (height 21), the
        // legend on 24 and the messages on 25. Help covers the heading and the list together, rows
        // 2 to 23 (height 22).
        EXPECT_EQ(ListArea.FirstRow, 3);
        EXPECT_EQ(ListArea.Height, c.rows - 4);
        EXPECT_EQ(HelpArea.FirstRow, 2);
        EXPECT_EQ(HelpArea.Height, c.rows - 3);
        EXPECT_EQ(LegendArea.FirstRow, c.rows - 1);
        EXPECT_EQ(MessageArea.FirstRow, c.rows);
    }
}

TEST_F(ScreenTest, SetUpSavesTheColoursUnderTheCursorAndEmptiesTheCommandState) {
    // Attribute 0x1E is foreground 0x0E in the low four bits and background 1 in the high four,
    // which are the two values expected below.
    pc::screen().put(3, 7, 'x', 0x1E);
    pc::screen().set_cursor(3, 7);
    // Leftovers are planted first; without them the checks for empty strings and a zero status
    // could pass even if nothing were cleared.
    std::snprintf(DateSelection, sizeof DateSelection, "92");
    std::snprintf(SearchString, sizeof SearchString, "zip");
    PendingStatus = 5001;
    SetUpScreenFor(25, 80);
    EXPECT_EQ(StartForeground, 0x0E);
    EXPECT_EQ(StartBackground, 0x01);
    EXPECT_STREQ(DateSelection, "");
    EXPECT_STREQ(SearchString, "");
    EXPECT_EQ(PendingStatus, 0);
}

TEST_F(ScreenTest, AttributeSetsTheBlinkBitForBrightBackgrounds) {
    EXPECT_EQ(Attribute(11, 0), 0x0B);
    EXPECT_EQ(Attribute(0, 3), 0x30);
    // The attribute is background times 16 plus foreground: 9 * 16 + 15 = 0x9F. A background of 8
    // or more reaches bit 0x80, the blink bit.
    EXPECT_EQ(Attribute(15, 9), 0x9F);
}

// --------------------------------------------------------------- output

TEST_F(ScreenTest, WriteTextDropsWhatFallsOffTheScreen) {
    WriteText(5, 78, 14, 1, "ABCDE");
    // A, B and C land on columns 78 to 80; D and E are dropped. Row returns a string counted from
    // 0, so column 78 is at position 77.
    EXPECT_EQ(Row(5).substr(77), "ABC");
    EXPECT_EQ(AttrAt(5, 78), 0x1E);
    // The dump covers the whole screen, so text for row 0 or row 26 that landed on some other row
    // would show up as well.
    std::string before = pc::screen().dump_text();
    WriteText(26, 1, 7, 0, "below the screen");
    WriteText(0, 1, 7, 0, "above the screen");
    EXPECT_EQ(pc::screen().dump_text(), before);
}

TEST_F(ScreenTest, SnowWritesEveryCharacterThroughTheCursor) {
    // Through the BIOS the cursor is moved onto every cell written, so it
    // rests on the last one; direct writes leave it where it was.
    for (bool snow : {false, true}) {
        SCOPED_TRACE(snow ? "SNOW" : "direct");
        // The direct pass has to come first: once set, the variable stays until TearDown.
        if (snow) ::setenv("TAVERO", "SNOW", 1);
        SetUpScreenFor(25, 80);
        MoveCursor(1, 1);
        WriteText(10, 20, 7, 0, "snow");
        EXPECT_EQ(Row(10).substr(19, 4), "snow");
        // Four characters from column 20 end on column 23, which is 9, 22 counted from 0. In the
        // direct pass the cursor is still at 0, 0, where MoveCursor(1, 1) put it.
        EXPECT_EQ(pc::screen().cursor_row(), snow ? 9 : 0);
        EXPECT_EQ(pc::screen().cursor_col(), snow ? 22 : 0);
        SetColours(10, 20, 4, 0, 3);
        EXPECT_EQ(Row(10).substr(19, 4), "snow");
        EXPECT_EQ(AttrAt(10, 23), 0x30);
    }
}

TEST_F(ScreenTest, SetColoursKeepsCharactersAndStopsAtTheLastColumn) {
    WriteText(4, 75, 7, 0, "abcdef");
    // The text fills columns 75 to 80 exactly. A count of 100 from column 76 recolours the five
    // cells up to column 80 and leaves column 75 as it was.
    SetColours(4, 76, 100, 1, 2);
    EXPECT_EQ(Row(4).substr(74), "abcdef");
    EXPECT_EQ(AttrAt(4, 75), 0x07);
    for (int col = 76; col <= 80; ++col) EXPECT_EQ(AttrAt(4, col), 0x21) << col;
}

TEST_F(ScreenTest, WriteLineRewritesTheWholeRow) {
    // Filling the row with '#' first makes a cell that ShowStatus failed to rewrite visible.
    WriteText(1, 1, 7, 0, std::string(80, '#').c_str());
    StatusArea.Foreground = 7;
    StatusArea.Background = 1;
    ShowStatus("Count: %-5d|", 12);
    // Each kind of line has its own left margin: four blanks for the status, two for the legend,
    // one for the heading. Here 4 + 13 characters + 63 blanks make up the 80 columns.
    EXPECT_EQ(Row(1), "    Count: 12   |" + std::string(63, ' '));
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(AttrAt(1, col), 0x17) << col;
    ShowLegend("F1-Help");
    EXPECT_EQ(Row(24), "  F1-Help" + std::string(71, ' '));
    ShowHeading("Directory name");
    EXPECT_EQ(Row(2), " Directory name" + std::string(65, ' '));
}

TEST_F(ScreenTest, ScrollAreaMovesOnlyTheAreasRows) {
    ListArea.Foreground = 11;
    ListArea.Background = 1;
    auto fill = [] {
        for (int r = 1; r <= 25; ++r) WriteText(r, 1, 7, 0, ("row" + std::to_string(r)).c_str());
    };
    // `first` counts from 1 inside the area, so 3 means screen row 5: one line up leaves rows 3
    // and 4 alone, drops row5 and moves row6 into its place. Zero lines blanks the area from
    // `first` on, and 21 is the area's full height, which leaves nothing to move.
    struct Case {
        int first, lines;
        bool up;
        std::vector<std::string> rows3to8;  // screen rows 3..8 afterwards ("" blank)
    } cases[] = {
        {1, 2, true, {"row5", "row6", "row7", "row8", "row9", "row10"}},
        {1, 2, false, {"", "", "row3", "row4", "row5", "row6"}},
        {3, 1, true, {"row3", "row4", "row6", "row7", "row8", "row9"}},
        {1, 0, true, {"", "", "", "", "", ""}},
        {1, 21, true, {"", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " lines " << c.lines << (c.up ? " up" : " down"));
        fill();
        ScrollArea(ListArea, c.first, c.lines, c.up);
        for (int i = 0; i < 6; ++i) {
            std::string got = Row(3 + i);
            // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
            // string is erased and matches the "" in the table.
            got.erase(got.find_last_not_of(' ') + 1);
            EXPECT_EQ(got, c.rows3to8[static_cast<size_t>(i)]) << "row " << 3 + i;
        }
        // Rows 2 and 24 are the neighbours of the list area, which spans 3 to 23, so a scroll one
        // row too wide would disturb one of them.
        EXPECT_EQ(Row(2).substr(0, 4), "row2");
        EXPECT_EQ(Row(24).substr(0, 5), "row24");
        if (c.lines == 0) {
            EXPECT_EQ(AttrAt(23, 1), 0x1B);  // freed rows in the area's colours
        }
    }
}

TEST_F(ScreenTest, ExpandTabsStopsEveryFourColumnsAndCutsAt139) {
    // A tab goes to the next multiple of four, and one that already stands on a stop gives four
    // full blanks: "abcd" moves on to column 8. In the last case the stop after 137 characters is
    // 140, but only two blanks fit before the cut at 139, so "yz" is lost.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\tb", "a   b"},
        {"abc\tb", "abc b"},
        {"abcd\tb", "abcd    b"},
        {"\t\tMove", "        Move"},
        {"\x18 \x19 \t\tMove", "\x18 \x19         Move"},
        {"", ""},
        {std::string(150, 'x'), std::string(139, 'x')},
        {std::string(137, 'x') + "\tyz", std::string(137, 'x') + "  "},
    };
    for (const Case& c : cases) {
        // The cut at 139 leaves one byte of this buffer for the terminating null.
        char out[140];
        ExpandTabs(c.in.c_str(), out);
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
}

TEST_F(ScreenTest, WriteLinesWritesABlockUpToItsEndMarker) {
    static const char block[] =
        "PGUP\t\tMove one screen backward.\0"
        "\0"
        "F2-Select\tExclude\0"
        "\x01"
        "never shown\0";
    // The block is a run of null-terminated lines in which an empty string is a blank row and a
    // line starting with 0x01 ends it. PGUP is 4 characters, so its first tab leads to 8 and the
    // second to 12; from column 5 the description therefore starts in column 17.
    WriteLines(3, 5, 11, 0, block);
    EXPECT_EQ(Row(3).substr(0, 42), "    PGUP        Move one screen backward. ");
    EXPECT_EQ(Row(4), std::string(80, ' '));
    EXPECT_EQ(Row(5).substr(4, 20), "F2-Select   Exclude ");
    EXPECT_EQ(Row(6), std::string(80, ' '));
    EXPECT_EQ(AttrAt(3, 5), 0x0B);
}

// ------------------------------------------------------------- keyboard

TEST_F(ScreenTest, ViewerKeysAreCharactersOrScanCodes) {
    // The low byte decides: 0x1E61 is 'a' and 0x0082 stays 0x82 though its scan code is 0. The
    // exception is 0x48E0, where 0xE0 marks an extended key and is not a character, so the scan
    // code gives KeyUp.
    struct Case {
        std::uint16_t bios, viewer;
    } cases[] = {
        {pc::key::Enter, KeyEnter},
        {pc::key::Esc, KeyEsc},
        {pc::key::Backspace, KeyBackspace},
        {0x1615, KeyCtrlU},
        {pc::key::F1, KeyF1},
        {pc::key::F10, KeyF10},
        {pc::key::CtrlPgUp, KeyCtrlPgUp},
        {pc::key::CtrlRight, KeyCtrlRight},
        {0x48E0, KeyUp},
        {0x1E61, 'a'},
        {0x0082, 0x82},
    };
    for (const Case& c : cases) EXPECT_EQ(ViewerKey(c.bios), c.viewer) << std::hex << c.bios;
}

TEST_F(ScreenTest, DrainKeysEmptiesTheBufferAndReportsTheKey) {
    Type("ab");
    Keys({pc::key::Esc});
    Type("c");
    // Esc is followed by another key on purpose: finding it must not stop the draining, or 'c'
    // would be left for the next read.
    EXPECT_TRUE(DrainKeys(KeyEsc));
    EXPECT_FALSE(KeyWaiting());
    Type("xy");
    EXPECT_FALSE(DrainKeys(KeyEsc));
    EXPECT_FALSE(KeyWaiting());
    EXPECT_FALSE(DrainKeys(KeyEsc));
}

// ------------------------------------------------------ status messages

TEST_F(ScreenTest, StatusTextsComeFromTheTable) {
    struct Case {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {3000, "Command canceled"},
        {3002, "Index does not match the data file"},
        {4004, "Search string not defined"},
        {5001, "Record written to log file"},
        {6003, "Configuration file must not be readonly"},
        {2, "File not found"},
        {21, "Device not ready"},
        {522, "Invalid directory name"},
        {803, "Error writing text file"},
        {804, "Error 804"},
        {31, "Error 31"},
        {65535, "Error 65535"},
    };
    // A code without a text falls back to "Error" and its number, up to 65535, the largest a
    // 16-bit code can hold.
    for (const Case& c : cases) EXPECT_STREQ(StatusText(c.code), c.text) << c.code;
    // StatusMessage returns null for a code missing from the table, so its result has to be
    // checked before use, unlike that of StatusText.
    EXPECT_EQ(StatusMessage(804), nullptr);
}

TEST_F(ScreenTest, PendingStatusShowsUntilTheNextKeyWhichStillActs) {
    PendingStatus = StatusNoSearchString;
    std::string during;
    // The row is copied during the wait because ReadCommandKey blanks it again before it returns;
    // looking afterwards could not show that the message had appeared.
    WhileWaiting([&] { during = Row(25); }, pc::key::Down);
    EXPECT_EQ(ReadCommandKey(), KeyDown);
    EXPECT_EQ(during, "Search string not defined" + std::string(55, ' '));
    EXPECT_EQ(Row(25), std::string(80, ' '));
    EXPECT_EQ(PendingStatus, 0);
    // Without a pending status the message line is left alone.
    WriteText(25, 1, 15, 0, "kept");
    Type("q");
    EXPECT_EQ(ReadCommandKey(), 'q');
    EXPECT_EQ(Row(25).substr(0, 4), "kept");
}

TEST_F(ScreenTest, DosCallStatusTurnsDeviceFailuresIntoDeviceNotReady) {
    struct Case {
        int err;
        std::uint16_t status;
    } cases[] = {
        {0, 0}, {EIO, 21}, {ENOMEDIUM, 21}, {ENXIO, 21}, {ENOENT, 2}, {EACCES, 5}, {ENOMEM, 8},
    };
    // Three different device errors end up as 21, which StatusText shows as "Device not ready",
    // while ENOENT becomes 2, "File not found". Zero stays zero, so success is not reported as an
    // error.
    for (const Case& c : cases) EXPECT_EQ(DosCallStatus(c.err), c.status) << c.err;
}

// --------------------------------------------------------- line editor

struct EditCase {
    const char* name;
    std::vector<std::uint16_t> keys;  // BIOS codes, ending the edit
    bool accepted;
    std::string result;
};

TEST_F(ScreenTest, EditLineEditsAtTheCursor) {
    auto ch = [](char c) { return pc::char_key(static_cast<std::uint8_t>(c)); };
    const std::uint16_t enter = pc::key::Enter, esc = pc::key::Esc, bs = pc::key::Backspace, ctrl_u = 0x1615;
    // In "left and delete" the two Left keys put the cursor between a and b, so Backspace removes
    // the a and leaves "bc". In "right stops at end" the second Right has no effect, and b is
    // added after a. Del is ignored just as F5 is.
    EditCase cases[] = {
        {"typed", {ch('a'), ch('b'), ch('c'), enter}, true, "abc"},
        {"backspace", {ch('a'), ch('b'), bs, ch('c'), enter}, true, "ac"},
        {"backspace at start", {bs, ch('a'), enter}, true, "a"},
        {"home inserts first", {ch('b'), ch('c'), pc::key::Home, ch('a'), enter}, true, "abc"},
        {"left and delete", {ch('a'), ch('b'), ch('c'), pc::key::Left, pc::key::Left, bs, enter}, true, "bc"},
        {"right stops at end", {ch('a'), pc::key::Left, pc::key::Right, pc::key::Right, ch('b'), enter}, true, "ab"},
        {"end", {ch('a'), ch('c'), pc::key::Home, pc::key::End, ch('d'), enter}, true, "acd"},
        {"ctrl-u", {ch('a'), ch('b'), ctrl_u, ch('z'), enter}, true, "z"},
        {"esc", {ch('a'), ch('b'), esc}, false, ""},
        {"empty accepted", {enter}, true, ""},
        {"function keys ignored", {pc::key::F5, ch('x'), pc::key::Del, enter}, true, "x"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint16_t k : c.keys) pc::keyboard().push(k);
        // The buffer starts with other text so that an untouched result is noticed: on Esc too,
        // EditLine must leave an empty string.
        char result[16] = "junk";
        EXPECT_EQ(EditLine("Name: ", nullptr, result, sizeof result), c.accepted);
        EXPECT_EQ(std::string(result), c.result);
        // An edit has to use up exactly its own keys; one left over would be typed into the next
        // case.
        EXPECT_FALSE(KeyWaiting());
    }
}

TEST_F(ScreenTest, EditLineWidthIsTheSmallestOfScreenRoomAndEightyOne) {
    // The width is the smallest of columns - prompt - 1, room - 1 and 81. The first case gives 80
    // - 22 - 1 = 57, the second 7 - 1 = 6 with a byte kept for the null, and in the third both
    // other limits (121 and 199) exceed 81.
    struct Case {
        int prompt_length, room, columns;
        size_t kept;
    } cases[] = {
        {22, 80, 80, 57},    // the screen's room after the prompt
        {31, 7, 80, 6},      // the result's room
        {10, 200, 132, 81},  // never more than 81
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prompt_length << "/" << c.room << "/" << c.columns);
        SetUpScreenFor(25, c.columns);
        std::string prompt(static_cast<size_t>(c.prompt_length - 2), 'P');
        prompt += ": ";
        // One hundred characters exceed each of the widths; the surplus is dropped, and Enter
        // still accepts what was kept.
        Type(std::string(100, 'x'));
        Keys({pc::key::Enter});
        char result[256];
        ASSERT_TRUE(EditLine(prompt.c_str(), nullptr, result, c.room));
        EXPECT_EQ(std::strlen(result), c.kept);
    }
}

TEST_F(ScreenTest, EditLineShowsThePromptTheTextAndTheCursor) {
    // The cursor starts hidden to show both halves of the rule: EditLine turns it on for the edit
    // and restores the earlier state on return.
    ShowCursor(false);
    Type("abc");
    Keys({pc::key::Left});
    std::string row, legend;
    int cursor_col = -1;
    bool cursor_on = false;
    WhileWaiting(
        [&] {
            row = Row(25);
            legend = Row(24);
            cursor_col = pc::screen().cursor_col();
            cursor_on = pc::screen().cursor_visible();
        },
        pc::key::Enter);
    char result[7];
    ASSERT_TRUE(EditLine("Exclude files older than date: ", nullptr, result, sizeof result));
    EXPECT_EQ(row.substr(0, 38), "Exclude files older than date: abc    ");
    EXPECT_EQ(legend.substr(0, 24), "  ESC-Cancel  \x18\x19-Recall ");
    EXPECT_EQ(cursor_col, 31 + 2);  // after "ab", 0-based
    EXPECT_TRUE(cursor_on);
    EXPECT_EQ(Row(25), std::string(80, ' '));
    EXPECT_FALSE(CursorShown());
}

// Enters texts at a prompt with a recall list.
void Enter(RecallList* list, const std::string& text) {
    for (unsigned char c : text) pc::keyboard().push(pc::char_key(c));
    pc::keyboard().push(pc::key::Enter);
    char result[82];
    // A room of 47 allows 46 characters. A failed ASSERT here leaves only this helper, so the
    // calling test carries on with its next statement.
    ASSERT_TRUE(EditLine("Search for string: ", list, result, 47));
}

TEST_F(ScreenTest, RecallListGoesBackToTheOldestAndForwardToEmpty) {
    RecallList list;
    ClearRecall(&list);
    Enter(&list, "one");
    Enter(&list, "two");
    Enter(&list, "three");
    // Each edit starts past the newest text, with an empty line. Up walks to "three", "two" and
    // "one" and stays there; Down from the newest returns to the empty line.
    struct Case {
        std::vector<std::uint16_t> keys;
        std::string result;
    } cases[] = {
        {{pc::key::Up}, "three"},
        {{pc::key::Up, pc::key::Up}, "two"},
        {{pc::key::Up, pc::key::Up, pc::key::Up, pc::key::Up, pc::key::Up}, "one"},
        {{pc::key::Up, pc::key::Down}, ""},
        {{pc::key::Down}, ""},
        {{pc::key::Up, pc::key::Up, pc::key::Down}, "three"},
        {{pc::key::Up, pc::char_key('!')}, "three!"},
        {{pc::key::Up, pc::key::Left, pc::key::Backspace}, "thre"},
    };
    for (const auto& c : cases) {
        for (std::uint16_t k : c.keys) pc::keyboard().push(k);
        pc::keyboard().push(pc::key::Enter);
        char result[82];
        // Accepting a recalled text must not move it to the end of the list. "two" and "one" are
        // accepted in the second and third cases, yet Up, Up, Down still has to find "three" as
        // the newest later on.
        ASSERT_TRUE(EditLine("Search for string: ", &list, result, 47));
        EXPECT_EQ(std::string(result), c.result);
        // Drop what an accepted new text added, so every case starts alike.
        if (list.Count == 4) --list.Count;
    }
    EXPECT_EQ(list.Count, 3);
}

TEST_F(ScreenTest, RecallListKeepsOneCopyAndNineteenTexts) {
    RecallList list;
    ClearRecall(&list);
    Enter(&list, "zip");
    Enter(&list, "zip");
    EXPECT_EQ(list.Count, 1);
    Enter(&list, "");
    EXPECT_EQ(list.Count, 1);
    // These are 18 texts, t1 to t18, which with "zip" fill the 19 places.
    for (int i = 1; i < 19; ++i) Enter(&list, "t" + std::to_string(i));
    EXPECT_EQ(list.Count, 19);
    EXPECT_STREQ(list.Texts[0], "zip");
    Enter(&list, "twentieth");
    EXPECT_EQ(list.Count, 19);
    // A new text in a full list pushes out the oldest: "zip" is gone, the others move down one
    // place and the new one takes index 18.
    EXPECT_STREQ(list.Texts[0], "t1");
    EXPECT_STREQ(list.Texts[18], "twentieth");
}

TEST_F(ScreenTest, RecalledTextIsCutToTheWidth) {
    RecallList list;
    ClearRecall(&list);
    Enter(&list, "a-rather-long-search-text");
    // The list holds all 25 characters, since Enter offers more room. The cut happens on recall,
    // where a room of 7 leaves 6 characters.
    Keys({pc::key::Up, pc::key::Enter});
    char result[7];
    ASSERT_TRUE(EditLine("Exclude files older than date: ", &list, result, sizeof result));
    EXPECT_STREQ(result, "a-rath");
}

// ------------------------------------------------------------- yes / no

TEST_F(ScreenTest, AskYesNoTakesOnlyYAndN) {
    // N is an answer and leaves the status at 0. A key that is neither Y nor N also returns false
    // but sets 3000, "Command canceled", so a caller has to look at PendingStatus to tell a
    // refusal from a cancel.
    struct Case {
        std::uint16_t key;
        bool answer;
        std::uint16_t status;
    } cases[] = {
        {pc::char_key('y'), true, 0},  {pc::char_key('Y'), true, 0}, {pc::char_key('n'), false, 0},
        {pc::char_key('N'), false, 0}, {pc::key::Esc, false, 3000},  {pc::char_key('x'), false, 3000},
        {pc::key::Enter, false, 3000}, {0x1500, false, 3000},  // Alt-Y: no character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key));
        // The cancelling cases leave 3000 behind, which would otherwise still be there when the
        // next case is checked.
        PendingStatus = 0;
        std::string during;
        WhileWaiting([&] { during = Row(25); }, c.key);
        EXPECT_EQ(AskYesNo("Search remaining directories (N/Y)? "), c.answer);
        EXPECT_EQ(PendingStatus, c.status);
        EXPECT_EQ(during.substr(0, 37), "Search remaining directories (N/Y)?  ");
        EXPECT_EQ(Row(25), std::string(80, ' '));
        EXPECT_EQ(Row(24).substr(0, 14), "  ESC-Cancel  ");
    }
}

// ----------------------------------------------------- break and ending

TEST(ScreenBreakTest, InterruptKeyDoesNotEndTheViewer) {
    // EXPECT_EXIT runs its block in a child process, so the handlers and the raised signal do not
    // touch the test program. Exit code 7 proves that execution got past check_signals.
    EXPECT_EXIT(
        {
            InstallBreakHandler();
            std::raise(SIGINT);
            pc::loop().check_signals();
            std::_Exit(7);
        },
        testing::ExitedWithCode(7), "");
    // Here the child must die of the signal itself; reaching _Exit(7) would mean that SIGTERM had
    // been swallowed.
    EXPECT_EXIT(
        {
            InstallBreakHandler();
            std::raise(SIGTERM);
            pc::loop().check_signals();
            std::_Exit(7);
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST(ScreenBreakTest, ATerminationSignalKeepsTheRecordsWrittenToTheLog) {
    // A closed terminal window (SIGHUP) or a kill ends the viewer without
    // its ending sequence; records still in the log's buffer reach the file.
    char path[] = "/tmp/tavero-log-XXXXXX";
    // The file is created here so that the parent and both children use the same path. Each child
    // opens it with "wb", which empties it, so the second signal cannot pass on the record written
    // for the first.
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (int signo : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signo);
        // The 32 bytes written are far below the 8000 of the buffer, so they stay in memory until
        // something flushes them. Neither death by a signal nor _Exit does that, so the text
        // reaches the file only if the signal handling sees to it.
        EXPECT_EXIT(
            {
                InstallBreakHandler();
                OutputLog = std::fopen(path, "wb");
                std::setvbuf(OutputLog, nullptr, _IOFBF, 8000);
                std::fputs("SimTel/msdos/at/\r\nCMOS14.ZIP\r\n\r\n", OutputLog);
                std::raise(signo);
                pc::loop().check_signals();
                std::_Exit(7);
            },
            testing::KilledBySignal(signo), "");
        std::FILE* f = std::fopen(path, "rb");
        ASSERT_NE(f, nullptr);
        char got[64] = {};
        size_t n = std::fread(got, 1, sizeof got - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(got, n), "SimTel/msdos/at/\r\nCMOS14.ZIP\r\n\r\n");
    }
    std::remove(path);
}

// Reports the screen's last row and cursor at exit, for the ending test.
void ReportEnding() {
    // This runs in the child while it exits, and its single line on stderr is what EXPECT_EXIT
    // matches. Rows count from 0 here: 24 is the message line, 23 the legend.
    pc::Screen& s = pc::screen();
    std::fprintf(stderr, "bottom=[%s] attr=%02x legend=[%s] cursor=%d,%d,%d log=%s\n", s.row_bytes(24).c_str(),
                 s.get(24, 0).attr, s.row_bytes(23).c_str(), s.cursor_row(), s.cursor_col(), s.cursor_visible() ? 1 : 0,
                 OutputLog ? "open" : "closed");
}

// The cell under the cursor is coloured 0x1E before SetUpScreenFor saves it, and the message is
// then written in 15 on 0, so attr=1e shows that the saved colours came back. ReportEnding is
// registered before EndViewer because that call ends the process. The cursor must finish visible
// at the start of the bottom row, with the log closed.
TEST(ScreenEndTest, EndViewerBlanksTheBottomRowInTheStartColours) {
    std::string blanks(80, ' ');
    EXPECT_EXIT(
        {
            pc::screen().resize(25, 80);
            pc::screen().put(0, 0, ' ', 0x1E);
            pc::screen().set_cursor(0, 0);
            SetUpScreenFor(25, 80);
            WriteText(25, 1, 15, 0, "a message");
            ShowLegend("F1-Help");
            ShowCursor(false);
            OutputLog = std::tmpfile();
            std::atexit(ReportEnding);
            EndViewer();
        },
        testing::ExitedWithCode(0),
        "bottom=\\[" + blanks + "\\] attr=1e legend=\\[" + blanks + "\\] cursor=24,0,1 log=closed");
}

}  // namespace
