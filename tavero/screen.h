// TAVERO's screen, keyboard and prompt services: the screen geometry and
// output class found at start, the six screen areas, text output, key
// reads, the status codes and the pending status, the one-line editor with
// its recall lists, the yes/no question, and the ending sequence.
//
// Rows and columns count from 1; colours are PC text colours 0-15 given as
// foreground and background. All output goes to pc::screen(), which is the
// screen memory of this viewer; keys come from pc::keyboard().
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- geometry

// Display classes: 1 unknown or monochrome adapter, 2 colour graphics
// adapter (every character written through the BIOS), 3 EGA colour,
// 4 VGA colour, 5 MCGA. A colour terminal counts as class 4 with the
// terminal's rows; "SNOW" in the environment variable TAVERO then gives
// class 2, which changes the output method but not the rows.
extern int DisplayClass;
extern int ScreenRows;     // R
extern int ScreenColumns;  // C
extern int VideoMode;      // 3 for the colour text modes used here

// Colours of the cell under the cursor when the viewer started; the ending
// sequence blanks the bottom row in them.
extern std::uint8_t StartForeground;
extern std::uint8_t StartBackground;

// One of the six fixed areas of the screen; spans all C columns.
struct ScreenArea {
    int FirstRow;             // screen row of the area's row 1
    int Height;               // number of rows
    std::uint8_t Foreground;  // 0-15
    std::uint8_t Background;  // 0-15
};

// The areas: status line (row 1), heading line (row 2), list area (rows 3
// to R - 2), help area (rows 2 to R - 2), legend line (row R - 1), message
// line (row R). Their colours are set by ApplyColours from the colour set.
extern ScreenArea StatusArea;
extern ScreenArea HeadingArea;
extern ScreenArea ListArea;
extern ScreenArea HelpArea;
extern ScreenArea LegendArea;
extern ScreenArea MessageArea;

// The attribute byte of a colour pair: background * 16 + foreground (a
// background of 8 or more sets the blink bit).
std::uint8_t Attribute(std::uint8_t fg, std::uint8_t bg);

// At start, after the configuration is read and before the colours are
// applied: empties the command state, finds the display class and the
// screen's rows and columns from the terminal, applies "SNOW", sizes the
// screen and the areas, and saves the colours under the cursor.
void SetUpScreen();
// SetUpScreen for a terminal of the given size (tests; SetUpScreen passes
// the renderer's terminal size).
void SetUpScreenFor(int terminal_rows, int terminal_columns);

// ------------------------------------------------------------------ output

// Writes text rightwards from (row, column); characters beyond column C
// are dropped, nothing is written on a row beyond R.
void WriteText(int row, int column, std::uint8_t fg, std::uint8_t bg, const char* text);
// Gives count cells from (row, column), not beyond column C, new colours.
void SetColours(int row, int column, int count, std::uint8_t fg, std::uint8_t bg);
// Fills the area's rows with blanks in its colours.
void ClearArea(const ScreenArea& area);
// Scrolls the area's rows from `first` (row of the area) to its last row
// by `lines`, up or down, freed rows blank in the area's colours; lines of
// 0 or not less than the rows scrolled clear them.
void ScrollArea(const ScreenArea& area, int first, int lines, bool upwards);
// Fills the whole screen with blanks in those colours.
void ClearScreen(std::uint8_t fg, std::uint8_t bg);
// Writes text at (row, column) of the area in the area's colours.
void WriteAreaText(const ScreenArea& area, int row, int column, const char* text);
// The same with a printf format, through a 256-byte buffer.
[[gnu::format(printf, 4, 5)]] void PrintArea(const ScreenArea& area, int row, int column, const char* format, ...);
// Rewrites row 1 of the area in full: column - 1 blanks, then the text
// padded with blanks to the end of the row.
void WriteLine(const ScreenArea& area, int column, const char* text);
// printf-formats (256-byte buffer) onto the status line from column 5.
[[gnu::format(printf, 1, 2)]] void ShowStatus(const char* format, ...);
// The heading line from column 2; the legend line from column 3.
void ShowHeading(const char* text);
void ShowLegend(const char* text);
// Writes a block of texts on successive rows from (row, column). The block
// is a run of zero-terminated texts ended by a text whose first byte is 1;
// each text has its tabs expanded to stops every 4 columns (counted from 0
// within the text) and is cut at 139 characters.
void WriteLines(int row, int column, std::uint8_t fg, std::uint8_t bg, const char* lines);
// Tab expansion of one text of a block into out (room 140).
void ExpandTabs(const char* text, char* out);

void ShowCursor(bool on);
bool CursorShown();
void MoveCursor(int row, int column);

// ---------------------------------------------------------------- keyboard

// Key codes as the viewer sees them: a key with a character gives that
// character (1-255), a key without one its BIOS scan code * 256.
constexpr std::uint16_t KeyBackspace = 8;
constexpr std::uint16_t KeyEnter = 13;
constexpr std::uint16_t KeyCtrlU = 21;
constexpr std::uint16_t KeyEsc = 27;
constexpr std::uint16_t KeyF1 = 0x3B00;
constexpr std::uint16_t KeyF2 = 0x3C00;
constexpr std::uint16_t KeyF5 = 0x3F00;
constexpr std::uint16_t KeyF6 = 0x4000;
constexpr std::uint16_t KeyF7 = 0x4100;
constexpr std::uint16_t KeyF8 = 0x4200;
constexpr std::uint16_t KeyF9 = 0x4300;
constexpr std::uint16_t KeyF10 = 0x4400;
constexpr std::uint16_t KeyHome = 0x4700;
constexpr std::uint16_t KeyUp = 0x4800;
constexpr std::uint16_t KeyPgUp = 0x4900;
constexpr std::uint16_t KeyLeft = 0x4B00;
constexpr std::uint16_t KeyRight = 0x4D00;
constexpr std::uint16_t KeyEnd = 0x4F00;
constexpr std::uint16_t KeyDown = 0x5000;
constexpr std::uint16_t KeyPgDn = 0x5100;
constexpr std::uint16_t KeyCtrlLeft = 0x7300;
constexpr std::uint16_t KeyCtrlRight = 0x7400;
constexpr std::uint16_t KeyCtrlPgDn = 0x7600;
constexpr std::uint16_t KeyCtrlPgUp = 0x8400;

// The viewer's code of a 16-bit BIOS key code.
std::uint16_t ViewerKey(std::uint16_t bios_code);
// Whether a key is waiting (never blocks).
bool KeyWaiting();
// Waits for the next key and returns its viewer code. Returns 0 only when
// no key can ever come (no terminal to read, or tests with a hand-driven
// clock); loops then end as they do for Esc.
std::uint16_t ReadKey();
// Reads every key waiting; tells whether one of them was `key`.
bool DrainKeys(std::uint16_t key);

// ----------------------------------------------------- status and messages

// Status codes raised by the viewer itself (DOS codes pass through).
constexpr std::uint16_t StatusCanceled = 3000;
constexpr std::uint16_t StatusBadIndex = 3001;
constexpr std::uint16_t StatusIndexMismatch = 3002;
constexpr std::uint16_t StatusDataEmpty = 3003;
constexpr std::uint16_t StatusIndexEmpty = 3004;
constexpr std::uint16_t StatusNoMoreDirectories = 4001;
constexpr std::uint16_t StatusNoDirectories = 4002;
constexpr std::uint16_t StatusNoFiles = 4003;
constexpr std::uint16_t StatusNoSearchString = 4004;
constexpr std::uint16_t StatusNotFound = 4005;
constexpr std::uint16_t StatusRecordWritten = 5001;
constexpr std::uint16_t StatusLogClosed = 5002;
constexpr std::uint16_t StatusBadConfiguration = 6001;
constexpr std::uint16_t StatusConfigurationCreated = 6002;
constexpr std::uint16_t StatusConfigurationReadOnly = 6003;
constexpr std::uint16_t StatusNoMemory = 8;
constexpr std::uint16_t StatusDeviceNotReady = 21;
constexpr std::uint16_t StatusBadFileName = 521;
constexpr std::uint16_t StatusBadDirectoryName = 522;
constexpr std::uint16_t StatusTextOpen = 801;
constexpr std::uint16_t StatusTextClose = 802;

// The message of a status code from the table, or nullptr for a code the
// table does not hold.
const char* StatusMessage(std::uint16_t status);
// The text shown for a status: its message, or "Error %d" with the code
// (kept in a buffer of its own until the next call).
const char* StatusText(std::uint16_t status);

// The status waiting to be shown by the next command-key read (0: none).
extern std::uint16_t PendingStatus;

// The key read of every screen: shows the pending status's message on the
// message line, waits for a key, then clears the message and the pending
// status. The key is returned to act as usual.
std::uint16_t ReadCommandKey();

// ------------------------------------------------------------------ prompts

// A prompt's history: at most 19 texts, oldest first; Position is the
// entry the editor shows (Count is the empty end entry).
constexpr int kRecallTexts = 19;
constexpr int kRecallRoom = 82;  // the editor's widest text and its end
struct RecallList {
    char Texts[kRecallTexts][kRecallRoom];
    int Count;
    int Position;
};
// Empties a recall list.
void ClearRecall(RecallList* list);

// The line editor on the message line: the prompt, then up to
// min(C - (prompt length + 1), room - 1, 81) characters. Keys: Backspace,
// Ctrl-U, Home, End, Left, Right, Up/Down through the recall list, Enter
// accepts (the text is added to the list), Esc cancels. Stores the text
// (empty on cancel) into result and returns whether it was accepted.
bool EditLine(const char* prompt, RecallList* recall, char* result, int room);

// The yes/no question on the message line: Y answers yes, N no; any other
// key answers no and leaves the pending status 3000.
bool AskYesNo(const char* question);

// ---------------------------------------------------------------- ending

// Installs the break handling at start: the terminal's interrupt key does
// not end the viewer (SIGTERM and SIGHUP still hand the terminal back and
// end it).
void InstallBreakHandler();

// The status of a DOS file call from its errno value (0: success): a
// device that cannot be read or written (a critical error) is 21, never a
// prompt; every other error is its DOS code.
std::uint16_t DosCallStatus(int errno_value);

// Set once the directory list is first shown. An ending before that (a
// fatal error at start, a declined index rewrite, Esc during the build)
// also prints what the list area shows on the console once the terminal
// is handed back, since the terminal's own screen then replaces it.
extern bool ViewerRunning;

// The ending sequence: closes the output log, clears the legend line,
// blanks the bottom row in the colours found at start with the cursor at
// its column 1 and shown, hands the terminal back and exits with status 0.
[[noreturn]] void EndViewer();
