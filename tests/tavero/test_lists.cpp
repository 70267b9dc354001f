// The list view's moves, scrolls and drawing on 25- and 50-row screens, the
// letter jump, and the directory and file list screens with their keys.
#include "tests/tavero/test_lists_fixture.h"

#include <cstring>

namespace {

using uitest::Dir;
using uitest::File;
using uitest::ListFixture;
using uitest::NumberedDirs;

// The directory name shown on the row of the entry at `index`.
std::string DirRowText(int index) {
    char text[64];
    // Three digits with leading zeros give each name the same length for indexes up to 999: index
    // 7 becomes " SimTel/msdos/d007/", 19 characters with the leading blank. The comparisons in
    // ExpectWindow cut the row at exactly that length.
    std::snprintf(text, sizeof text, " SimTel/msdos/d%03d/", index);
    return text;
}

// The parameter is the number of screen rows. The tests take the window height from ListArea after
// Open, so the same expectations hold for 21 and for 46 list rows.
class ListViewTest : public ListFixture, public ::testing::WithParamInterface<int> {
protected:
    // Checks that the directory view shows `count` entries from `top` on,
    // with the highlight on `row` and the current index `index`.
    void ExpectWindow(int count, int index, int row, int top) {
        // The four arguments must agree: index = top + row - 1. With top 4 and row 21 the index is
        // 24.
        EXPECT_EQ(DirectoryView.Index, index);
        EXPECT_EQ(DirectoryView.Row, row);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(DirectoryView.Current, nullptr);
        // Compares the name only; the date and file count that follow on the row are cut off.
        EXPECT_EQ(ListRow(row).substr(0, 19), DirRowText(index));
        for (int r = 1; r <= ListArea.Height; ++r) {
            int shown = top + r - 1;
            if (shown < count) {
                EXPECT_EQ(ListRow(r).substr(0, 19), DirRowText(shown)) << "row " << r;
            } else {
                // Rows after the last entry must be empty: with 5 entries in a 21-row window these
                // are rows 6 to 21.
                EXPECT_EQ(ListRow(r), "") << "row " << r;
            }
            // Checked on all rows, so a highlight left behind on the old row fails as surely as a
            // missing one on the new row.
            EXPECT_EQ(Lit(r), r == row) << "row " << r;
        }
    }
    // Applies keys to the directory view as the screen loop does.
    static void PressKey(std::uint16_t key, int times) {
        // A count of zero or less presses nothing.
        for (int i = 0; i < times; ++i) ViewKey(&DirectoryView, key);
    }
};

// A press of a key `times + times_per_window * H` times.
struct Press {
    std::uint16_t key;
    // With a window of 21 rows, {KeyDown, -1, 1} means 20 presses, just enough to get from row 1
    // to the bottom row.
    int times, per_window;
};
// Expected position: each value is `n + per_window * H`.
struct At {
    int n, per_window;
    // For example {100, -1} is 79 in a 21-row window and 54 in a 46-row window: the top entry when
    // the last of 100 entries stands on the bottom row.
    int of(int h) const { return n + per_window * h; }
};
// Keys are applied in order to a freshly built view. The expected values are formulas because one
// table serves both screen sizes.
struct MoveCase {
    const char* name;
    std::vector<Press> keys;
    At index, row, top;
};

TEST_P(ListViewTest, MovesAndScrollsKeepTheHighlightedEntryInTheWindow) {
    const int rows = GetParam();
    const int count = 100;
    // Take the two PgUp cases from row 5 at 21 rows. PgDn goes to entry 21 on row 1, four Downs to
    // entry 25 on row 5. The first PgUp returns only to row 1, entry 21, with the window unmoved;
    // the second goes back a whole window to entry 0. After End the index is 99 and the top 79; 21
    // Ups then give entry 78 on row 1, the last of them scrolling by one.
    const MoveCase cases[] = {
        {"down one", {{KeyDown, 1, 0}}, {1, 0}, {2, 0}, {0, 0}},
        {"down to the bottom row", {{KeyDown, -1, 1}}, {-1, 1}, {0, 1}, {0, 0}},
        {"down past the bottom scrolls one", {{KeyDown, 0, 1}}, {0, 1}, {0, 1}, {1, 0}},
        {"end", {{KeyEnd, 1, 0}}, {99, 0}, {0, 1}, {100, -1}},
        {"end then home", {{KeyEnd, 1, 0}, {KeyHome, 1, 0}}, {0, 0}, {1, 0}, {0, 0}},
        {"up at the top", {{KeyUp, 1, 0}}, {0, 0}, {1, 0}, {0, 0}},
        {"up past the top scrolls one", {{KeyEnd, 1, 0}, {KeyUp, 0, 1}}, {99, -1}, {1, 0}, {99, -1}},
        {"pgdn from row 1", {{KeyPgDn, 1, 0}}, {0, 1}, {1, 0}, {0, 1}},
        {"pgdn from row 5", {{KeyDown, 4, 0}, {KeyPgDn, 1, 0}}, {4, 0}, {1, 0}, {4, 0}},
        {"pgup from row 5", {{KeyPgDn, 1, 0}, {KeyDown, 4, 0}, {KeyPgUp, 1, 0}}, {0, 1}, {1, 0}, {0, 1}},
        {"second pgup", {{KeyPgDn, 1, 0}, {KeyDown, 4, 0}, {KeyPgUp, 2, 0}}, {0, 0}, {1, 0}, {0, 0}},
        {"pgup from row 1", {{KeyEnd, 1, 0}, {KeyUp, -1, 1}, {KeyPgUp, 1, 0}}, {100, -2}, {1, 0}, {100, -2}},
        {"pgup stops at the first", {{KeyDown, 0, 1}, {KeyUp, -1, 1}, {KeyPgUp, 1, 0}}, {0, 0}, {1, 0}, {0, 0}},
        {"pgdn with fewer following", {{KeyEnd, 1, 0}, {KeyUp, 3, 0}, {KeyPgDn, 1, 0}}, {99, 0}, {0, 1}, {100, -1}},
    };
    Open(NumberedDirs(count), rows);
    const int h = ListArea.Height;
    // Four rows lie outside the list: status line, heading, legend and message line. The formulas
    // in the table depend on this height, so the test stops here if it differs.
    ASSERT_EQ(h, rows - 4);
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the view back on the first entry, so that no case depends on where the one before
        // it ended.
        BuildDirectoryView();
        DrawView(&DirectoryView);
        for (const Press& p : c.keys) PressKey(p.key, p.times + p.per_window * h);
        ExpectWindow(count, c.index.of(h), c.row.of(h), c.top.of(h));
    }
}

// With fewer entries than rows, End and PgDn must stop on row 5, where the last entry is, and not
// on the bottom row, and the window must stay at entry 0. PgUp on the first entry stays there.
TEST_P(ListViewTest, ShortListsStopAtTheirLastEntry) {
    Open(NumberedDirs(5), GetParam());
    struct Case {
        const char* name;
        std::uint16_t key;
        int index, row;
    } cases[] = {
        {"end", KeyEnd, 4, 5},
        {"pgdn", KeyPgDn, 4, 5},
        {"down", KeyDown, 1, 2},
        {"pgup", KeyPgUp, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildDirectoryView();
        DrawView(&DirectoryView);
        ViewKey(&DirectoryView, c.key);
        ExpectWindow(5, c.index, c.row, 0);
    }
}

TEST_P(ListViewTest, HomeAndEndOnASingleEntryChangeNothing) {
    Open(NumberedDirs(1), GetParam());
    DrawView(&DirectoryView);
    std::string before = pc::screen().dump_text();
    // The view is not rebuilt between the keys, so a key that upset its state would also show in
    // the keys after it. ExpectWindow then checks index, row and highlight, once all six have been
    // pressed.
    for (std::uint16_t key : {KeyHome, KeyEnd, KeyPgDn, KeyPgUp, KeyUp, KeyDown}) {
        ViewKey(&DirectoryView, key);
        EXPECT_EQ(pc::screen().dump_text(), before) << key;
    }
    ExpectWindow(1, 0, 1, 0);
}

TEST_P(ListViewTest, OneRowMoveRedrawsTwoRows) {
    Open(NumberedDirs(100), GetParam());
    DrawView(&DirectoryView);
    // Forgets the rows touched by the first full drawing, so that only those changed by the key
    // press are counted.
    pc::screen().clear_dirty();
    ViewKey(&DirectoryView, KeyDown);
    int dirty = 0;
    // These rows count from 0, unlike those of Row and ListRow. The two expected are the row
    // losing the highlight and the row gaining it; a redraw of the whole list would mark far more.
    for (int r = 0; r < pc::screen().rows(); ++r) dirty += pc::screen().row_dirty(r) ? 1 : 0;
    EXPECT_EQ(dirty, 2);
    ExpectWindow(100, 1, 2, 0);
}

TEST_P(ListViewTest, MoveViewStepsWithoutDrawingAndMarksARedraw) {
    Open(NumberedDirs(100), GetParam());
    const int h = ListArea.Height;
    DrawView(&DirectoryView);
    std::string before = pc::screen().dump_text();
    // Goes three entries further than the first one beyond the window. With 21 rows that is entry
    // 24 on the bottom row, so the window must start at 24 - 21 + 1 = 4. The screen has to stay as
    // it was until DrawView is called.
    MoveView(&DirectoryView, h + 3);
    EXPECT_EQ(pc::screen().dump_text(), before);
    EXPECT_TRUE(DirectoryView.Redraw);
    EXPECT_EQ(DirectoryView.Index, h + 3);
    EXPECT_EQ(DirectoryView.Row, h);
    DrawView(&DirectoryView);
    ExpectWindow(100, h + 3, h, 4);
    // A step far beyond the start must stop at the first entry.
    MoveView(&DirectoryView, -1000);
    DrawView(&DirectoryView);
    ExpectWindow(100, 0, 1, 0);
}

TEST_P(ListViewTest, HomeAndEndReachTheEndsOfListsLongerThan31000) {
    // Entries made here, not from an archive: 32,767 files, the most a
    // directory can count.
    Open(NumberedDirs(1), GetParam());
    const int count = 32767;
    // Sized once and never grown, because the entries point to each other and to their own text;
    // moving them in memory would leave those pointers dangling.
    std::vector<DirEntry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        DirEntry& e = entries[static_cast<size_t>(i)];
        std::snprintf(e.Line, sizeof e.Line, "E%05d", i);
        // Points into the same entry, so an entry copied elsewhere would still refer to the text
        // of the old one.
        e.Text = e.Line;
        // The null links at both ends are what marks the first and the last entry of the list.
        e.SelPrev = i > 0 ? &entries[static_cast<size_t>(i - 1)] : nullptr;
        e.SelNext = i + 1 < count ? &entries[static_cast<size_t>(i + 1)] : nullptr;
    }
    // Until the end of the test the global list head points into a local vector, so it must be put
    // back before the vector goes away. The checks in between are EXPECTs, which do not leave the
    // test early and so cannot skip that.
    DirEntry* saved_first = FirstSelectedDirectory;
    FirstSelectedDirectory = &entries[0];
    DirectoryView.Current = &entries[0];
    DirectoryView.Index = 0;
    DirectoryView.Row = 1;
    // The view's fields were set by hand, so the request for a full redraw has to be made by hand
    // too.
    DirectoryView.Redraw = true;
    DrawView(&DirectoryView);
    struct Case {
        std::uint16_t key;
        int index;
    } cases[] = {{KeyEnd, count - 1}, {KeyHome, 0}, {KeyEnd, count - 1}, {KeyUp, count - 2},
                 {KeyHome, 0},        {KeyDown, 1}, {KeyEnd, count - 1}};
    for (const Case& c : cases) {
        ViewKey(&DirectoryView, c.key);
        EXPECT_EQ(DirectoryView.Index, c.index) << std::hex << c.key;
        // Index and pointer are moved side by side, so both are compared: a wrong count could
        // otherwise hide behind the right entry.
        EXPECT_EQ(DirectoryView.Current, &entries[static_cast<size_t>(c.index)]) << std::hex << c.key;
    }
    EXPECT_EQ(ListRow(DirectoryView.Row), " E32766");
    EXPECT_TRUE(Lit(DirectoryView.Row));
    FirstSelectedDirectory = saved_first;
    // Takes the view off the local entries and back to those of the opened archive.
    BuildDirectoryView();
}

// Runs each ListViewTest on both screens. The lambda names the runs "25rows" and "50rows"; such
// names may hold only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Rows, ListViewTest, ::testing::Values(25, 50),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "rows"; });

// ----------------------------------------------------------- letter jump

class LetterJumpTest : public ListFixture {};

TEST_F(LetterJumpTest, JumpsToTheNextNameWithTheLetterAndWraps) {
    // The names are deliberately unsorted, as the search follows list order: the names with A are
    // at 0, 2 and 4, B is at 1 and the lower-case c at 3.
    Open({{"fruit/",
           {{"APPLE.ZIP", "920101", "a"},
            {"BANANA.ZIP", "920101", "b"},
            {"AVOCADO.ZIP", "920101", "c"},
            {"cherry.zip", "920101", "d"},
            {"APRICOT.ZIP", "920101", "e"}}}});
    OpenDirectory(0);
    // Each key starts from where the one before left the highlight. From 0, 'a' finds 2, 'A' finds
    // 4, and the next 'a' wraps to 0. The search begins after the current entry, so the current
    // name is the last to be tried. 'z' matches nothing and stays, and keys that are not letters
    // do not jump.
    struct Case {
        std::uint16_t key;
        int index;
    } cases[] = {
        {'a', 2}, {'A', 4},   {'a', 0},                           // wraps back to the first
        {'c', 3},                                                 // a lower-case name matches too
        {'z', 3}, {KeyF5, 3}, {KeyEnter, 3}, {'b', 1}, {'b', 1},  // the only B: back to itself, no move
    };
    for (const Case& c : cases) {
        ViewKey(&FileView, c.key);
        EXPECT_EQ(FileView.Index, c.index) << "key " << c.key;
        // Five entries fit into the window without scrolling, so the row is the index plus one.
        EXPECT_EQ(FileView.Row, c.index + 1);
        EXPECT_TRUE(Lit(c.index + 1));
    }
}

// --------------------------------------------------------------- screens

class ListScreenTest : public ListFixture {
protected:
    // Three directories with two, three and one files.
    void OpenThree() {
        // Later tests depend on these values. The newest dates shown are 920817 for at/ and 930101
        // for disk/; B.ZIP is the only file from 1993 on, so a date of "93" leaves only disk/ and
        // "94" leaves nothing.
        Open({{"at/", {{"CMOS14.ZIP", "920817", "Saves CMOS"}, {"ROM2.ARC", "900131", "Save AT"}}},
              {"disk/", {{"A.ZIP", "910101", "one"}, {"B.ZIP", "930101", "two"}, {"C.ZIP", "890101", "three"}}},
              {"zip/", {{"PKZ.EXE", "920505", "zipper"}}}});
    }
    // The expected texts keep their leading blanks, so columns are still checked at the left; only
    // the blanks at the end are dropped.
    std::string StatusLine() { return Trim(Row(1)); }
};

TEST_F(ListScreenTest, DirectoryScreenShowsHeadingLegendStatusAndRows) {
    OpenThree();
    std::string heading, legend, status, first, second;
    bool first_lit = false;
    // Keys and looks are set up first and take effect while DirectoryListLoop runs. The lambdas
    // store what they see in locals, and the comparisons follow once the loop has returned.
    Look([&] {
        heading = Trim(Row(2));
        legend = Trim(Row(24));
        status = StatusLine();
        first = ListRow(1);
        second = ListRow(2);
        first_lit = Lit(1);
    });
    DirectoryListLoop();
    EXPECT_EQ(heading, " Directory name            Newest   Files");
    EXPECT_EQ(legend, "  F1-Help  F2-Select  F5-Find  F6-Next  F9-Color  F10-Exit");
    EXPECT_EQ(status, "    TAVERO 2.2                  Count: 3      Current: 1");
    EXPECT_EQ(first, " SimTel/msdos/at/          920817       2");
    EXPECT_EQ(second, " SimTel/msdos/disk/        930101       3");
    EXPECT_TRUE(first_lit);
    // The list starts at screen row 3, so row 4 is its second row: this is the colour of an entry
    // without the highlight.
    EXPECT_EQ(AttrAt(4, 2), 0x0B);
}

TEST_F(ListScreenTest, EnterOpensTheFileListAndEscGoesBack) {
    OpenThree();
    std::string heading, legend, status, row1, back_status;
    bool row2_lit = false;
    Step(pc::key::Down);
    Step(pc::key::Enter);
    // The look given with a key sees the screen before that key acts: here the newly opened file
    // list with its first file current, and at Esc the effect of this Down.
    Step(pc::key::Down, [&] {
        heading = Trim(Row(2));
        legend = Trim(Row(24));
        row1 = ListRow(1);
    });
    Step(pc::key::Esc, [&] {
        status = StatusLine();
        row2_lit = Lit(2);
    });
    Look([&] { back_status = StatusLine(); });
    DirectoryListLoop();
    EXPECT_EQ(heading, " File name       Size  T  Date    Description");
    EXPECT_EQ(legend, "  F1-Help  F2-Select  F5-Find  F6-Next  F7-Write  F8-Close  F9-Color  F10-Exit");
    EXPECT_EQ(row1, " A.ZIP           1234  8  910101  one");
    EXPECT_EQ(status, "    SimTel/msdos/disk/          Count: 3      Current: 2");
    EXPECT_TRUE(row2_lit);
    // "Current" counts from 1. The directory list comes back on disk/, the second entry, not on
    // the first.
    EXPECT_EQ(back_status, "    TAVERO 2.2                  Count: 3      Current: 2");
    // Going back with Esc must also let go of the file list that was shown.
    EXPECT_EQ(ShownFiles, nullptr);
}

TEST_F(ListScreenTest, KeysWithoutAMeaningOnTheDirectoryScreenDoNothing) {
    OpenThree();
    std::string before, after;
    // Taken while the loop waits for Esc, so "before" is the untouched screen. F7 and F8 belong to
    // the file list and must neither change the text nor leave a message pending.
    Step(pc::key::Esc, [&] { before = pc::screen().dump_text(); });
    Step(pc::key::F7);
    Step(pc::key::F8);
    Look([&] { after = pc::screen().dump_text(); });
    DirectoryListLoop();
    EXPECT_EQ(after, before);
    EXPECT_EQ(PendingStatus, 0);
}

TEST_F(ListScreenTest, CtrlPageKeysStepThroughTheSelectedDirectories) {
    OpenThree();
    std::string next_status, next_row1, last_message, last_status, first_message;
    bool next_lit = false;
    Step(pc::key::Enter);     // at/
    Step(pc::key::CtrlPgDn);  // disk/
    // Shows the outcome of the previous CtrlPgDn, so these values belong to disk/; the key itself
    // then goes on to zip/.
    Step(pc::key::CtrlPgDn, [&] {
        next_status = StatusLine();
        next_row1 = ListRow(1);
        next_lit = Lit(1);
    });                       // zip/
    Step(pc::key::CtrlPgDn);  // no more
    // Looks after the CtrlPgDn that found no further directory: the message is up and the list of
    // zip/ is still shown. The key then steps back from there.
    Step(pc::key::CtrlPgUp, [&] {
        last_message = Trim(Row(25));
        last_status = StatusLine();
    });                       // disk/
    Step(pc::key::CtrlPgUp);  // at/
    Step(pc::key::CtrlPgUp);  // no more
    Look([&] { first_message = Trim(Row(25)); });
    DirectoryListLoop();
    EXPECT_EQ(next_status, "    SimTel/msdos/disk/          Count: 3      Current: 1");
    EXPECT_EQ(next_row1, " A.ZIP           1234  8  910101  one");
    EXPECT_TRUE(next_lit);
    EXPECT_EQ(last_message, "No more directories");
    EXPECT_EQ(last_status, "    SimTel/msdos/zip/           Count: 1      Current: 1");
    EXPECT_EQ(first_message, "No more directories");
    // The directory view moves along with the file lists, so after stepping back to at/ it stands
    // on the first entry again.
    EXPECT_EQ(DirectoryView.Index, 0);
}

TEST_F(ListScreenTest, HelpAndColourScreensReturnToAFullRedrawOnTheSameEntry) {
    OpenThree();
    struct Case {
        const char* name;
        std::vector<std::uint16_t> keys;  // from the file list of disk/
    } cases[] = {
        {"help", {pc::key::F1, pc::key::F10, pc::key::Esc}},  // F10 is ignored in help
        {"colours", {pc::key::F9, pc::key::Esc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string heading, legend, row1, status;
        bool lit = false;
        Step(pc::key::Down);
        Step(pc::key::Enter);
        Step(pc::key::Down);
        for (std::uint16_t k : c.keys) Step(k);
        Look([&] {
            heading = Trim(Row(2));
            legend = Trim(Row(24));
            row1 = ListRow(1);
            status = Trim(Row(1));
            lit = Lit(2);
        });
        DirectoryListLoop();
        EXPECT_EQ(heading, " File name       Size  T  Date    Description");
        // The help screen shows "ESC-Quit" in this place, so this proves that the list's own
        // legend was drawn again.
        EXPECT_EQ(legend.substr(legend.size() - 8), "F10-Exit");
        EXPECT_EQ(row1, " A.ZIP           1234  8  910101  one");
        EXPECT_EQ(status, "    SimTel/msdos/disk/          Count: 3      Current: 2");
        EXPECT_TRUE(lit);
        EXPECT_EQ(DirectoryView.Index, 1);
        // The loop ended inside the file list, which is therefore still loaded. Rebuilding the
        // directory view puts it on the first entry, so that the Down of the next case reaches
        // disk/ again.
        FreeShownFiles();
        BuildDirectoryView();
    }
}

TEST_F(ListScreenTest, CommandsReturnToTheirScreenWithItsHeadingLegendAndMessage) {
    // After each command the screen it was called from is back: its heading,
    // its legend (prompts replace the legend while they wait), the list with
    // the same entry highlighted, and the command's outcome on the message
    // line until the next key.
    const std::string dir_heading = " Directory name            Newest   Files";
    const std::string file_heading = " File name       Size  T  Date    Description";
    const std::string dir_legend = "  F1-Help  F2-Select  F5-Find  F6-Next  F9-Color  F10-Exit";
    const std::string file_legend = "  F1-Help  F2-Select  F5-Find  F6-Next  F7-Write  F8-Close  F9-Color  F10-Exit";
    struct Case {
        const char* name;
        bool in_files;                    // run from the file list of disk/
        std::vector<std::uint16_t> keys;  // the command and its answers
        const char* message;
        // Most cases leave this out: one Down precedes the command in either list, so row 2 stays
        // lit unless the command builds the file view anew.
        int lit = 2;  // highlighted row afterwards
    } cases[] = {
        {"select canceled", false, {pc::key::F2, pc::key::Esc}, "Command canceled"},
        {"find canceled", false, {pc::key::F5, pc::key::Esc}, "Command canceled"},
        {"find not found", false, {pc::key::F5, pc::char_key('q'), pc::key::Enter}, "Search string not found"},
        {"next undefined", false, {pc::key::F6}, "Search string not defined"},
        {"help", false, {pc::key::F1, pc::key::F2, pc::key::Esc}, ""},
        {"colours", false, {pc::key::F9, pc::key::Esc}, ""},
        {"select canceled", true, {pc::key::F2, pc::key::Esc}, "Command canceled"},
        {"select too late",
         true,
         {pc::key::F2, pc::char_key('9'), pc::char_key('9'), pc::key::Enter},
         "No files selected",
         1},  // the file view is built anew
        {"find declined",
         true,
         {pc::key::F5, pc::char_key('q'), pc::key::Enter, pc::char_key('n')},
         "Search string not found"},
        {"next undefined", true, {pc::key::F6}, "Search string not defined"},
        {"write canceled", true, {pc::key::F7, pc::key::Esc}, "Command canceled"},
        {"close with no log", true, {pc::key::F8}, ""},
        {"previous directory", true, {pc::key::CtrlPgUp}, "", 1},  // at/, on its first file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.in_files ? " (files)" : " (directories)"));
        OpenThree();
        std::string heading, legend, message, lit_row;
        Step(pc::key::Down);
        if (c.in_files) {
            Step(pc::key::Enter);
            Step(pc::key::Down);
        }
        for (std::uint16_t k : c.keys) Step(k);
        Look([&] {
            heading = Trim(Row(2));
            legend = Trim(Row(24));
            message = Trim(Row(25));
            // Collects the numbers of all lit rows in one string: two highlights on rows 1 and 2
            // would give "12" and none an empty string, and both fail against "2".
            for (int r = 1; r <= ListArea.Height; ++r)
                if (Lit(r)) lit_row += std::to_string(r);
        });
        DirectoryListLoop();
        EXPECT_EQ(heading, c.in_files ? file_heading : dir_heading);
        EXPECT_EQ(legend, c.in_files ? file_legend : dir_legend);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(lit_row, std::to_string(c.lit));
        FreeShownFiles();
        // Needed for the "next undefined" case, which directly follows a Find for 'q': with that
        // string still remembered, F6 would search instead of reporting that none is defined.
        ResetCommandState();
        CloseArchive();
        // Each case opens its own archive, so the pointers to the entries of the one just closed
        // are cleared.
        FirstSelectedDirectory = nullptr;
        DirectoryView.Current = nullptr;
    }
}

TEST_F(ListScreenTest, F10EndsFromEitherScreen) {
    OpenThree();
    // Keys queued at once: the loop must stop at F10 and leave the rest.
    for (std::uint16_t k : {pc::key::F10, pc::char_key('x')}) pc::keyboard().push(k);
    DirectoryListLoop();
    // Besides proving that the key was left alone, this takes it out of the queue, so the second
    // half starts with an empty one.
    EXPECT_EQ(ReadKey(), 'x');
    // Here F10 is pressed in the file list and must end the whole loop, not just return to the
    // directory list.
    for (std::uint16_t k : {pc::key::Enter, pc::key::F10, pc::char_key('x')}) pc::keyboard().push(k);
    DirectoryListLoop();
    EXPECT_EQ(ReadKey(), 'x');
}

TEST_F(ListScreenTest, AFileListWithNoSelectedFileShowsABlankArea) {
    OpenThree();
    ResetCommandState();
    std::snprintf(DateSelection, sizeof DateSelection, "93");
    BuildDirectoryView();
    // Only disk/ has a file from 1993 on, so it is now the view's first and current entry. The
    // next step relies on that.
    ASSERT_EQ(SelectedDirectoryCount, 1);
    // The date selection passes directory disk/ but, once loaded, its
    // files are selected again: only B.ZIP of 1993.
    ASSERT_EQ(ShowDirectory(static_cast<DirEntry*>(DirectoryView.Current), 0), 0);
    EXPECT_EQ(SelectedFileCount, 1);
    std::snprintf(DateSelection, sizeof DateSelection, "94");
    // Cleared so that the status checked next can only come from BuildFileView. With "94" even
    // B.ZIP of 930101 drops out, which leaves the loaded directory without a selected file.
    PendingStatus = 0;
    BuildFileView();
    EXPECT_EQ(PendingStatus, StatusNoFiles);
    // Puts text where the first entry would be, so that the blank rows below prove that DrawView
    // clears the area and does not just skip drawing.
    WriteText(ListArea.FirstRow, 1, 7, 0, "stale");
    DrawView(&FileView);
    for (int r = 1; r <= ListArea.Height; ++r) EXPECT_EQ(ListRow(r), "") << r;
}

}  // namespace
