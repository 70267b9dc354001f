// The user's terminal settings: saved, changed, and given back, by the
// owner and by the emergency restore of a signal.
#include "pc/tty.h"

#include <csignal>
#include <unistd.h>

#include "pc/signals.h"

namespace pc {

namespace {

// The settings the outermost active owner found, for the emergency restore.
termios g_found{};
volatile std::sig_atomic_t g_found_valid = 0;
int g_owners = 0;

// Puts the found settings back (async-signal-safe).
void restore_found() {
    if (g_found_valid) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
}

}  // namespace

// Saves the terminal's settings; the first owner arms the emergency restore.
TerminalSettings::TerminalSettings() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    active_ = true;
    if (g_owners++ > 0) return;
    install_signal_handlers();
    g_found = saved_;
    g_found_valid = 1;
    add_emergency_step(restore_found);
}

// Gives the settings back; the last owner disarms the emergency restore.
TerminalSettings::~TerminalSettings() {
    if (!active_) return;
    restore(TCSANOW);
    if (--g_owners > 0) return;
    g_found_valid = 0;
    remove_emergency_step(restore_found);
}

// Changes local modes for a prompt.
bool TerminalSettings::change_local_modes(tcflag_t off, tcflag_t on, int when) {
    if (!active_) return false;
    termios t = saved_;
    t.c_lflag &= ~off;
    t.c_lflag |= on;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(STDIN_FILENO, when, &t) == 0;
}

// Puts the saved settings back.
void TerminalSettings::restore(int when) const {
    if (active_) ::tcsetattr(STDIN_FILENO, when, &saved_);
}

}  // namespace pc
