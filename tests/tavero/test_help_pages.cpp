// The help pages as the screen shows them, every row of the help area
// character for character and in the help colours, on a 25-row and a
// 50-row screen: the texts, their tabs expanded to stops every 4 columns
// from column 5, the closing line on the help area's second-last row, the
// status line, and the legend with "ESC-Quit" over "F10-Exit".
#include <cstring>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "tavero/config.h"
#include "tavero/help.h"
#include "tavero/lists.h"

namespace {

// One page: how it is reached and the rows it shows from screen row 3,
// each from column 5.
struct PageShot {
    // Used only in the failure trace, never compared with the screen.
    const char* title;
    const char* general;  // general page of the list screen it is asked from
    // Counted from 1 and including the two blanks drawn before the legend: in "  F1-Help
    // F2-Select  F5-Find  F6-Next  F9-Color  F10-Exit" the last item starts at column 51. The two
    // extra commands of the file list's legend move it to 71.
    int legend_column;    // where that screen's legend has "F10-Exit"
    // Held without the two leading blanks, which the test adds when it builds the expected row.
    const char* legend;   // that screen's legend
    std::uint16_t key;    // the key that shows the page
    // An empty string stands for a blank row. Rows after the last one are expected blank too, down
    // to the closing line. A row may have at most 76 characters, as it starts at column 5 of 80.
    std::vector<std::string> rows;
};

// The commas between the rows matter: two string literals with no comma between them are joined
// into one, which would drop a row and shift the rest of the page up. The blank after an escape
// such as \x07 matters as well, because a digit or a letter from A to F placed there would be read
// as part of the hex number.
const PageShot kPages[] = {
    {"the directory list keys",
     DirectoryListHelp,
     51,
     DirectoryLegend,
     pc::key::F1,
     {
         "\x18 \x19         Move to the previous or next item.",
         "PGUP        Move one screen backward.",
         "PGDN        Move one screen forward.",
         "HOME        Move to the first item.",
         "END         Move to the last item.",
         "",
         "ENTER       Display the file list for the highlighted directory.",
         "",
         "F2-Select   Exclude files older than specified date.",
         "F5-Find     Search for string in file name and description fields.",
         "F6-Next     Search again for string specified with the Find command.",
         "F9-Color    Modify the screen colors.",
         "F10-Exit    Terminate the program.",
     }},
    {"the file list keys",
     FileListHelp,
     71,
     FileLegend,
     pc::key::F1,
     {
         "\x18 \x19         Move to the previous or next item.",
         "PGUP        Move one screen backward.",
         "PGDN        Move one screen forward.",
         "HOME        Move to the first item.",
         "END         Move to the last item.",
         "",
         "ESC         Display the directory list.",
         "^PGUP       Display the file list for the previous directory.",
         "^PGDN       Display the file list for the next directory.",
         "",
         "F2-Select   Exclude files older than specified date.",
         "F5-Find     Search for string in file name and description fields.",
         "F6-Next     Search again for string specified with the Find command.",
         "F7-Write    Write the highlighted entry to an output log file.",
         "F8-Close    Close the output log file so you can open another one.",
         "F9-Color    Modify the screen colors.",
         "F10-Exit    Terminate the program.",
     }},
    {"Select",
     DirectoryListHelp,
     51,
     DirectoryLegend,
     pc::key::F2,
     {
         "F2-Select   The Select command is for selecting files that were",
         "            uploaded on or after a specified date.  This command",
         "            prompts for a date, then excludes all files older than",
         "            the date you specify.",
         "",
         "            \x07   The format of the date you type is the same as",
         "                that of the file dates displayed on the screen.",
         "                This is a 6-character format with the year first,",
         "                which is suitable for sorting and comparing.",
         "",
         "            \x07   If you like, you can type just the leading portion",
         "                of the date.  For instance, if you type just \"92\",",
         "                the program selects all files uploaded during or",
         "                after the year 1992.",
         "",
         "            \x07   If you just press ENTER at the prompt, the program",
         "                discards your previous date selection (if any)",
         "                and selects all files.",
     }},
    {"Find",
     DirectoryListHelp,
     51,
     DirectoryLegend,
     pc::key::F5,
     {
         "F5-Find     The Find command searches the file-name and",
         "            file-description fields for a specified string.",
         "            Comparisons are not case-sensitive.  Searching always",
         "            progresses in the forward direction starting from the",
         "            current file position.",
         "",
         "            \x07   When you use this command at the directory list,",
         "                searching begins at the first file in the",
         "                highlighted directory.  The program searches",
         "                successive directories until the first match is",
         "                found.",
         "",
         "            \x07   When you use this command at the file list,",
         "                searching begins at the file following the",
         "                highlighted file.  If no match is found in the",
         "                current directory, the program asks whether you",
         "                want to continue the search through the remaining",
         "                directories.",
     }},
    {"Next",
     DirectoryListHelp,
     51,
     DirectoryLegend,
     pc::key::F6,
     {
         "F6-Next     The Next command is the same as the Find command",
         "            except it does not prompt for the search string;",
         "            instead, it uses the same string you typed when you",
         "            last executed the Find command.",
     }},
    {"Write",
     FileListHelp,
     71,
     FileLegend,
     pc::key::F7,
     {
         "F7-Write    The Write command writes the highlighted entry to an",
         "            output \"log\" file.  With this command you can make a",
         "            list of the files you might want to obtain later from",
         "            the archive.  The log file is a standard text file.",
         "",
         "            The first time you execute the Write command, the",
         "            program prompts for the output log file name.  If the",
         "            file you specify already exists, the program will ask",
         "            whether you want to append to the existing file.",
     }},
    {"Close",
     FileListHelp,
     71,
     FileLegend,
     pc::key::F8,
     {
         "F8-Close    The Close command closes the output log file, so that",
         "            you can open another log file with a different name.",
         "            The output log file is opened or created the first",
         "            time you execute the Write command.  After you execute",
         "            the Close command, the next time you execute the Write",
         "            command the program will prompt once again for the",
         "            name of an output log file.",
     }},
    {"Color",
     DirectoryListHelp,
     51,
     DirectoryLegend,
     pc::key::F9,
     {
         "F9-Color    The Color command is for modifying the screen colors.",
         "",
         "            If you execute the \"save to disk\" option from the",
         "            color modification screen, the program will store your",
         "            color selections in the configuration file.",
         "",
         "            The default configuration file name is TAVERO.CON, and",
         "            its default location is that of the index file.  The",
         "            program document explains how to override the default",
         "            configuration file name and location.",
         "",
         "            If you do not change the colors, then there is no need",
         "            for a configuration file.  If the configuration file",
         "            does not exist, the program will create it when you",
         "            execute the \"save to disk\" option.",
     }},
};

// Adds nothing to the base fixture; it only gives the suite its own name.
class HelpPagesTest : public ArchiveFixture {};

// Runs one full help session per page and screen size. The keys are queued first, HelpScreens
// takes them, and the screen is read only after it has returned, so the last page must still be
// standing once Esc has ended the session.
TEST_F(HelpPagesTest, EachPageFillsTheHelpAreaToTheCharacter) {
    // Serves both as the base of each expected row and as padding, so that whole 80-column rows
    // are compared and stray characters to the right of a text are caught.
    const std::string blank(80, ' ');
    const std::string closing = "Press the function keys shown below to display other help topics.";
    for (int rows : {25, 50}) {
        for (const PageShot& page : kPages) {
            SCOPED_TRACE(std::string(page.title) + " on " + std::to_string(rows) + " rows");
            // All passes share this one test body, so each sets up screen, colours and legend
            // again and takes nothing over from the page before.
            Reset();
            SetUpScreenFor(rows, 80);
            // The size is that of the destination, so this relies on ColourSet being an array and
            // on DefaultColours being at least as large. The attribute check further down expects
            // the default colours.
            std::memcpy(ColourSet, DefaultColours, sizeof ColourSet);
            ApplyColours();
            // Must come before HelpScreens: the last check expects this very legend on the screen
            // with just one item exchanged.
            ShowLegend(page.legend);
            // The longest page first, so the page asked for must clear it.
            pc::keyboard().push(pc::key::F5);
            // For the two F1 entries this comes back to the general page from a command's page.
            // For Find it asks for the page already shown.
            pc::keyboard().push(page.key);
            pc::keyboard().push(pc::key::Esc);
            HelpScreens(page.general, page.legend_column);

            // Cutting the padded text to 80 characters also demands that everything after the 14
            // characters of the title is blank.
            EXPECT_EQ(Row(1), ("    TAVERO 2.2" + blank).substr(0, 80));
            // Gives row 22 on 25 rows and row 47 on 50 rows.
            const int closing_row = rows - 3;  // the help area's second-last row
            // Covers row 2, which must be blank, and goes on to the blank row below the closing
            // line: rows 2 to 23 on a 25-row screen.
            for (int row = 2; row <= rows - 2; ++row) {
                std::string expected = blank;
                size_t line = static_cast<size_t>(row - 3);
                // Offset 4 is column 5. Exactly as many blanks are taken out as characters are put
                // in, so the expected row stays 80 wide.
                if (row >= 3 && line < page.rows.size()) expected.replace(4, page.rows[line].size(), page.rows[line]);
                // On 25 rows an 18-line page ends at row 20 and leaves row 21 blank above this
                // line. A page of 20 lines would reach row 22 and collide with it.
                if (row == closing_row) expected.replace(4, closing.size(), closing);
                EXPECT_EQ(Row(row), expected) << "row " << row;
                // Blank cells are checked too, since a cell left in another colour would not show
                // up in the text comparison.
                for (int column = 1; column <= 80; ++column)
                    if (AttrAt(row, column) != 0x0B) {
                        // Reports just the first wrong column of a row and then goes on with the
                        // next row, instead of up to 80 failures for one row.
                        ADD_FAILURE() << "row " << row << ", column " << column << " not in the help colours";
                        break;
                    }
            }
            std::string legend = "  " + std::string(page.legend);
            // Both labels have eight characters, so nothing else in the legend moves. A legend
            // without "F10-Exit" would make find return npos and replace throw.
            legend.replace(legend.find("F10-Exit"), 8, "ESC-Quit");
            // The legend stands on the second-last screen row, 24 or 49, directly below the help
            // area.
            EXPECT_EQ(Row(rows - 1), (legend + blank).substr(0, 80));
        }
    }
}

}  // namespace
