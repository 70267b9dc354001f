// The on-line hot keys: every key the program reads comes through
// proc_keypress, which sends characters to the host in terminal mode and
// hands the keys without a character to proc_fkey; and the help window.
#include "morvane/terminal/keys.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/term.h"
#include "morvane/kit/window_kit.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

HotKeyHooks g_hooks{nullptr, nullptr};

// The character of Ctrl-C.
constexpr int kCtrlC = 3;

// The window boundary moves between these rows.
constexpr int kTopmostRow = 12;
constexpr int kLowestRow = 24;

// One step of F7's speed cycle: the label at row 24, column 24, and the
// standard time-out.
struct SpeedStep {
    const char* label;
    int timeout;
};
constexpr SpeedStep kSpeedCycle[] = {{"Fast", 30}, {"Med ", 60}, {"Slow", 90}, {"Snail", 300}};
// The speed label's cells: the longest label is five wide.
constexpr int kSpeedCol = 24;
constexpr int kSpeedWidth = 5;

// The blinking labels of F4 and F5 on the main window's top frame line.
struct BorderLabel {
    int* flag;
    int col;
    const char* text;
};
const BorderLabel kRemainAtSite{&RemainAtSite, 2, "Remain at Site"};
const BorderLabel kRemainOnline{&RemainOnline, 62, "Remain Online"};
// And those of the agenda's own pauses: a wait line's and hammering's.
int g_waiting_shown = 0, g_pausing_shown = 0;
const BorderLabel kWaitingLabel{&g_waiting_shown, 2, "Waiting..."};
const BorderLabel kPausingLabel{&g_pausing_shown, 2, "Pausing..."};
constexpr const BorderLabel* kBorderLabels[] = {&kRemainAtSite, &kRemainOnline, &kWaitingLabel, &kPausingLabel};
constexpr int kLabelAttr = 0x9F;

// Writes a border label at row `Row`.
void DrawLabel(const BorderLabel& l) { VPUTS(Row, l.col, l.text, kLabelAttr); }

// Gives the cells of a border label back to the frame line beneath it. At
// row 24 the frame line carries the status bar, which is painted again.
// The other labels shown are drawn again over it (two share column 2).
void UndrawLabel(const BorderLabel& l) {
    RedrawFrame(MainWin, Row, l.col, static_cast<int>(std::strlen(l.text)));
    if (Row == kLowestRow) PaintTheBox();
    for (const BorderLabel* other : kBorderLabels)
        if (other != &l && *other->flag) DrawLabel(*other);
}

// F4 and F5: the flag toggled, its label drawn or taken away.
void ToggleLabel(const BorderLabel& l) {
    if (*l.flag) {
        *l.flag = 0;
        UndrawLabel(l);
    } else {
        *l.flag = 1;
        DrawLabel(l);
    }
}

// F7: the next speed, its time-out and its label.
void NextSpeed() {
    Speed = Speed >= 1 && Speed < 4 ? Speed + 1 : 1;
    const SpeedStep& step = kSpeedCycle[Speed - 1];
    szTIMEOUT = step.timeout;
    VPUTS(24, kSpeedCol, step.label, 0x17);
    // A shorter label than the one before gives the rest back to the frame.
    const int len = static_cast<int>(std::strlen(step.label));
    if (len < kSpeedWidth) RedrawFrame(MainWin, 24, kSpeedCol + len, kSpeedWidth - len);
}

// Tab and Shift-Tab: the host area ends above `Row` and the main window's
// top edge moves there from row `from`; the blinking labels move with the
// edge. Leaving row 24, they give the status bar its cells back. While the
// screen is blanked the host area stays the small box.
void MoveBoundary(int from) {
    if (!ScreenBlank) v_wndsz = WNDSZ{0, 0, static_cast<unsigned char>(Row - 1), 79};
    const WINDOW_HANDLE active = ActiveWindow();
    WACTIV(MainWin);
    WGROWV(0, 0, Row, 0);
    if (active) WACTIV(active);
    if (from == kLowestRow)
        for (const BorderLabel* l : kBorderLabels)
            if (*l->flag) RedrawFrame(MainWin, from, l->col, static_cast<int>(std::strlen(l->text)));
    if (Row == kLowestRow || from == kLowestRow) PaintTheBox();  // the status bar, under the edge or freed
    RedrawFrameLabels();
}

// F3: the blank page with host text in a small box, or the normal page back.
void ToggleBlank() {
    if (!ScreenBlank) {
        setvpage(1);
        v_wndsz = WNDSZ{0, 0, 1, 2};
        cls();
        ScreenBlank = 1;
    } else {
        setvpage(0);
        v_wndsz = WNDSZ{0, 0, static_cast<unsigned char>(Row - 1), 79};
        ScreenBlank = 0;
    }
}

// Waits for one key and uses it up; nothing else runs meanwhile. A
// termination signal ends the wait (the loops then end the run).
void WaitForAnyKey() {
    while (!KeyWaiting() && !TermSignal)
        if (WaitLine(nullptr, pc::kNoDeadline) == WakeNone) return;  // no key can come
    if (KeyWaiting()) TakeKey();
}

// F2: the pause window until a key.
void Pause() {
    const WINDOW_HANDLE active = ActiveWindow();
    WOPEN(8, 20, 12, 58, 0, 0x2F, 0x20);
    WTITLEV(0, 0, "   Pausing...   ", 8, 0x20);
    WPRTCEN(0, 0xAB, "MORVANE is Paused");
    WaitForAnyKey();
    WCLOSE(0, 0);
    if (active) WACTIV(active);
}

// Keypad plus: the program ends here and now, with nothing sent, logged
// or printed; the terminal and the line are handed back.
[[noreturn]] void EndAtOnce() {
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    tickhookset(0);
    if (port) async_close(port);
    WCLOSEALL();
    CloseAllFiles();
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});  // what the windows gave back
    if (g_hooks.leave) g_hooks.leave(0);
    morvane_exit(0);
    std::_Exit(0);  // a way out that returned: leave anyway
}

}  // namespace

void SetHotKeyHooks(HotKeyHooks hooks) { g_hooks = hooks; }

void ShowFrameLabel(FrameLabel label, bool shown) {
    const BorderLabel& l = label == LABEL_WAITING ? kWaitingLabel : kPausingLabel;
    *l.flag = shown ? 1 : 0;
    if (shown) DrawLabel(l);
    else UndrawLabel(l);
}

void RedrawFrameLabels() {
    for (const BorderLabel* l : kBorderLabels)
        if (*l->flag) DrawLabel(*l);
}

// The help window with the list of hot keys, for four seconds; no key is
// read meanwhile.
void HelpScreen() {
    static const char* const kLines[] = {
        "F1  -   Help                   ", "F2  -   Pause                  ",
        "F3  -   Blank Screen           ", "F4  -   Remain at Site         ",
        "F5  -   Remain Online          ", "F6  -   Immediate Timeout      ",
        "F7  -   Change Speed (Fast ...)", "F8  -                          ",
        "F9  -                          ", nullptr,
        "[ALT-X]  Immediate exit        ", "[ALT-H]  Hang up               ",
        "[ALT-T]  Terminal mode         ", "[ALT-Q]  Exit terminal mode    ",
        "[PGDN]   Receive file - Zmodem ", "[LEFT]   Command menu          ",
    };
    const WINDOW_HANDLE active = ActiveWindow();
    WOPEN(3, 10, 21, 68, 0, 0x4F, 0x4F);
    WTITLEV(0, 0, "  HELP  - Press Any Key to Exit  ", 8, 0x4B);
    int line = 1;
    for (const char* text : kLines) {
        if (text) WPRTCEN(line, 0x4E, text);
        ++line;
    }
    DelayMs(4000);
    WCLOSE(0, 0);
    if (active) WACTIV(active);
}

// Carries out a hot key without a character, in the modes it acts in.
int proc_fkey(int key) {
    const bool outside = !TerminalMode;
    switch (key) {
    case pc::key::Left:
        if (TerminalMode) CommandMenu();
        break;
    case pc::key::PgDn:
        if (g_hooks.receive) g_hooks.receive();
        break;
    case pc::key::AltX: exit_term(); break;  // nothing in terminal mode, which leaves on it
    case pc::key::AltH: hang_up(); break;
    case pc::key::AltT:
        if (outside) GoToTerminal(0);
        break;
    case pc::key::F7:
        if (outside) NextSpeed();
        break;
    case pc::key::F6: Waiting = 0; break;
    case pc::key::F4:
        if (outside) ToggleLabel(kRemainAtSite);
        break;
    case pc::key::F5:
        if (outside) ToggleLabel(kRemainOnline);
        break;
    case pc::key::F1:
        if (outside) HelpScreen();
        break;
    case pc::key::F3:
        if (outside) ToggleBlank();
        break;
    case pc::key::F2:
        if (outside) Pause();
        break;
    default: break;  // Alt-Q is the terminal loop's; F8, F9 and the rest do nothing
    }
    return key;
}

// Takes one key: keypad plus ends the program, Tab and Shift-Tab move the
// window boundary outside terminal mode, keys without a character are hot
// keys, and a character goes to the host in terminal mode (no echo).
// Returns the key, or 0 after the boundary moved.
int proc_keypress(int key) {
    if (key == pc::key::KeypadPlus) EndAtOnce();
    if (key == pc::key::ShiftTab && !TerminalMode && Row > kTopmostRow) {
        --Row;
        MoveBoundary(Row + 1);
        return 0;
    }
    if (key == pc::key::Tab && !TerminalMode && Row < kLowestRow) {
        ++Row;
        MoveBoundary(Row - 1);
        return 0;
    }
    if ((key & 0xFF) == 0) return proc_fkey(key);
    if (TerminalMode) async_tx(port, static_cast<unsigned char>(key & 0xFF));
    // Ctrl-C at MORVANE's own screen is the keyboard's interrupt, as a
    // terminal's SIGINT would be (the screen reads keys raw): the loops end
    // the run in order. In terminal mode it is the host's. One typed while
    // the receiver had the terminal waited as a key and is nothing more.
    else if ((key & 0xFF) == kCtrlC && !TermSignal && !pc::keyboard().last_key_typed_away()) TermSignal = SIGINT;
    return key;
}
