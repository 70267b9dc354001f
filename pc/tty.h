// The settings of the user's terminal (standard input): saved before any
// change and put back on every way out, from a signal handler too. The
// renderer and the console prompts change them only through this.
#pragma once

#include <termios.h>

namespace pc {

class TerminalSettings {
public:
    // Saves the settings when standard input is a terminal (active()).
    // While any is active, a fatal or termination signal puts back the
    // settings the first one found (an emergency step, pc/signals.h).
    TerminalSettings();
    // Puts the saved settings back.
    ~TerminalSettings();
    TerminalSettings(const TerminalSettings&) = delete;
    TerminalSettings& operator=(const TerminalSettings&) = delete;

    bool active() const { return active_; }
    const termios& saved() const { return saved_; }
    // Clears the local modes `off`, sets `on`, and makes reads take one
    // byte at a time; false when inactive or refused. TCSAFLUSH drops
    // what was typed ahead.
    bool change_local_modes(tcflag_t off, tcflag_t on, int when = TCSANOW);
    // Puts the saved settings back now (they stay saved).
    void restore(int when = TCSANOW) const;

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace pc
