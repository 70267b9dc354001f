// TAVERO's help pages and the help screen loop.
#include "tavero/help.h"

#include <cstdint>

#include "tavero/lists.h"
#include "tavero/screen.h"

// Characters of the PC set used in the pages: \x18 and \x19 the up and
// down arrows, \x07 a bullet. Each text ends with \0; \x01 ends the page.

const char DirectoryListHelp[] =
    "\x18 \x19 \t\tMove to the previous or next item.\0"
    "PGUP\t\tMove one screen backward.\0"
    "PGDN\t\tMove one screen forward.\0"
    "HOME\t\tMove to the first item.\0"
    "END \t\tMove to the last item.\0"
    "\0"
    "ENTER\t\tDisplay the file list for the highlighted directory.\0"
    "\0"
    "F2-Select\tExclude files older than specified date.\0"
    "F5-Find \tSearch for string in file name and description fields.\0"
    "F6-Next \tSearch again for string specified with the Find command.\0"
    "F9-Color\tModify the screen colors.\0"
    "F10-Exit\tTerminate the program.\0"
    "\x01";

// Linked from other files only because help.h declares it extern; a const array is otherwise
// private to its file. An empty text, such as the "\0" after the END line, leaves a blank line
// between groups.
const char FileListHelp[] =
    "\x18 \x19 \t\tMove to the previous or next item.\0"
    "PGUP\t\tMove one screen backward.\0"
    "PGDN\t\tMove one screen forward.\0"
    "HOME\t\tMove to the first item.\0"
    "END \t\tMove to the last item.\0"
    "\0"
    "ESC \t\tDisplay the directory list.\0"
    "^PGUP\t\tDisplay the file list for the previous directory.\0"
    "^PGDN\t\tDisplay the file list for the next directory.\0"
    "\0"
    "F2-Select\tExclude files older than specified date.\0"
    "F5-Find \tSearch for string in file name and description fields.\0"
    "F6-Next \tSearch again for string specified with the Find command.\0"
    "F7-Write\tWrite the highlighted entry to an output log file.\0"
    "F8-Close\tClose the output log file so you can open another one.\0"
    "F9-Color\tModify the screen colors.\0"
    "F10-Exit\tTerminate the program.\0"
    "\x01";

// The columns line up for tab stops every 4 columns. "F2-Select" is 9 characters, so one tab
// reaches column 12, where the three tabs of the following texts also lead. A bullet at column 12
// and its tab reach 16, as four tabs do. Shorter headings are padded to 8 characters for this:
// "F5-Find" without its trailing blank would stop at column 8.
const char SelectHelp[] =
    "F2-Select\tThe Select command is for selecting files that were\0"
    "\t\t\tuploaded on or after a specified date.\tThis command\0"
    "\t\t\tprompts for a date, then excludes all files older than\0"
    "\t\t\tthe date you specify.\0"
    "\0"
    "\t\t\t\x07\tThe format of the date you type is the same as\0"
    "\t\t\t\tthat of the file dates displayed on the screen.\0"
    "\t\t\t\tThis is a 6-character format with the year first,\0"
    "\t\t\t\twhich is suitable for sorting and comparing.\0"
    "\0"
    "\t\t\t\x07\tIf you like, you can type just the leading portion\0"
    "\t\t\t\tof the date.  For instance, if you type just \"92\",\0"
    "\t\t\t\tthe program selects all files uploaded during or\0"
    "\t\t\t\tafter the year 1992.\0"
    "\0"
    "\t\t\t\x07\tIf you just press ENTER at the prompt, the program\0"
    "\t\t\t\tdiscards your previous date selection (if any)\0"
    "\t\t\t\tand selects all files.\0"
    "\x01";

// The tab after "highlighted directory." stands for the two blanks between sentences: 16 columns
// of indent and 22 characters end at 38, and the next stop is 40. Rewording the text before such a
// tab changes the gap. With 18 texts, this page and SelectHelp are the longest; a longer one must
// still end above the closing line that ShowPage adds.
const char FindHelp[] =
    "F5-Find \tThe Find command searches the file-name and\0"
    "\t\t\tfile-description fields for a specified string.\0"
    "\t\t\tComparisons are not case-sensitive.  Searching always\0"
    "\t\t\tprogresses in the forward direction starting from the\0"
    "\t\t\tcurrent file position.\0"
    "\0"
    "\t\t\t\x07\tWhen you use this command at the directory list,\0"
    "\t\t\t\tsearching begins at the first file in the\0"
    "\t\t\t\thighlighted directory.\tThe program searches\0"
    "\t\t\t\tsuccessive directories until the first match is\0"
    "\t\t\t\tfound.\0"
    "\0"
    "\t\t\t\x07\tWhen you use this command at the file list,\0"
    "\t\t\t\tsearching begins at the file following the\0"
    "\t\t\t\thighlighted file.  If no match is found in the\0"
    "\t\t\t\tcurrent directory, the program asks whether you\0"
    "\t\t\t\twant to continue the search through the remaining\0"
    "\t\t\t\tdirectories.\0"
    "\x01";

// No length goes with a page, only its pointer, so the \x01 text at the end has to stay last when
// texts are added.
const char NextHelp[] =
    "F6-Next \tThe Next command is the same as the Find command\0"
    "\t\t\texcept it does not prompt for the search string;\0"
    "\t\t\tinstead, it uses the same string you typed when you\0"
    "\t\t\tlast executed the Find command.\0"
    "\x01";

const char WriteHelp[] =
    "F7-Write\tThe Write command writes the highlighted entry to an\0"
    "\t\t\toutput \"log\" file.\tWith this command you can make a\0"
    "\t\t\tlist of the files you might want to obtain later from\0"
    "\t\t\tthe archive.  The log file is a standard text file.\0"
    "\0"
    "\t\t\tThe first time you execute the Write command, the\0"
    "\t\t\tprogram prompts for the output log file name.  If the\0"
    "\t\t\tfile you specify already exists, the program will ask\0"
    "\t\t\twhether you want to append to the existing file.\0"
    "\x01";

// Shares with WriteHelp the account of when the log file name is prompted for; a change to that
// behavior touches both pages.
const char CloseHelp[] =
    "F8-Close\tThe Close command closes the output log file, so that\0"
    "\t\t\tyou can open another log file with a different name.\0"
    "\t\t\tThe output log file is opened or created the first\0"
    "\t\t\ttime you execute the Write command.  After you execute\0"
    "\t\t\tthe Close command, the next time you execute the Write\0"
    "\t\t\tcommand the program will prompt once again for the\0"
    "\t\t\tname of an output log file.\0"
    "\x01";

// The file name here is fixed text: it does not follow an overridden name, and a new default has
// to be typed in by hand.
const char ColorHelp[] =
    "F9-Color\tThe Color command is for modifying the screen colors.\0"
    "\0"
    "\t\t\tIf you execute the \"save to disk\" option from the\0"
    "\t\t\tcolor modification screen, the program will store your\0"
    "\t\t\tcolor selections in the configuration file.\0"
    "\0"
    "\t\t\tThe default configuration file name is TAVERO.CON, and\0"
    "\t\t\tits default location is that of the index file.  The\0"
    "\t\t\tprogram document explains how to override the default\0"
    "\t\t\tconfiguration file name and location.\0"
    "\0"
    "\t\t\tIf you do not change the colors, then there is no need\0"
    "\t\t\tfor a configuration file.  If the configuration file\0"
    "\t\t\tdoes not exist, the program will create it when you\0"
    "\t\t\texecute the \"save to disk\" option.\0"
    "\x01";

namespace {

// The page of a help key, or nullptr for a key without one.
const char* PageOf(std::uint16_t key, const char* general_page) {
    switch (key) {
    // F1 leads back from a command's page to the general page the caller chose.
    case KeyF1: return general_page;
    case KeyF2: return SelectHelp;
    case KeyF5: return FindHelp;
    case KeyF6: return NextHelp;
    case KeyF7: return WriteHelp;
    case KeyF8: return CloseHelp;
    case KeyF9: return ColorHelp;
    // F10 ends up here too, though the general pages list it as Exit: the loop ignores it, and Esc
    // has to leave the help first.
    default: return nullptr;
    }
}

// Clears the help area and draws a page with its closing line.
void ShowPage(const char* page) {
    // Pages differ in length: without clearing, the 4 texts of NextHelp would leave the end of an
    // 18-text page standing below them.
    ClearArea(HelpArea);
    WriteLines(3, 5, HelpArea.Foreground, HelpArea.Background, page);
    // Drawn again with each page, since the clearing above wipes it as well.
    WriteAreaText(HelpArea, HelpArea.Height - 1, 5,
                  "Press the function keys shown below to display other help topics.");
}

}  // namespace

// The help screen loop: Esc returns, a function key shows its page.
void HelpScreens(const char* general_page, int legend_column) {
    // Passed through "%s" so that a percent sign in the title would be shown, not read as a
    // format.
    ShowStatus("%s", ProgramTitle);
    // "ESC-Quit" has the same 8 characters as "F10-Exit", so it covers that entry exactly and
    // leaves the rest of the legend line alone.
    WriteText(LegendArea.FirstRow, legend_column, LegendArea.Foreground, LegendArea.Background, "ESC-Quit");
    // The general page counts as F1's, so pressing F1 right away draws nothing.
    std::uint16_t page_key = KeyF1;
    ShowPage(general_page);
    for (;;) {
        std::uint16_t key = ReadCommandKey();
        // Spares a redraw of the page already shown. It cannot swallow Esc or 0, because page_key
        // only takes keys that have a page.
        if (key == page_key) continue;
        // Tested before PageOf, which has no page for either key: a lasting 0 would otherwise keep
        // the loop spinning.
        if (key == KeyEsc || key == 0) return;  // 0: no key can come any more
        const char* page = PageOf(key, general_page);
        if (!page) continue;
        // Set only once a page is found: after F5, F3, F5 the F3 is ignored, page_key is still F5,
        // and the second F5 redraws nothing.
        page_key = key;
        ShowPage(page);
    }
}
