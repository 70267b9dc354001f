// TAVERO's screen, keyboard and prompt services on the PC screen stand-in.
#include "tavero/screen.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"
#include "pc/signals.h"
#include "tavero/commands.h"

int DisplayClass = 1;
int ScreenRows = 25;
int ScreenColumns = 80;
int VideoMode = 3;
std::uint8_t StartForeground = 7;
std::uint8_t StartBackground = 0;

// The areas with the default colour set; SetUpScreen sets their rows.
ScreenArea StatusArea = {1, 1, 7, 0};
ScreenArea HeadingArea = {2, 1, 3, 0};
ScreenArea ListArea = {3, 21, 11, 0};
ScreenArea HelpArea = {2, 22, 11, 0};
ScreenArea LegendArea = {24, 1, 7, 0};
ScreenArea MessageArea = {25, 1, 15, 0};

std::uint16_t PendingStatus = 0;
bool ViewerRunning = false;

namespace {

// Smallest screen the viewer lays out: four list rows, half a file line.
constexpr int kMinRows = 8;
constexpr int kMinColumns = 40;
constexpr int kFormatRoom = 256;
constexpr int kExpandedRoom = 140;  // 139 characters and the end

// Writes one cell (0-based), through the BIOS in the character-at-a-time
// class: the cursor is moved to the cell first, as the BIOS call needs.
void PutCell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    pc::Screen& s = pc::screen();
    if (DisplayClass == 2) s.set_cursor(row, col);
    s.put(row, col, ch, attr);
}

// The BIOS scroll of screen rows first..last (1-based, all columns).
void ScrollRows(int first, int last, int lines, bool upwards, std::uint8_t attr) {
    if (first < 1) first = 1;
    if (last > ScreenRows) last = ScreenRows;
    if (first > last) return;
    pc::Screen& s = pc::screen();
    if (upwards) s.scroll_up(first - 1, 0, last - 1, ScreenColumns - 1, lines, attr);
    else s.scroll_down(first - 1, 0, last - 1, ScreenColumns - 1, lines, attr);
}

// Whether an errno value means the device itself could not be used.
bool IsCriticalError(int errno_value) {
    switch (errno_value) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EMEDIUMTYPE: return true;
    default: return false;
    }
}

// Ctrl-Break does nothing; termination requests hand the terminal back.
void OnTermination(int signo) {
    if (signo == SIGINT) return;
    pc::die_by_signal(signo);
}

}  // namespace

// The attribute byte of a colour pair.
std::uint8_t Attribute(std::uint8_t fg, std::uint8_t bg) {
    return static_cast<std::uint8_t>(((bg & 0x0F) << 4) | (fg & 0x0F));
}

// Finds the display class and size from the terminal the renderer shows.
void SetUpScreen() {
    pc::Renderer* r = pc::renderer();
    int rows = r ? r->term_rows() : 25;
    int cols = r ? r->term_cols() : 80;
    SetUpScreenFor(rows, cols);
}

// Lays the screen out for a terminal of the given size.
void SetUpScreenFor(int terminal_rows, int terminal_columns) {
    ResetCommandState();
    PendingStatus = 0;
    // A terminal that shows colours stands for a VGA in colour text mode
    // 3, whose row count is the terminal's.
    DisplayClass = 4;
    VideoMode = 3;
    ScreenColumns = std::max(terminal_columns, kMinColumns);
    ScreenRows = std::max(terminal_rows, kMinRows);
    pc::Screen& s = pc::screen();
    pc::Cell under = s.get(s.cursor_row(), s.cursor_col());
    StartForeground = under.attr & 0x0F;
    StartBackground = static_cast<std::uint8_t>(under.attr >> 4);
    // "SNOW" chooses the character-at-a-time output only: the rows were
    // already found from the display, so a 50-row screen keeps its 50 and
    // a 24-row terminal its 24 (the message line stays on the terminal).
    const char* env = std::getenv("TAVERO");
    if (env && std::strstr(env, "SNOW")) DisplayClass = 2;
    s.resize(ScreenRows, ScreenColumns);
    StatusArea.FirstRow = 1;
    StatusArea.Height = 1;
    HeadingArea.FirstRow = 2;
    HeadingArea.Height = 1;
    ListArea.FirstRow = 3;
    ListArea.Height = ScreenRows - 4;
    HelpArea.FirstRow = 2;
    HelpArea.Height = ScreenRows - 3;
    LegendArea.FirstRow = ScreenRows - 1;
    LegendArea.Height = 1;
    MessageArea.FirstRow = ScreenRows;
    MessageArea.Height = 1;
}

// Writes text rightwards from a cell, dropping what falls off the screen.
void WriteText(int row, int column, std::uint8_t fg, std::uint8_t bg, const char* text) {
    if (row < 1 || row > ScreenRows || !text) return;
    std::uint8_t attr = Attribute(fg, bg);
    for (int col = column; *text && col <= ScreenColumns; ++col, ++text) {
        if (col >= 1) PutCell(row - 1, col - 1, static_cast<std::uint8_t>(*text), attr);
    }
}

// Recolours cells without changing their characters.
void SetColours(int row, int column, int count, std::uint8_t fg, std::uint8_t bg) {
    if (row < 1 || row > ScreenRows) return;
    pc::Screen& s = pc::screen();
    std::uint8_t attr = Attribute(fg, bg);
    for (int col = std::max(column, 1); col < column + count && col <= ScreenColumns; ++col) {
        if (DisplayClass == 2) PutCell(row - 1, col - 1, s.get(row - 1, col - 1).ch, attr);
        else s.put_attr(row - 1, col - 1, attr);
    }
}

// Blanks an area in its colours.
void ClearArea(const ScreenArea& area) {
    ScrollRows(area.FirstRow, area.FirstRow + area.Height - 1, 0, true, Attribute(area.Foreground, area.Background));
}

// Scrolls the tail of an area from one of its rows.
void ScrollArea(const ScreenArea& area, int first, int lines, bool upwards) {
    ScrollRows(area.FirstRow + first - 1, area.FirstRow + area.Height - 1, lines, upwards,
               Attribute(area.Foreground, area.Background));
}

// Blanks the whole screen.
void ClearScreen(std::uint8_t fg, std::uint8_t bg) { ScrollRows(1, ScreenRows, 0, true, Attribute(fg, bg)); }

// Writes text in an area's colours at a cell of the area.
void WriteAreaText(const ScreenArea& area, int row, int column, const char* text) {
    WriteText(area.FirstRow + row - 1, column, area.Foreground, area.Background, text);
}

// Formats and writes text at a cell of an area.
void PrintArea(const ScreenArea& area, int row, int column, const char* format, ...) {
    char buf[kFormatRoom];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    WriteAreaText(area, row, column, buf);
}

// Rewrites an area's first row: blanks, the text, blanks to the end.
void WriteLine(const ScreenArea& area, int column, const char* text) {
    int row = area.FirstRow;
    if (row < 1 || row > ScreenRows) return;
    std::uint8_t attr = Attribute(area.Foreground, area.Background);
    std::size_t len = text ? std::strlen(text) : 0;
    for (int col = 1; col <= ScreenColumns; ++col) {
        std::uint8_t ch = ' ';
        if (col >= column && static_cast<std::size_t>(col - column) < len)
            ch = static_cast<std::uint8_t>(text[col - column]);
        PutCell(row - 1, col - 1, ch, attr);
    }
}

// Shows a formatted text on the status line.
void ShowStatus(const char* format, ...) {
    char buf[kFormatRoom];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    WriteLine(StatusArea, 5, buf);
}

// Shows a heading.
void ShowHeading(const char* text) { WriteLine(HeadingArea, 2, text); }

// Shows a function-key legend.
void ShowLegend(const char* text) { WriteLine(LegendArea, 3, text); }

// Expands the tabs of one text to stops every 4 columns, cut at 139.
void ExpandTabs(const char* text, char* out) {
    int n = 0;
    for (; *text && n < kExpandedRoom - 1; ++text) {
        if (*text == '\t') {
            do out[n++] = ' ';
            while (n % 4 != 0 && n < kExpandedRoom - 1);
        } else {
            out[n++] = *text;
        }
    }
    out[n] = '\0';
}

// Writes a block of texts, one per row, ended by a text starting with 1.
void WriteLines(int row, int column, std::uint8_t fg, std::uint8_t bg, const char* lines) {
    char expanded[kExpandedRoom];
    for (const char* p = lines; p && *p != '\x01'; p += std::strlen(p) + 1, ++row) {
        ExpandTabs(p, expanded);
        WriteText(row, column, fg, bg, expanded);
    }
}

// Shows or hides the cursor.
void ShowCursor(bool on) { pc::screen().show_cursor(on); }

// Whether the cursor is shown.
bool CursorShown() { return pc::screen().cursor_visible(); }

// Puts the cursor on a cell.
void MoveCursor(int row, int column) { pc::screen().set_cursor(row - 1, column - 1); }

// A BIOS code as the viewer sees it: its character, else its scan code.
std::uint16_t ViewerKey(std::uint16_t bios_code) {
    std::uint16_t ch = bios_code & 0xFF;
    std::uint16_t scan = bios_code & 0xFF00;
    // The enhanced keyboard's grey keys carry 0xE0 beside their scan code.
    if (ch == 0xE0 && scan != 0) return scan;
    return ch != 0 ? ch : scan;
}

// Whether a key is waiting.
bool KeyWaiting() { return pc::keyboard().kbhit(); }

// The next key, waiting for it.
std::uint16_t ReadKey() {
    // With no terminal to read (a headless run, or the terminal gone) no
    // key can ever come: say so rather than wait for ever.
    if (pc::renderer() && pc::keyboard().fd() < 0 && !pc::keyboard().kbhit()) return 0;
    std::uint16_t code = pc::keyboard().getkey();
    return code == 0 ? 0 : ViewerKey(code);
}

// Discards waiting keys and tells whether `key` was among them.
bool DrainKeys(std::uint16_t key) {
    bool seen = false;
    while (KeyWaiting()) {
        if (ReadKey() == key) seen = true;
    }
    return seen;
}

namespace {
struct StatusEntry {
    std::uint16_t Code;
    const char* Message;
};
// The status codes and their messages, in the table's order.
constexpr StatusEntry kStatusTable[] = {
    {3000, "Command canceled"},
    {3001, "Invalid index file"},
    {3002, "Index does not match the data file"},
    {3003, "Data file is empty"},
    {3004, "Index file is empty"},
    {4001, "No more directories"},
    {4002, "No directories selected"},
    {4003, "No files selected"},
    {4004, "Search string not defined"},
    {4005, "Search string not found"},
    {5001, "Record written to log file"},
    {5002, "Log file closed"},
    {6001, "Invalid configuration file"},
    {6002, "Configuration file created"},
    {6003, "Configuration file must not be readonly"},
    {2, "File not found"},
    {3, "Directory not found"},
    {5, "Access denied"},
    {8, "Insufficient memory"},
    {21, "Device not ready"},
    {521, "Invalid file name"},
    {522, "Invalid directory name"},
    {523, "Insufficient disk space"},
    {801, "Error opening text file"},
    {802, "Error closing text file"},
    {803, "Error writing text file"},
};
}  // namespace

// The table's message for a code, or nullptr.
const char* StatusMessage(std::uint16_t status) {
    for (const StatusEntry& e : kStatusTable) {
        if (e.Code == status) return e.Message;
    }
    return nullptr;
}

// The shown text of a status code.
const char* StatusText(std::uint16_t status) {
    static char unknown[24];
    if (const char* m = StatusMessage(status)) return m;
    std::snprintf(unknown, sizeof unknown, "Error %d", status);
    return unknown;
}

// The command-key read with the pending status on the message line.
std::uint16_t ReadCommandKey() {
    std::uint16_t shown = PendingStatus;
    if (shown) {
        ClearArea(MessageArea);
        WriteAreaText(MessageArea, 1, 1, StatusText(shown));
    }
    std::uint16_t key = ReadKey();
    if (shown) {
        ClearArea(MessageArea);
        PendingStatus = 0;
    }
    return key;
}

// Empties a recall list.
void ClearRecall(RecallList* list) { std::memset(list, 0, sizeof *list); }

namespace {

// Makes `text` the newest entry of a recall list unless it already is.
void Remember(RecallList* list, const char* text) {
    if (list->Count > 0 && std::strcmp(list->Texts[list->Count - 1], text) == 0) return;
    if (list->Count == kRecallTexts) {
        std::memmove(list->Texts[0], list->Texts[1], sizeof list->Texts[0] * (kRecallTexts - 1));
        --list->Count;
    }
    std::snprintf(list->Texts[list->Count], kRecallRoom, "%s", text);
    ++list->Count;
}

// The editor's state: the text, its length and the cursor position.
struct EditState {
    char Text[kRecallRoom];
    int Length;
    int Cursor;
    int Width;
};

// Replaces the edited text by a recalled one, cut to the width.
void LoadText(EditState* e, const char* text) {
    e->Length = std::min(static_cast<int>(std::strlen(text)), e->Width);
    std::memcpy(e->Text, text, static_cast<std::size_t>(e->Length));
    e->Text[e->Length] = '\0';
    e->Cursor = e->Length;
}

// Applies an editing key; false when the key is not an editing key.
bool EditKey(EditState* e, RecallList* recall, std::uint16_t key) {
    switch (key) {
    case KeyBackspace:
        if (e->Cursor > 0) {
            std::memmove(e->Text + e->Cursor - 1, e->Text + e->Cursor,
                         static_cast<std::size_t>(e->Length - e->Cursor + 1));
            --e->Cursor;
            --e->Length;
        }
        return true;
    case KeyCtrlU:
        e->Cursor = e->Length = 0;
        e->Text[0] = '\0';
        return true;
    case KeyHome: e->Cursor = 0; return true;
    case KeyEnd: e->Cursor = e->Length; return true;
    case KeyLeft:
        if (e->Cursor > 0) --e->Cursor;
        return true;
    case KeyRight:
        if (e->Cursor < e->Length) ++e->Cursor;
        return true;
    case KeyUp:
        if (recall && recall->Position > 0) LoadText(e, recall->Texts[--recall->Position]);
        return true;
    case KeyDown:
        if (recall && recall->Position < recall->Count) {
            ++recall->Position;
            LoadText(e, recall->Position == recall->Count ? "" : recall->Texts[recall->Position]);
        }
        return true;
    default: return false;
    }
}

// Inserts a typed character at the cursor when the width allows.
void InsertChar(EditState* e, std::uint16_t key) {
    if (key < 1 || key > 254 || e->Length >= e->Width) return;
    std::memmove(e->Text + e->Cursor + 1, e->Text + e->Cursor, static_cast<std::size_t>(e->Length - e->Cursor + 1));
    e->Text[e->Cursor++] = static_cast<char>(key);
    ++e->Length;
}

}  // namespace

// The line editor on the message line.
bool EditLine(const char* prompt, RecallList* recall, char* result, int room) {
    ShowLegend("ESC-Cancel  \x18\x19-Recall");
    int plen = static_cast<int>(std::strlen(prompt));
    EditState e{};
    e.Width = std::max(0, std::min({ScreenColumns - (plen + 1), room - 1, 81}));
    if (recall) recall->Position = recall->Count;
    bool was_shown = CursorShown();
    ShowCursor(false);
    ClearArea(MessageArea);
    bool accepted = false;
    for (;;) {
        char shown[kRecallRoom];
        std::snprintf(shown, sizeof shown, "%-*s", e.Width, e.Text);
        WriteAreaText(MessageArea, 1, 1, prompt);
        WriteAreaText(MessageArea, 1, plen + 1, shown);
        MoveCursor(MessageArea.FirstRow, plen + 1 + e.Cursor);
        ShowCursor(true);
        std::uint16_t key = ReadKey();
        ShowCursor(false);
        if (key == KeyEnter) {
            if (recall && e.Length > 0) Remember(recall, e.Text);
            accepted = true;
            break;
        }
        if (key == KeyEsc || key == 0) {
            e.Text[0] = '\0';
            break;
        }
        if (!EditKey(&e, recall, key)) InsertChar(&e, key);
    }
    ClearArea(MessageArea);
    ShowCursor(was_shown);
    if (room > 0) std::snprintf(result, static_cast<std::size_t>(room), "%s", e.Text);
    return accepted;
}

// The yes/no question on the message line.
bool AskYesNo(const char* question) {
    ShowLegend("ESC-Cancel");
    ClearArea(MessageArea);
    WriteAreaText(MessageArea, 1, 1, question);
    MoveCursor(MessageArea.FirstRow, static_cast<int>(std::strlen(question)) + 1);
    bool was_shown = CursorShown();
    ShowCursor(true);
    std::uint16_t key = ReadKey();
    ShowCursor(was_shown);
    ClearArea(MessageArea);
    int ch = key <= 0xFF ? key : 0;
    if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
    if (ch == 'Y') return true;
    if (ch != 'N') PendingStatus = StatusCanceled;
    return false;
}

// Makes the interrupt key harmless for the rest of the run.
void InstallBreakHandler() {
    pc::install_signal_handlers();
    pc::set_termination_hook(OnTermination);
}

// The status of a DOS file call.
std::uint16_t DosCallStatus(int errno_value) {
    if (errno_value == 0) return 0;
    if (IsCriticalError(errno_value)) return StatusDeviceNotReady;
    return static_cast<std::uint16_t>(pc::dos_error(errno_value));
}

namespace {
// Prints the list area's rows that hold text, without trailing blanks.
void PrintListArea() {
    pc::Screen& s = pc::screen();
    for (int r = ListArea.FirstRow; r < ListArea.FirstRow + ListArea.Height && r <= ScreenRows; ++r) {
        std::string row = s.row_bytes(r - 1);
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) std::printf("%s\n", pc::cp437_to_utf8(row).c_str());
    }
    std::fflush(stdout);
}
}  // namespace

// Ends the viewer, leaving the bottom row blank and the cursor on it.
void EndViewer() {
    const bool terminal_gone = pc::keyboard().gone();  // asked before the terminal is given back
    CloseLog();
    ClearArea(LegendArea);
    ScrollRows(ScreenRows, ScreenRows, 0, true, Attribute(StartForeground, StartBackground));
    MoveCursor(ScreenRows, 1);
    ShowCursor(true);
    pc::flush_screen();
    pc::set_termination_hook(nullptr);
    if (pc::Renderer* r = pc::renderer()) r->shutdown();
    if (!ViewerRunning) PrintListArea();
    // Ended because no key can come any more: said, where the terminal still takes it.
    if (terminal_gone) std::fputs("TAVERO: the terminal can no longer be read; the viewer ends.\n", stderr);
    std::exit(0);
}
