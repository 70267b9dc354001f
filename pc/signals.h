// Signals as loop events: handlers only record the signal; loops poll the
// descriptor and act. Fatal signals restore the terminal and re-raise.
#pragma once

#include <functional>

namespace pc {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP (recorded) and the
// fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT (emergency
// restore, then the signal raised again). Idempotent.
void install_signal_handlers();
// A descriptor that becomes readable when a recorded signal is pending.
int signal_fd();
// The pending recorded signal number (0 if none); clears it.
int take_signal();
// Registers an async-signal-safe restore step run on a fatal signal and on
// a recorded termination signal before the program exits (the renderer's
// terminal reset, the serial line's settings). Steps run in reverse order.
using EmergencyStep = void (*)();
void add_emergency_step(EmergencyStep step);
void remove_emergency_step(EmergencyStep step);
void run_emergency_steps();

}  // namespace pc
