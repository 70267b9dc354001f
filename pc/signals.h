// Signals as loop events: handlers only record the signal and wake the
// event loop (pc/event_loop.h), the one reader of the record, which acts.
// Fatal signals restore the terminal and re-raise.
#pragma once

#include <csignal>
#include <functional>

namespace pc {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP (recorded), SIGWINCH
// (noted for the renderer) and the
// fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGQUIT
// (emergency restore, then the signal raised again). Idempotent.
void install_signal_handlers();
// A descriptor that becomes readable when a recorded signal is pending.
int signal_fd();
// The pending recorded signal number (0 if none); clears it and empties
// the descriptor. The event loop calls it.
int take_signal();
namespace detail {
// The recorded signal's number (0 if none), written by the handlers.
extern volatile std::sig_atomic_t recorded_signal;
}  // namespace detail
// Whether a recorded signal waits (cheap: for checks on every pass).
inline bool signal_pending() { return detail::recorded_signal != 0; }
// Whether the terminal was resized (SIGWINCH, which also wakes the event
// loop) since this was last asked; clears the note.
bool take_resize();
// Registers an async-signal-safe restore step run on a fatal signal and on
// a recorded termination signal before the program exits (the renderer's
// terminal reset, the serial line's settings). Steps run in reverse order.
using EmergencyStep = void (*)();
void add_emergency_step(EmergencyStep step);
void remove_emergency_step(EmergencyStep step);
void run_emergency_steps();

// What a loop does with a recorded SIGINT, SIGTERM or SIGHUP. The default
// hands the terminal and the line back (the emergency steps) and ends the
// program by the same signal, so its parent sees why it ended. A program
// may put its own hook in place (nullptr: back to the default).
using TerminationHook = void (*)(int signo);
void set_termination_hook(TerminationHook hook);
// Passes a taken signal to the hook (or the default). The event loop calls it.
void dispatch_termination(int signo);
// The default hook: emergency steps, then the signal with its default action.
[[noreturn]] void die_by_signal(int signo);

}  // namespace pc
