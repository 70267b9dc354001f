// Terminal mode in its plain form: keys go to the line, host bytes to the
// screen and logs, Alt-X or Alt-Q leaves. The command menu of favourite
// commands comes with the full terminal mode later.
#include "morvane/terminal/term.h"

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/keys.h"
#include "morvane/terminal/kit/window_kit.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/renderer.h"
#include "pc/screen.h"

namespace {

constexpr const char* kStandaloneTitle =
    "   Terminal Mode        [LeftArrow] For Menu          ALT-X exits the program   ";
constexpr const char* kReturnTitle =
    "   Terminal Mode        [LeftArrow] For menu          ALT-Q returns to MORVANE  ";

// Clears the whole screen and gives the host rows 0 to 23.
void TakeWholeScreen() {
    pc::screen().fill(0, 0, 24, 79, pc::Cell{});
    v_wndsz = WNDSZ{0, 0, 23, 79};
}

}  // namespace

// Runs terminal mode until the user leaves it with Alt-X or Alt-Q (or a
// termination signal asks the program to end).
void GoToTerminal(int Noises) {
    TerminalMode = 1;
    RemainOnline = 0;
    RemainAtSite = 0;
    TakeWholeScreen();
    if (Noises != 99) WCLOSEALL();
    cls();
    VPUTS(24, 0, Noises == 99 ? kStandaloneTitle : kReturnTitle, 0x5F);
    if (Noises != 99 && Noises != 0) Noise(1);

    for (;;) {
        bool busy = false;
        if (KeyWaiting()) {
            busy = true;
            int key = proc_keypress(TakeKey());
            if (key == pc::key::AltQ || key == pc::key::AltX) break;
        }
        if (RxWaiting() > 0) {
            busy = true;
            proc_rxch(static_cast<int>(async_rx(port)));
        }
        if (TermSignal) break;
        if (!busy) WaitForEvent(pc::kNoDeadline);
    }

    if (Noises != 99) {
        v_wndsz = WNDSZ{0, 0, static_cast<unsigned char>(Row - 1), 79};
        MainWin = WOPEN(Row, 0, 24, 79, 0, 0x19, 0x19);
        WTITLEV(0, 0, kMainTitle, 8, 0x12);
        PaintTheBox();
    }
    TerminalMode = 0;
}
