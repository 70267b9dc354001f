// The virtual screen: writes, clipping, scrolling, pages, save/restore,
// change tracking, and the CP437 tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pc/screen.h"

namespace {

using pc::Cell;
using pc::Screen;

// Fills every row with its own letter (row 0 'A', row 1 'B', ...).
void letter_rows(Screen& s, int page = 0) {
    // Row r gets the letter 'A' + r with attribute 0x07 in all its columns, so after a move the
    // letter alone tells which row a cell came from.
    for (int r = 0; r < s.rows(); ++r)
        for (int c = 0; c < s.cols(); ++c) s.put(r, c, static_cast<std::uint8_t>('A' + r), 0x07, page);
}

// The first character of each row, as a string.
std::string column0(const Screen& s, int page = 0) {
    // Reads column 0 only, so a whole screen of rows compares as one short string, such as "ACDE
    // F", where the space is a blanked row.
    std::string out;
    for (int r = 0; r < s.rows(); ++r) out += static_cast<char>(s.get(r, 0, page).ch);
    return out;
}

TEST(Screen, WritesOutsideAreDroppedAndTextIsCutAtTheEdge) {
    Screen s(3, 5);
    s.put(-1, 0, 'x', 0x07);
    s.put(0, 5, 'x', 0x07);
    s.put(3, 0, 'x', 0x07);
    s.put(0, 0, 'y', 0x07, 2);  // no such page
    EXPECT_EQ(s.dump_text(), "     \n     \n     \n");
    // Only 'a' and 'b' fit, in columns 3 and 4. The other four characters are dropped and do not
    // wrap onto row 2.
    s.put_text(1, 3, "abcdef", 0x1F);
    EXPECT_EQ(s.row_bytes(1), "   ab");
    EXPECT_EQ(s.get(1, 4).attr, 0x1F);
    // Characters left of column 0 are skipped, not shifted in: 'a' and 'b' fall on columns -2 and
    // -1, so 'c' lands on column 0.
    s.put_text(2, -2, "abcd", 0x07);  // starts left of the screen
    EXPECT_EQ(s.row_bytes(2), "cd   ");
    // Reading outside the screen gives a default cell and not an error.
    EXPECT_EQ(s.get(9, 9), Cell{});
}

TEST(Screen, CharAndAttrWritesKeepTheOtherHalf) {
    Screen s(2, 2);
    s.put(0, 0, 'a', 0x4E);
    s.put_char(0, 0, 'b');
    EXPECT_EQ(s.get(0, 0), (Cell{'b', 0x4E}));
    s.put_attr(0, 0, 0x70);
    EXPECT_EQ(s.get(0, 0), (Cell{'b', 0x70}));
}

TEST(Screen, FillIsClippedToTheScreen) {
    Screen s(3, 4);
    // The corners are inclusive and are clipped side by side: rows -5..10 become 0..2 and columns
    // 2..10 become 2..3.
    s.fill(-5, 2, 10, 10, Cell{'#', 0x30});
    EXPECT_EQ(s.dump_text(), "  ##\n  ##\n  ##\n");
    EXPECT_EQ(s.get(2, 3).attr, 0x30);
}

struct ScrollCase {
    const char* name;
    bool up;
    // Both r1 and r2 belong to the scrolled region, so 1 and 4 name four rows.
    int r1, r2, lines;
    const char* expect;  // first column of every row afterwards
};
// Cases print as their names in test lists and failure messages.
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class ScrollTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollTest, MovesRowsAndBlanksTheFreedOnes) {
    const ScrollCase& c = GetParam();
    Screen s(6, 3);
    letter_rows(s);
    // Only columns 0 and 1 scroll. For UpTwo, rows 1..4 hold B, C, D, E; D and E move to rows 1
    // and 2, and rows 3 and 4 are blanked, giving "ADE  F".
    if (c.up) s.scroll_up(c.r1, 0, c.r2, 1, c.lines, 0x17);
    else s.scroll_down(c.r1, 0, c.r2, 1, c.lines, 0x17);
    EXPECT_EQ(column0(s), c.expect);
    // Column 2 lies outside the rectangle and never moves.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(s.get(r, 2).ch, 'A' + r) << r;
    // Freed cells take the given attribute.
    for (int r = 0; r < 6; ++r)
        if (s.get(r, 0).ch == ' ') {
            // letter_rows writes no spaces, so a space in column 0 can only be a freed row. Column
            // 1 is checked because it is the other column of the rectangle.
            EXPECT_EQ(s.get(r, 1).attr, 0x17) << r;
        }
}

// A count of zero, or one that reaches the height, clears the whole region. ClippedBottom cuts
// rows 3..40 to 3..5, so D, E, F becomes E, F, blank. With r1 below r2 nothing happens at all.
INSTANTIATE_TEST_SUITE_P(Cases, ScrollTest,
                         ::testing::Values(ScrollCase{"UpOne", true, 1, 4, 1, "ACDE F"},
                                           ScrollCase{"UpTwo", true, 1, 4, 2, "ADE  F"},
                                           ScrollCase{"DownOne", false, 1, 4, 1, "A BCDF"},
                                           ScrollCase{"DownThree", false, 0, 5, 3, "   ABC"},
                                           ScrollCase{"ZeroClears", true, 1, 4, 0, "A    F"},
                                           ScrollCase{"HeightClears", false, 1, 4, 4, "A    F"},
                                           ScrollCase{"MoreThanHeightClears", true, 1, 4, 9, "A    F"},
                                           ScrollCase{"ClippedBottom", true, 3, 40, 1, "ABCEF "},
                                           ScrollCase{"EmptyRectangle", true, 4, 2, 1, "ABCDEF"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(Screen, SaveAndRestoreBringBackTheRectangleOnItsPage) {
    Screen s(4, 4);
    letter_rows(s);
    letter_rows(s, 1);
    // Unlike fill and the scrolls, save takes a height and a width after the top left corner. Here
    // that is rows 1 and 2, and five columns from column 1, of which three exist.
    pc::SavedRect saved = s.save(1, 1, 2, 5, 1);  // runs past the right edge
    s.fill(0, 0, 3, 3, Cell{'.', 0x70}, 1);
    s.fill(0, 0, 3, 3, Cell{'*', 0x07}, 0);
    // No page is passed here: the saved rectangle remembers that it came from page 1. The two
    // pages were filled with different characters so that a restore to the wrong one shows.
    s.restore(saved);
    EXPECT_EQ(s.row_bytes(0, 1), "....");
    EXPECT_EQ(s.row_bytes(1, 1), ".BBB");
    EXPECT_EQ(s.row_bytes(2, 1), ".CCC");
    EXPECT_EQ(s.row_bytes(1, 0), "****");  // page 0 untouched
    EXPECT_EQ(s.get(1, 1, 1).attr, 0x07);
}

TEST(Screen, NestedSavesUnwindInReverse) {
    Screen s(2, 3);
    s.put_text(0, 0, "abc", 0x07);
    auto outer = s.save(0, 0, 1, 3);
    s.put_text(0, 0, "xyz", 0x07);
    // This keeps the 'y' of "xyz", not the 'b' under it. Restoring in the other order would
    // therefore leave "ayc", which is why nested saves must unwind newest first.
    auto inner = s.save(0, 1, 1, 1);
    s.put(0, 1, '!', 0x07);
    s.restore(inner);
    EXPECT_EQ(s.row_bytes(0), "xyz");
    s.restore(outer);
    EXPECT_EQ(s.row_bytes(0), "abc");
}

TEST(Screen, DirtyRowsFollowTheVisiblePage) {
    Screen s(4, 4);
    // Starts from no marks, so those seen below come from the writes that follow.
    s.clear_dirty();
    EXPECT_FALSE(s.any_dirty());
    s.put(2, 1, 'x', 0x07);
    EXPECT_TRUE(s.any_dirty());
    EXPECT_TRUE(s.row_dirty(2));
    EXPECT_FALSE(s.row_dirty(1));
    s.clear_dirty();
    s.put(2, 1, 'x', 0x07);  // the same cell again changes nothing
    EXPECT_FALSE(s.any_dirty());
    s.put(1, 1, 'y', 0x07, 1);  // the hidden page
    EXPECT_FALSE(s.any_dirty());
    const auto before = s.generation();
    // No cell is written here, yet every row is marked, because the page now shown may differ from
    // the old one in any row.
    s.set_visible_page(1);
    EXPECT_GT(s.generation(), before);
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(s.row_dirty(r)) << r;
    s.clear_dirty();
    // Page 1 is the visible one now, so changing it marks rows, where the earlier write to it did
    // not. The 'y' moves from row 1 to row 0.
    s.scroll_up(0, 0, 3, 3, 1, 0x07, 1);
    EXPECT_TRUE(s.row_dirty(0));
    EXPECT_FALSE(s.row_dirty(-1));
    EXPECT_FALSE(s.row_dirty(4));
}

// The rows a change marked, as a string of '1' and '0' (top first), and
// whether the change counter moved.
struct Marked {
    std::string rows;
    // Kept apart from the rows because the counter also moves for a change on the hidden page,
    // which marks no row.
    bool counted;
    bool operator==(const Marked&) const = default;
};

struct MarkCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(Screen&);
    Marked marked;
    void (*setup)(Screen&) = nullptr;  // before the rows are taken as sent
};

TEST(Screen, WritesMarkExactlyTheRowsTheyChange) {
    // Each case starts from a 4 by 4 screen with rows A to D in attribute 0x07. Marks follow
    // changed cells, not touched ones: "BBx" from column 1 rewrites two equal cells and marks row
    // 1 for the last one alone. In the scroll of equal rows, row 0 receives the same A's it held,
    // so only the blanked row 1 is marked.
    const MarkCase cases[] = {
        {"the same text again", [](Screen& s) { s.put_text(1, 0, "BBBB", 0x07); }, {"0000", false}},
        {"text changing one cell", [](Screen& s) { s.put_text(1, 1, "BBx", 0x07); }, {"0100", true}},
        {"text changing an attribute", [](Screen& s) { s.put_text(2, 3, "C", 0x70); }, {"0010", true}},
        {"text off the left edge", [](Screen& s) { s.put_text(3, -3, "xyzD", 0x07); }, {"0000", false}},
        {"text on the hidden page", [](Screen& s) { s.put_text(0, 0, "zz", 0x07, 1); }, {"0000", true}},
        {"a cell written again", [](Screen& s) { s.put(0, 2, 'A', 0x07); }, {"0000", false}},
        {"a cell changed", [](Screen& s) { s.put(3, 2, 'q', 0x07); }, {"0001", true}},
        {"fill with what is there",
         [](Screen& s) {
             s.fill(1, 0, 1, 3, Cell{'B', 0x07});
         },
         {"0000", false}},
        {"scroll of distinct rows", [](Screen& s) { s.scroll_up(0, 0, 3, 3, 1, 0x07); }, {"1111", true}},
        {"scroll of equal rows",
         [](Screen& s) { s.scroll_up(0, 0, 1, 3, 1, 0x07); },
         {"0100", true},
         [](Screen& s) { s.put_text(1, 0, "AAAA", 0x07); }},
        {"scroll of blank rows",
         [](Screen& s) { s.scroll_down(0, 0, 3, 3, 2, 0x07); },
         {"0000", false},
         [](Screen& s) {
             // The blanks carry the same attribute that the scroll gives freed rows; another
             // attribute would make the freed rows count as changed.
             s.fill(0, 0, 3, 3, Cell{' ', 0x07});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(4, 4);
        letter_rows(s);
        // Runs before clear_dirty and before the counter is read, so its own writes are not
        // counted against the change under test.
        if (c.setup) c.setup(s);
        s.clear_dirty();
        const auto before = s.generation();
        c.change(s);
        Marked m{"", s.generation() != before};
        for (int r = 0; r < 4; ++r) m.rows += s.row_dirty(r) ? '1' : '0';
        EXPECT_EQ(m.rows, c.marked.rows);
        EXPECT_EQ(m.counted, c.marked.counted);
        EXPECT_EQ(s.any_dirty(), c.marked.rows.find('1') != std::string::npos);
    }
}

// A screen kept the plainest way, a cell at a time, to hold the real one
// to: its pages' cells, and what the visible page showed when the rows
// were last taken as sent.
struct PlainScreen {
    int rows, cols;
    std::vector<Cell> page[2];
    // Cells lie row after row, and the index is not checked: callers clip or ask inside() first.
    // Column -1 of row 1 would otherwise silently be the last cell of row 0.
    Cell& at(int p, int r, int c) { return page[p][static_cast<std::size_t>(r * cols + c)]; }
    bool inside(int r, int c) const { return r >= 0 && r < rows && c >= 0 && c < cols; }
    void fill(int p, int r1, int c1, int r2, int c2, Cell cell) {
        for (int r = std::max(r1, 0); r <= std::min(r2, rows - 1); ++r)
            for (int c = std::max(c1, 0); c <= std::min(c2, cols - 1); ++c) at(p, r, c) = cell;
    }
    // Rows r1..r2 (clipped) moved `lines` rows up or down, the freed ones blanked.
    void scroll(int p, int r1, int c1, int r2, int c2, int lines, bool up, std::uint8_t attr) {
        // Clipping comes first because the line count is compared with the height that is left:
        // rows 3..40 of a six-row screen have height 3.
        r1 = std::max(r1, 0), c1 = std::max(c1, 0), r2 = std::min(r2, rows - 1), c2 = std::min(c2, cols - 1);
        if (r1 > r2 || c1 > c2) return;
        const int height = r2 - r1 + 1;
        // With lines equal to the height the copy loop below does not run, and the fill blanks the
        // whole rectangle.
        if (lines <= 0 || lines >= height) lines = height;
        for (int k = 0; k + lines < height; ++k) {
            // The copy runs from the end the rows move towards, so each source row is read before
            // it is overwritten. Down by one in rows 1..4 copies 3 to 4, 2 to 3, then 1 to 2; the
            // reverse order would spread row 1 over all of them.
            const int to = up ? r1 + k : r2 - k, from = up ? to + lines : to - lines;
            for (int c = c1; c <= c2; ++c) at(p, to, c) = at(p, from, c);
        }
        if (up) fill(p, r2 - lines + 1, c1, r2, c2, Cell{' ', attr});
        else fill(p, r1, c1, r1 + lines - 1, c2, Cell{' ', attr});
    }
};

TEST(Screen, RandomWritesAndScrollsLeaveWhatCellByCellWritesLeave) {
    // A fixed seed, with numbers reduced by a plain remainder, gives the same steps on each run,
    // so the round and step in a failure message can be reached again.
    std::mt19937 rng(19940112);
    // Both ends are included, and hi must not be less than lo, or the remainder could divide by
    // zero.
    const auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    for (int round = 0; round < 40; ++round) {
        const int rows = pick(1, 20), cols = pick(1, 40);
        Screen s(rows, cols);
        PlainScreen m{rows,
                      cols,
                      {std::vector<Cell>(static_cast<std::size_t>(rows * cols)),
                       std::vector<Cell>(static_cast<std::size_t>(rows * cols))}};
        // What page 0, visible throughout, held at the last clear_dirty; the two must be renewed
        // together.
        std::vector<Cell> sent = m.page[0];
        s.clear_dirty();
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
            const int p = pick(0, 3) == 0 ? 1 : 0;
            const auto attr = static_cast<std::uint8_t>(pick(0, 3) * 0x11);
            // Both may lie off the screen, and r2 is never above r1, so rectangles that are partly
            // or wholly outside occur too.
            const int r1 = pick(-1, rows), r2 = pick(r1, rows + 1);
            // Whole rows most of the time: those scroll by moving rows.
            const bool whole = pick(0, 2) != 0;
            const int c1 = whole ? 0 : pick(-1, cols), c2 = whole ? cols - 1 : pick(c1, cols + 1);
            const std::vector<Cell> before[2] = {m.page[0], m.page[1]};
            const auto generation = s.generation();
            switch (pick(0, 6)) {
            case 0:
            case 1: {  // text, across the edges now and then
                std::string text(static_cast<std::size_t>(pick(0, cols + 20)), ' ');
                // With so few different characters, many writes put back what a cell already
                // holds.
                for (auto& ch : text) ch = static_cast<char>(pick(0, 3) == 0 ? ' ' : pick('a', 'e'));
                const int col = pick(-20, cols);
                s.put_text(r1, col, text, attr, p);
                for (int k = 0; k < static_cast<int>(text.size()); ++k)
                    if (m.inside(r1, col + k))
                        m.at(p, r1, col + k) = Cell{static_cast<std::uint8_t>(text[static_cast<std::size_t>(k)]), attr};
                break;
            }
            case 2: {
                const int col = pick(-1, cols);
                s.put(r1, col, 'x', attr, p);
                if (m.inside(r1, col)) m.at(p, r1, col) = Cell{'x', attr};
                break;
            }
            case 3:
                s.fill(r1, c1, r2, c2, Cell{' ', attr}, p);
                m.fill(p, r1, c1, r2, c2, Cell{' ', attr});
                break;
            case 4:
            case 5: {
                const int lines = pick(0, rows + 1);
                s.scroll_up(r1, c1, r2, c2, lines, attr, p);
                m.scroll(p, r1, c1, r2, c2, lines, true, attr);
                break;
            }
            case 6: {
                const int lines = pick(0, rows + 1);
                s.scroll_down(r1, c1, r2, c2, lines, attr, p);
                m.scroll(p, r1, c1, r2, c2, lines, false, attr);
                break;
            }
            }
            for (int q = 0; q < 2; ++q)
                for (int r = 0; r < rows; ++r) {
                    // Both ways of reading are held to the model, on both pages, so a write that
                    // leaks to the other page is caught too.
                    const Cell* row = s.row_cells(r, q);
                    for (int c = 0; c < cols; ++c) {
                        ASSERT_EQ(s.get(r, c, q), m.at(q, r, c)) << "page " << q << " cell " << r << "," << c;
                        ASSERT_EQ(row[c], m.at(q, r, c)) << "page " << q << " cell " << r << "," << c;
                    }
                }
            // Checked one way only: a changed cell must move the counter, but a moved counter
            // without a change does not fail here.
            if (before[0] != m.page[0] || before[1] != m.page[1]) {
                EXPECT_NE(s.generation(), generation);
            }
            // A row of the visible page unlike what was sent is marked.
            for (int r = 0; r < rows; ++r) {
                const auto first = static_cast<std::ptrdiff_t>(r * cols);
                // An extra mark is allowed: a row changed and then changed back equals what was
                // sent but may stay marked.
                if (!std::equal(sent.begin() + first, sent.begin() + first + cols, m.page[0].begin() + first)) {
                    ASSERT_TRUE(s.row_dirty(r)) << "row " << r;
                }
            }
            if (pick(0, 4) == 0) {
                s.clear_dirty();
                sent = m.page[0];
            }
        }
        // Saved and restored, or grown, the moved rows read as they should.
        const pc::SavedRect saved = s.save(0, 0, rows, cols);
        s.fill(0, 0, rows - 1, cols - 1, Cell{'#', 0x70});
        s.restore(saved);
        // Growing the width changes where each row starts, so old cells must keep their row and
        // column, and the added ones read as default cells.
        s.resize(rows + 2, cols + 3);
        for (int r = 0; r < rows + 2; ++r)
            for (int c = 0; c < cols + 3; ++c)
                ASSERT_EQ(s.get(r, c), (r < rows && c < cols) ? m.at(0, r, c) : Cell{}) << r << "," << c;
    }
}

TEST(Screen, TextMarksItsRowWhenAnyOneOfItsCellsChanges) {
    // Every length and start up to a few wide writes, over the same text
    // with one cell's character or attribute made to differ (or none): the
    // row is marked, and the counter moves, exactly when the cell is put back.
    for (int n = 1; n <= 50; ++n)
        for (int col = 0; col < 4; ++col)
            for (int differs = -1; differs < n; ++differs) {
                SCOPED_TRACE("length " + std::to_string(n) + " from " + std::to_string(col) + " cell differing " +
                             std::to_string(differs));
                // The longest text ends at column 3 + 50 - 1 = 52, so clipping never plays a part.
                Screen s(1, 64);
                std::string text;
                for (int k = 0; k < n; ++k) text += static_cast<char>('a' + k % 26);
                s.put_text(0, col, text, 0x07);
                // Even places differ in the character and odd ones in the attribute. The check for
                // -1, which stands for no difference, keeps the column from falling before the
                // text.
                if (differs >= 0 && differs % 2 == 0) s.put_char(0, col + differs, '#');
                if (differs >= 0 && differs % 2 == 1) s.put_attr(0, col + differs, 0x70);
                s.clear_dirty();
                const auto before = s.generation();
                s.put_text(0, col, text, 0x07);
                EXPECT_EQ(s.row_dirty(0), differs >= 0);
                EXPECT_EQ(s.generation() != before, differs >= 0);
                EXPECT_EQ(s.row_bytes(0).substr(static_cast<std::size_t>(col), text.size()), text);
                for (int k = 0; k < n; ++k) EXPECT_EQ(s.get(0, col + k).attr, 0x07) << k;
            }
}

TEST(Screen, RowCellsAreTheRowAsGetReadsIt) {
    Screen s(3, 5);
    letter_rows(s, 1);
    s.put_text(1, 0, "hello", 0x1E, 1);
    const Cell* row = s.row_cells(1, 1);
    ASSERT_NE(row, nullptr);
    for (int c = 0; c < 5; ++c) EXPECT_EQ(row[c], s.get(1, c, 1)) << c;
    // A row or page that does not exist gives a null pointer, so callers must check before
    // indexing.
    EXPECT_EQ(s.row_cells(-1), nullptr);
    EXPECT_EQ(s.row_cells(3), nullptr);
    EXPECT_EQ(s.row_cells(0, 2), nullptr);
}

TEST(Screen, ResizeKeepsWhatFitsAndClampsTheCursor) {
    Screen s(3, 3);
    letter_rows(s);
    s.set_cursor(2, 2);
    s.resize(2, 5);
    EXPECT_EQ(s.rows(), 2);
    EXPECT_EQ(s.cols(), 5);
    EXPECT_EQ(s.row_bytes(0), "AAA  ");
    EXPECT_EQ(s.row_bytes(1), "BBB  ");
    // The cursor was on row 2, which is gone, so it moves to the last row left.
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_TRUE(s.row_dirty(1));
    s.resize(0, -3);  // nonsense sizes keep one cell
    EXPECT_EQ(s.rows(), 1);
    EXPECT_EQ(s.cols(), 1);
}

TEST(Screen, CursorStaysOnTheScreenAndBellsAreCounted) {
    Screen s(25, 80);
    // Row and column are clamped separately: 30 becomes 24 and -4 becomes 0.
    s.set_cursor(30, -4);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 0);
    s.show_cursor(false);
    EXPECT_FALSE(s.cursor_visible());
    s.bell();
    s.bell();
    EXPECT_EQ(s.take_bells(), 2);
    // Taking the count also resets it, so each bell is reported once.
    EXPECT_EQ(s.take_bells(), 0);
}

TEST(Cp437, EveryCodeMapsToOneGlyphAndBack) {
    // Starts at 1 because code 0 reads as a space, and a space maps back to 32, not 0.
    for (int c = 1; c < 256; ++c) {
        char32_t u = pc::cp437_to_unicode(static_cast<std::uint8_t>(c));
        EXPECT_EQ(pc::unicode_to_cp437(u), c) << "code " << c;
    }
    EXPECT_EQ(pc::cp437_to_unicode(0), U' ');
    EXPECT_EQ(pc::unicode_to_cp437(U'\u4E00'), -1);
    // This mapping goes one way: 0xE1 itself decodes to U+00DF, so beta does not survive a round
    // trip.
    EXPECT_EQ(pc::unicode_to_cp437(U'\u03B2'), 0xE1);  // beta typed, sharp s shown
}

TEST(Cp437, PictureCharactersAndBoxDrawingAsUtf8) {
    struct Case {
        const char* cp437;
        const char* utf8;
    };
    const Case cases[] = {
        {"\x01\x02\x0F", "\u263A\u263B\u263C"},
        {"\x10\x11\x18\x19\x1A\x1B", "\u25BA\u25C4\u2191\u2193\u2192\u2190"},
        {"\xDA\xC4\xBF\xB3\xC0\xD9", "\u250C\u2500\u2510\u2502\u2514\u2518"},
        {"\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255A\u255D"},
        {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
        {"\x7F\xE1\xFA\xFF", "\u2302\u00DF\u00B7\u00A0"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::cp437_to_utf8(c.cp437), c.utf8) << c.utf8;
}

TEST(Screen, DumpShowsCp437AsUtf8) {
    Screen s(1, 3);
    s.put_text(0, 0, "\xC9\x0F", 0x07);
    // The unwritten third cell is dumped as a space, so the line keeps its full width.
    EXPECT_EQ(s.dump_text(), "\u2554\u263C \n");
}

}  // namespace
