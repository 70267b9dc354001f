// The modem link: the port's rings, sending texts, modem set-up, the dial
// loop, hang-up, the shell-account logon, and the wait for host text.
#pragma once

#include "morvane/modem/serial_kit.h"

// Takes one block of rxsize + txsize bytes and records it in the port
// block; 1 on success, 0 when no memory was had.
int AllocRingBuffer(ASYNC* port, unsigned rxsize, unsigned txsize, int useFARmem);
// Queues all of `s` on the transmit ring, or nothing when it does not fit.
void async_tx_str(const char* s);
// Sends the modem set-up string and waits for the modem.
void InitModem();
// Dials with redials until CONNECT, then logs onto the shell account.
void LogonSystem();
// The dial loop alone: returns once the modem reported CONNECT; otherwise
// ends the run itself.
void DialSystem();
// The shell-account logon after CONNECT (agenda read up to its first task).
void ShellLogon();
// Ends the call on the line: DTR toggled, "+++", "ATH0". Returns 0.
int hang_up();
// Waits up to `ticks` seconds of line silence for one of the patterns
// (a list ended by a null pointer): the index matched, -3 on time-out or
// F6, 283 on Esc.
int waitfor(int ticks, const char* pattern, ...);
// The never-matching pattern of the ordinary pauses.
inline constexpr const char* kPausePattern = "@&#$*@";
// Type 1 sounds the two-tone alarm; other values do nothing.
void Noise(int type);
