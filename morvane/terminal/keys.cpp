// The on-line hot keys. For now only the keys the core needs: Alt-X (the
// orderly end), F6 (ends the running wait); characters reach the host in
// terminal mode. The full set of hot keys and the help screen come later.
#include "morvane/terminal/keys.h"

#include "morvane/core/globals.h"
#include "morvane/modem/kit/serial_kit.h"
#include "pc/keyboard.h"

namespace {

// Carries out a hot key that has no character.
int proc_fkey(int key) {
    switch (key) {
    case pc::key::AltX:
        exit_term();  // does nothing in terminal mode, which leaves on Alt-X
        break;
    case pc::key::F6:
        Waiting = 0;
        break;
    default:
        break;
    }
    return key;
}

}  // namespace

// Takes one key: hot keys are acted on, a character goes to the host in
// terminal mode and is ignored otherwise. Returns the key.
int proc_keypress(int key) {
    if ((key & 0xFF) == 0) {
        proc_fkey(key);
        return key;
    }
    if (TerminalMode) async_tx(port, static_cast<unsigned char>(key & 0xFF));
    return key;
}
