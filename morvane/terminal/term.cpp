// Terminal mode: keys go to the line, host bytes to the screen and logs,
// until the user leaves with Alt-Q or Alt-X; then the main window comes
// back at the current boundary.
#include "morvane/terminal/term.h"

#include <poll.h>
#include <span>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/serial_line.h"
#include "morvane/terminal/keys.h"
#include "morvane/kit/window_kit.h"
#include "pc/clock.h"
#include "pc/event_loop.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

constexpr const char* kStandaloneTitle =
    "   Terminal Mode        [LeftArrow] For Menu          ALT-X exits the program   ";
constexpr const char* kReturnTitle = "   Terminal Mode        [LeftArrow] For menu          ALT-Q returns to MORVANE  ";

// Whether the transmit ring can take a typed key now. A line that is gone
// takes every key (and drops it), so keys never pile up behind it.
bool RoomForKey() {
    if (!port || !port->line || port->line->hung_up()) return true;
    return port->TxFree > 0;
}

// Blocks until the line takes more bytes or sends some, for a key that
// waits on a full transmit ring.
void WaitForLineRoom() {
    ServiceLine(port);
    if (RoomForKey() || RxWaiting() > 0) return;
    short events = POLLOUT;
    if (port->RxFree > 0) events |= POLLIN;
    const int fd = port->line->poll_fd(&events);
    pollfd p{fd, events, 0};
    pc::loop().wait(std::span<pollfd>(&p, 1), pc::kNoDeadline);
}

// The first steps: the whole screen for the host, the title row, the alert.
void Enter(int Noises) {
    TerminalMode = 1;
    RemainOnline = 0;
    RemainAtSite = 0;
    if (ScreenBlank) {  // the user is to see the terminal: the normal page back
        setvpage(0);
        ScreenBlank = 0;
    }
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    v_wndsz = WNDSZ{0, 0, 23, 79};
    if (Noises != 99) WCLOSEALL();
    cls();
    VPUTS(24, 0, Noises == 99 ? kStandaloneTitle : kReturnTitle, 0x5F);
    if (Noises != 99 && Noises != 0) Noise(1);
}

// The last steps: unless stand-alone, the host area back above `Row` and
// the main window open again from `Row` with its title and status bar.
void Leave(int Noises) {
    if (Noises != 99) {
        v_wndsz = WNDSZ{0, 0, static_cast<unsigned char>(Row - 1), 79};
        // At row 24 the window is its frame line alone: opened a row
        // higher, then its top edge brought down.
        MainWin = WOPEN(Row < 24 ? Row : 23, 0, 24, 79, 0, 0x19, 0x19);
        WTITLEV(0, 0, kMainTitle, 8, 0x12);
        if (Row == 24) WGROWV(0, 0, 24, 0);
        PaintTheBox();
        RedrawFrameLabels();  // a wait's label, when Alt-T came inside it
        // Entered from inside a wait (Alt-T), which goes on: its busy mark
        // on the frame corner comes back with the window.
        if (Waiting) VPUTS(24, 0, "\x0f", 0x1B);
    }
    TerminalMode = 0;
}

}  // namespace

// Runs terminal mode until the user leaves it with Alt-X or Alt-Q (or a
// termination signal asks the program to end, or the line fails: a lost
// carrier, said, which the program's next wait acts on). It has no
// time-out and does not watch the carrier. A key is taken only while the
// transmit ring has room for it, so keys typed faster than the line takes
// them wait in the keyboard buffer, in order, and none is dropped.
void GoToTerminal(int Noises) {
    Enter(Noises);
    for (;;) {
        bool busy = false;
        if (RoomForKey() && KeyWaiting()) {
            busy = true;
            const int key = proc_keypress(TakeKey());
            if (key == pc::key::AltQ || key == pc::key::AltX) break;
        }
        if (RxWaiting() > 0) {
            busy = true;
            proc_rxch(static_cast<int>(async_rx(port)));
        }
        if (TermSignal) break;
        if (busy) continue;
        if (LineFailed()) {
            NoteLostCarrier();
            break;
        }
        if (KeyWaiting()) WaitForLineRoom();
        else WaitForEvent(pc::kNoDeadline);
    }
    Leave(Noises);
}
