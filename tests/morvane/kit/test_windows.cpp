// The window kit drawn into the virtual screen: frames, titles, writes and
// scrolling, closing in any order, regrowing, and the pick list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvane/kit/window_kit.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "tests/support/screen_dump.h"

namespace {

// A screen filled with a marker pattern that every test can check for.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::set_clock(&clock_);  // a key wait with no key ends instead of hanging
        // Windows are closed before the fill, because one left open by an earlier test would give
        // back its old cells over the new pattern.
        WCLOSEALL();
        // The letter depends on row plus column, so each cell differs from its neighbours (row 0
        // starts at 'a', row 1 at 'b') and a shift by one row or column shows up in a comparison.
        // Attribute 0x03 is used by no window here.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) pc::screen().put(r, c, static_cast<std::uint8_t>('a' + (r + c) % 26), 0x03);
        // Taken after the fill, this is the picture that as_before and the whole-screen
        // comparisons measure against.
        before_ = testsupport::ScreenShot();
    }
    void TearDown() override {
        // The windows go while the manual clock is still installed. The clock is then taken out
        // because clock_ dies with the fixture and must not stay behind as the program's clock.
        WCLOSEALL();
        pc::set_clock(nullptr);
    }
    static std::uint8_t attr(int r, int c) { return pc::screen().get(r, c).attr; }
    // True when row r, columns c1..c2, hold what they held at the start.
    bool as_before(int r, int c1, int c2) const { return testsupport::ScreenShot().same_cells(before_, r, c1, c2); }
    // A ScreenShot copies the screen when it is constructed, so this holds nothing useful until
    // SetUp assigns it.
    testsupport::ScreenShot before_;
    pc::ManualClock clock_;
};

TEST_F(WindowTest, OpenDrawsASingleFrameAndClearsTheInterior) {
    // The arguments are top, left, bottom and right, all inclusive, then the border style, the
    // frame attribute and the interior attribute. The interior is therefore rows 5 to 7 and
    // columns 21 to 57.
    WINDOW_HANDLE h = WOPEN(4, 20, 8, 58, 0, 0x50, 0x5F);
    ASSERT_NE(h, 0);
    EXPECT_EQ(ActiveWindow(), h);
    EXPECT_EQ(testsupport::ScreenAt(4, 20, 3), "\xda\xc4\xc4");
    EXPECT_EQ(testsupport::ScreenAt(4, 57, 2), "\xc4\xbf");
    EXPECT_EQ(testsupport::ScreenAt(6, 20, 1), "\xb3");
    EXPECT_EQ(testsupport::ScreenAt(6, 58, 1), "\xb3");
    EXPECT_EQ(testsupport::ScreenAt(8, 20, 2), "\xc0\xc4");
    EXPECT_EQ(testsupport::ScreenAt(8, 58, 1), "\xd9");
    EXPECT_EQ(attr(4, 20), 0x50);
    EXPECT_EQ(attr(8, 58), 0x50);
    // 37 columns lie between the side edges: 58 - 20 - 1.
    EXPECT_EQ(testsupport::ScreenAt(5, 21, 37), std::string(37, ' '));
    EXPECT_EQ(attr(7, 40), 0x5F);
    EXPECT_TRUE(as_before(3, 0, 79)) << "the row above is untouched";
    EXPECT_TRUE(as_before(6, 0, 19));
    EXPECT_TRUE(as_before(6, 59, 79));
}

TEST_F(WindowTest, TitleIsCentredOnTheTopLine) {
    WOPEN(0, 0, 5, 19, 0, 0x1F, 0x1E);  // 18 columns inside the corners
    // Four characters in 18 columns leave 14, seven on each side, so the title starts at column 1
    // + 7 = 8. The two-character title below leaves eight on each side and starts at column 9.
    WTITLEV(0, 0, "ABCD", 8, 0x4E);
    // The literals are split because a hex escape swallows every hex digit that follows:
    // "\xc4ABCD" would be read as one escape.
    EXPECT_EQ(testsupport::ScreenAt(0, 0, 20),
              "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
              "ABCD"
              "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf");
    EXPECT_EQ(attr(0, 8), 0x4E);
    EXPECT_EQ(attr(0, 7), 0x1F);
    WTITLEV(0, 0, "AB", 8, 0x4E);  // a shorter title leaves no trace of the old one
    EXPECT_EQ(testsupport::ScreenAt(0, 0, 20),
              "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
              "AB"
              "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf");
    WTITLEV(0, 0, "A title much longer than the frame", 8, 0x4E);
    EXPECT_EQ(testsupport::ScreenAt(0, 0, 1), "\xda");
    EXPECT_EQ(testsupport::ScreenAt(0, 19, 1), "\xbf") << "a long title stops inside the corners";
}

TEST_F(WindowTest, PutsWritesLinesAndScrollsInsideTheFrame) {
    WOPEN(10, 10, 14, 20, 0, 0x70, 0x17);  // 3 rows x 9 columns inside
    // Four lines meet three rows, so the text scrolls once and "one" is lost. There is no newline
    // after "four", which leaves the cursor right behind it for the next write.
    WPUTS("one\ntwo\nthree\nfour");
    EXPECT_EQ(testsupport::ScreenAt(11, 11, 9), "two      ");
    EXPECT_EQ(testsupport::ScreenAt(12, 11, 9), "three    ");
    EXPECT_EQ(testsupport::ScreenAt(13, 11, 9), "four     ");
    EXPECT_EQ(attr(13, 11), 0x17);
    EXPECT_EQ(testsupport::ScreenAt(10, 10, 1), "\xda") << "the frame does not scroll";
    EXPECT_EQ(testsupport::ScreenAt(14, 10, 11), "\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9");
    WSETTXT(0x1E);
    // "four" fills four of the nine columns, so "12345" completes the row. The wrap then scrolls
    // the window once more and "6789ABC" lands on the bottom row.
    WPUTS("123456789ABC");  // wraps at the frame
    EXPECT_EQ(testsupport::ScreenAt(12, 11, 9), "four12345");
    EXPECT_EQ(testsupport::ScreenAt(13, 11, 9), "6789ABC  ");
    EXPECT_EQ(attr(13, 11), 0x1E);
    EXPECT_TRUE(as_before(9, 0, 79));
    EXPECT_TRUE(as_before(15, 0, 79));
}

TEST_F(WindowTest, CentredAndSingleCharacterWritesStayInside) {
    WOPEN(2, 2, 6, 13, 0, 0x07, 0x07);  // 10 columns inside
    // Row 1 counts from the interior, which makes it screen row 2 + 1 + 1 = 4. Five spare columns
    // split into two on the left and three on the right, so the text starts at screen column 5.
    WPRTCEN(1, 0xDF, "Hello");
    EXPECT_EQ(testsupport::ScreenAt(4, 3, 10), "  Hello   ");
    EXPECT_EQ(attr(4, 5), 0xDF);
    // Text wider than the interior keeps its beginning: the first ten characters are shown and the
    // rest is cut.
    WPRTCEN(0, 0x07, "far too long for this");
    EXPECT_EQ(testsupport::ScreenAt(3, 2, 12),
              "\xb3"
              "far too lo"
              "\xb3");
    // Column 9 is the last one inside, screen column 2 + 1 + 9 = 12. The two writes after it would
    // hit the right edge at column 13 and the bottom edge at row 6.
    WPRTC(2, 9, 0x4F, 'Z');
    EXPECT_EQ(pc::screen().get(5, 12), (pc::Cell{'Z', 0x4F}));
    WPRTC(2, 10, 0x4F, 'Y');  // outside the interior: dropped
    WPRTC(3, 0, 0x4F, 'Y');
    EXPECT_EQ(testsupport::ScreenAt(5, 13, 1), "\xb3");
    EXPECT_EQ(testsupport::ScreenAt(6, 3, 1), "\xc4");
}

TEST_F(WindowTest, CloseRestoresTheScreenBeneathInAnyOrder) {
    WINDOW_HANDLE a = WOPEN(2, 2, 12, 40, 0, 0x07, 0x07);
    WINDOW_HANDLE b = WOPEN(6, 20, 16, 60, 0, 0x70, 0x70);
    ASSERT_NE(a, b);
    const testsupport::ScreenShot with_both = testsupport::ScreenShot();
    // Activating a window sends later writes to it but does not lift it above the others, which
    // the covered write below depends on.
    WACTIV(a);
    // Eight newlines reach a's last interior row, 3 + 8 = 11, without scrolling, and 18 spaces
    // lead to column 3 + 18 = 21.
    const std::string line = "\n\n\n\n\n\n\n\n" + std::string(18, ' ') + "under b";
    WPUTS(line.c_str());  // screen row 11, columns 21..27: under b
    EXPECT_TRUE(testsupport::ScreenShot() == with_both) << "a covered write leaves b alone on screen";
    WACTIV(b);
    // WCLOSE acts on the active window, hence the WACTIV before it; the remaining window then
    // becomes active.
    WCLOSE(0, 0);
    EXPECT_EQ(ActiveWindow(), a);
    EXPECT_EQ(testsupport::ScreenAt(11, 21, 7), "under b") << "the covered text shows once b is gone";
    EXPECT_TRUE(as_before(16, 0, 79));
    WCLOSE(0, 0);
    EXPECT_EQ(ActiveWindow(), 0);
    EXPECT_TRUE(testsupport::ScreenShot() == before_);

    // The lower window closed first: the upper one stays drawn.
    a = WOPEN(2, 2, 12, 40, 0, 0x07, 0x07);
    b = WOPEN(6, 20, 16, 60, 0, 0x70, 0x70);
    WPUTS("top");
    // These 41 cells are b's whole width, frame included, on the row that holds "top". The row
    // also crosses a, so closing a could damage it.
    const std::string b_cells = testsupport::ScreenAt(7, 20, 41);
    WACTIV(a);
    WCLOSE(0, 0);
    EXPECT_EQ(testsupport::ScreenAt(7, 20, 41), b_cells);
    EXPECT_TRUE(as_before(3, 2, 19)) << "a's cells outside b are given back";
    EXPECT_EQ(ActiveWindow(), b);
    WCLOSE(0, 0);
    EXPECT_TRUE(testsupport::ScreenShot() == before_);
}

TEST_F(WindowTest, CloseAllGivesEverythingBack) {
    WOPEN(0, 0, 24, 79, 0, 0x1F, 0x1F);
    WOPEN(5, 5, 10, 30, 1, 0x2F, 0x2F);
    WPUTS("x");
    WOPEN(8, 8, 20, 70, 0, 0x3F, 0x3F);
    WCLOSEALL();
    EXPECT_EQ(ActiveWindow(), 0);
    EXPECT_TRUE(testsupport::ScreenShot() == before_);
}

TEST_F(WindowTest, GrowMovesTheTopEdgeAndKeepsTheText) {
    WOPEN(13, 0, 24, 79, 0, 0x1F, 0x1E);
    WTITLEV(0, 0, "Main", 8, 0x1F);
    WPUTS("first\nsecond");
    // The third argument is the new top row; the bottom edge stays at row 24.
    WGROWV(0, 0, 12, 0);  // one row taller
    EXPECT_EQ(testsupport::ScreenAt(12, 0, 1), "\xda");
    // The title is drawn again on the new top line: (78 - 4) / 2 = 37 columns in, so screen column
    // 38.
    EXPECT_EQ(testsupport::ScreenAt(12, 38, 4), "Main");
    EXPECT_EQ(testsupport::ScreenAt(13, 0, 6), "\xb3     ") << "the old frame line is now blank interior";
    EXPECT_EQ(testsupport::ScreenAt(14, 1, 5), "first");
    WPUTS("+");
    EXPECT_EQ(testsupport::ScreenAt(15, 1, 7), "second+") << "the cursor stayed on its screen row";
    // Rows 12 to 15 leave the window, text rows included, and must show the pattern from before it
    // was opened.
    WGROWV(0, 0, 16, 0);  // shorter than at first
    EXPECT_EQ(testsupport::ScreenAt(16, 0, 1), "\xda");
    for (int r = 12; r < 16; ++r) EXPECT_TRUE(as_before(r, 0, 79)) << "row " << r;
    WCLOSE(0, 0);
    EXPECT_TRUE(testsupport::ScreenShot() == before_);
}

TEST_F(WindowTest, AbsoluteWritesIgnoreWindows) {
    WOPEN(0, 0, 3, 10, 0, 0x07, 0x07);
    // Row 0, column 2 lies on the window's top edge, so the coordinates are the screen's and the
    // frame is overwritten.
    VPUTS(0, 2, "abs", 0x4F);
    EXPECT_EQ(pc::screen().get(0, 2), (pc::Cell{'a', 0x4F}));
    // Two characters fit in columns 78 and 79; the third has no cell left on the last row.
    VPUTS(24, 78, "cut", 0x4F);
    EXPECT_EQ(testsupport::ScreenAt(24, 78, 2), "cu");
}

TEST_F(WindowTest, OpenRefusesEmptyRectangles) {
    // Handle 0 stands for a refusal. A single row leaves no room for a frame, and in the next call
    // the right edge lies left of the left one.
    EXPECT_EQ(WOPEN(5, 5, 5, 20, 0, 7, 7), 0);
    EXPECT_EQ(WOPEN(5, 20, 9, 19, 0, 7, 7), 0);
    EXPECT_TRUE(testsupport::ScreenShot() == before_);
    WINDOW_HANDLE h = WOPEN(20, 70, 40, 120, 0, 7, 7);  // clipped to the screen
    ASSERT_NE(h, 0);
    EXPECT_EQ(testsupport::ScreenAt(24, 79, 1), "\xd9");
}

struct PickCase {
    const char* what;
    std::vector<std::uint16_t> keys;
    // The index of the chosen entry, counted from 0, or -1 after Esc.
    int result;
};

TEST_F(WindowTest, PickListFollowsKeysAndRestoresTheScreen) {
    const char* const list[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", nullptr};
    using namespace pc::key;
    // The list box has three interior rows (3 to 5), so PgDn from entry 0 lands on entry 3.
    const PickCase cases[] = {
        {"Enter takes the first", {Enter}, 0},
        {"down twice", {Down, Down, Enter}, 2},
        {"up stops at the top", {Up, Up, Enter}, 0},
        {"end and up", {End, Up, Enter}, 4},
        {"down stops at the bottom", {End, Down, Down, Enter}, 5},
        {"home", {End, Home, Enter}, 0},
        {"first letter", {pc::char_key('d'), Enter}, 3},
        {"letter case-blind", {pc::char_key('E'), Enter}, 4},
        {"unknown letter stays", {Down, pc::char_key('z'), Enter}, 1},
        {"escape leaves", {Down, Esc}, -1},
        {"page down", {PgDn, Enter}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SELSTR does not return before Enter or Esc, so the keys must be queued before the call.
        // A key left over would also spoil the next case.
        for (auto k : c.keys) pc::keyboard().push(k);
        EXPECT_EQ(SELSTR(2, 10, 6, 65, 0, 0x20, 0x2F, 0x1E, list, 0, 0, 0), c.result);
        EXPECT_FALSE(pc::keyboard().kbhit()) << "every key was taken";
        EXPECT_TRUE(testsupport::ScreenShot() == before_);
    }
}

TEST_F(WindowTest, PickListShowsTheBarAndScrolls) {
    const char* const list[] = {"one", "two", "three", "four", "five", nullptr};
    WINDOW_HANDLE main = WOPEN(20, 0, 24, 79, 0, 0x07, 0x07);
    // With the keys used up the pick list waits; the hand-driven clock then
    // runs this look at the screen, which gives the last key.
    std::string row3, row4;
    std::uint8_t attr3 = 0, attr4 = 0;
    // The callback fills locals by reference, so it has to run before the test returns; it does so
    // inside the SELSTR call, as that waits for the Enter pushed here.
    clock_.at(clock_.now() + 100, [&] {
        row3 = testsupport::ScreenAt(3, 11, 19);
        row4 = testsupport::ScreenAt(4, 11, 19);
        attr3 = attr(3, 20);
        attr4 = attr(4, 20);
        pc::keyboard().push(pc::key::Enter);
    });
    // Three steps down reach index 3, "four". With two interior rows the list must scroll to show
    // indices 2 and 3.
    for (int i = 0; i < 3; ++i) pc::keyboard().push(pc::key::Down);
    const int got = SELSTR(2, 10, 5, 30, 0, 0x20, 0x2F, 0x1E, list, 0, 0, 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(row3, " three" + std::string(13, ' ')) << "scrolled: two rows show 3rd and 4th";
    EXPECT_EQ(row4, " four" + std::string(14, ' '));
    EXPECT_EQ(attr3, 0x2F);
    EXPECT_EQ(attr4, 0x1E) << "the bar lies on the chosen entry";
    EXPECT_EQ(ActiveWindow(), main) << "the window active before is active again";
    // A list with no entries returns the same -1 as Esc, and no key is queued for it.
    const char* const none[] = {nullptr};
    EXPECT_EQ(SELSTR(2, 10, 5, 30, 0, 0x20, 0x2F, 0x1E, none, 0, 0, 0), -1);
}

// A negative start counts as 0 with the length kept whole, so (-2, 2) on "abc" gives "ab". A start
// past the end, a negative length or a null source gives an empty string, not a null pointer.
TEST(WindowHelpers, StrmidCutsSafely) {
    struct Case {
        const char* s;
        int start, n;
        const char* out;
    } const cases[] = {
        {"MORVANE.LOG", 0, 7, "MORVANE"},
        {"MORVANE.LOG", 8, 3, "LOG"},
        {"MORVANE.LOG", 8, 30, "LOG"},
        {"MORVANE.LOG", 30, 3, ""},
        {"abc", -2, 2, "ab"},
        {"abc", 1, -1, ""},
        {nullptr, 0, 4, ""},
    };
    for (const auto& c : cases) {
        char* got = STRMID(c.s, c.start, c.n);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.out);
        // The result is allocated for the caller, who releases it with free.
        std::free(got);
    }
}

TEST(WindowHelpers, SystimeIsHoursMinutesSeconds) {
    const std::string t = SYSTIME(1);
    ASSERT_EQ(t.size(), 8u) << t;
    int h = -1, m = -1, sec = -1;
    char tail = 0;
    // Exactly three conversions means nothing followed the seconds, since a further character
    // would fill tail and make it four.
    ASSERT_EQ(std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &tail), 3) << t;
    // %2d also accepts a leading blank, so the digits are checked separately: " 9:05:07" would
    // pass the scan but fail here.
    EXPECT_TRUE(t[0] >= '0' && t[0] <= '2' && t[3] >= '0' && t[3] <= '5' && t[6] <= '5') << t;
    EXPECT_LT(h, 24);
    EXPECT_LT(m, 60);
    EXPECT_LT(sec, 60);
}

TEST(WindowHelpers, MessageFileNeedNotExist) {
    MSGFILE("NO-SUCH-FILE.DAT");
    // The name comes back just as it was given, although no such file exists.
    EXPECT_STREQ(HelpFileName(), "NO-SUCH-FILE.DAT");
}

}  // namespace
