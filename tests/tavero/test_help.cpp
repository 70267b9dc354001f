// The help screens: each page at its cells with its tab stops, the page
// keys, the keys that do nothing, and the legend with "ESC-Quit".
#include <cstring>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "tavero/config.h"
#include "tavero/help.h"
#include "tavero/lists.h"

namespace {

class HelpTest : public ArchiveFixture {
protected:
    void SetUp() override {
        ArchiveFixture::SetUp();
        std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
        ApplyColours();
    }
    // Runs the help screens with these BIOS keys waiting.
    static void Help(const char* page, int column, std::vector<std::uint16_t> keys) {
        for (std::uint16_t k : keys) pc::keyboard().push(k);
        HelpScreens(page, column);
    }
};

// Checks the text shown at (row, column).
void Shows(int row, int column, const std::string& text) {
    EXPECT_EQ(testsupport::ScreenFromOne::At(row, column, text.size()), text)
        << "at row " << row << ", column " << column;
}

struct PageCase {
    std::uint16_t key;  // BIOS key that shows it
    int lines;          // rows the page takes from row 3
    const char* first;  // text at row 3, column 5
    int last_column;    // column of the last line's text
    const char* last;   // the last line's text
};

TEST_F(HelpTest, EachFunctionKeyShowsItsPageAtItsCells) {
    const PageCase cases[] = {
        {pc::key::F2, 18, "F2-Select   The Select command is for selecting files that were", 21,
         "and selects all files."},
        {pc::key::F5, 18, "F5-Find     The Find command searches the file-name and", 21, "directories."},
        {pc::key::F6, 4, "F6-Next     The Next command is the same as the Find command", 17,
         "last executed the Find command."},
        {pc::key::F7, 9, "F7-Write    The Write command writes the highlighted entry to an", 17,
         "whether you want to append to the existing file."},
        {pc::key::F8, 7, "F8-Close    The Close command closes the output log file, so that", 17,
         "name of an output log file."},
        {pc::key::F9, 15, "F9-Color    The Color command is for modifying the screen colors.", 17,
         "execute the \"save to disk\" option."},
    };
    for (const PageCase& c : cases) {
        Reset();
        ApplyColours();
        // The longest page first, so a shorter one must clear what it leaves.
        Help(DirectoryListHelp, 51, {pc::key::F2, c.key, pc::key::Esc});
        std::string first = c.first;
        EXPECT_EQ(At(3, 5, first.size()), first) << c.first;
        int last_row = 3 + c.lines - 1;
        EXPECT_EQ(At(last_row, c.last_column, std::strlen(c.last)), c.last) << c.first;
        EXPECT_EQ(At(last_row, 1, static_cast<size_t>(c.last_column - 1)),
                  std::string(static_cast<size_t>(c.last_column - 1), ' '));
        for (int row = last_row + 1; row < 22; ++row)
            EXPECT_EQ(Row(row), std::string(80, ' ')) << c.first << " row " << row;
        Shows(22, 5, "Press the function keys shown below to display other help topics.");
        EXPECT_EQ(AttrAt(3, 5), 0x0B) << "help text colours";
        Shows(1, 5, "TAVERO 2.2");
    }
}

TEST_F(HelpTest, TheGeneralPagesLineUpOnTheTabStops) {
    Help(DirectoryListHelp, 51, {pc::key::Esc});
    // Tab stops every 4 columns from column 5: 9, 13, 17 ...
    EXPECT_EQ(At(3, 5, 12), std::string("\x18 \x19") + std::string(9, ' '));
    Shows(3, 17, "Move to the previous or next item.");
    Shows(9, 5, "ENTER       Display the file list for the highlighted directory.");
    Shows(12, 5, "F5-Find     Search for string in file name and description fields.");
    Shows(15, 5, "F10-Exit    Terminate the program.");
    EXPECT_EQ(Row(16), std::string(80, ' '));

    Help(FileListHelp, 71, {pc::key::Esc});
    Shows(9, 5, "ESC         Display the directory list.");
    Shows(10, 5, "^PGUP       Display the file list for the previous directory.");
    Shows(19, 5, "F10-Exit    Terminate the program.");
    // The bullets of a topic page: three tabs, the bullet, a tab.
    Help(FileListHelp, 71, {pc::key::F5, pc::key::Esc});
    Shows(9, 5, std::string(12, ' ') + "\x07   When you use this command at the directory list,");
}

TEST_F(HelpTest, TheLegendShowsEscQuitOverF10Exit) {
    struct Case {
        const char* legend;
        const char* page;
        int column;
    } cases[] = {{DirectoryLegend, DirectoryListHelp, 51}, {FileLegend, FileListHelp, 71}};
    for (const Case& c : cases) {
        ShowLegend(c.legend);
        Help(c.page, c.column, {pc::key::Esc});
        std::string expected = "  " + std::string(c.legend);
        expected.replace(expected.find("F10-Exit"), 8, "ESC-Quit");
        EXPECT_EQ(At(24, 1, expected.size()), expected);
    }
}

TEST_F(HelpTest, KeysWithoutAPageAreIgnoredAndOnlyEscLeaves) {
    const std::uint16_t ignored[] = {pc::key::F10,      pc::key::Down, pc::key::PgDn, pc::key::Enter,
                                     pc::char_key('a'), pc::key::F3,   pc::key::F1};
    std::vector<std::uint16_t> keys(std::begin(ignored), std::end(ignored));
    keys.push_back(pc::key::Esc);
    keys.push_back(pc::key::F2);  // after Esc: still waiting when help has gone
    Help(DirectoryListHelp, 51, keys);
    ASSERT_TRUE(pc::keyboard().kbhit());
    EXPECT_EQ(pc::keyboard().getkey(), pc::key::F2);
    EXPECT_EQ(At(3, 5, 3), "\x18 \x19") << "still the general page";

    // F2, then F1, comes back to the general page; the page's own key again
    // changes nothing.
    Help(FileListHelp, 71, {pc::key::F2, pc::key::F2, pc::key::F1, pc::key::Esc});
    Shows(9, 5, "ESC ");
    EXPECT_FALSE(pc::keyboard().kbhit());
}

}  // namespace
