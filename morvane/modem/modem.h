// The modem link: the port's rings, modem set-up, the dial loop, hang-up,
// and the wait for host text with the hot keys start-up gives it.
#pragma once

#include <initializer_list>

#include "morvane/core/core.h"       // async_tx_str
#include "morvane/core/waittrace.h"  // WaitSeconds
#include "morvane/kit/serial_kit.h"

// Takes one block of rxsize + txsize bytes and records it in the port
// block; 1 on success, 0 when no memory was had.
int AllocRingBuffer(ASYNC* port, unsigned rxsize, unsigned txsize, int useFARmem);
// Sends the modem set-up string and waits for the modem.
void InitModem();
// The dial loop: returns once the modem reported CONNECT; otherwise ends
// the run itself.
void DialSystem();
// Ends the call on the line: DTR toggled, "+++", "ATH0". Returns 0.
int hang_up();
// Waits up to `ticks` seconds of line silence for one of the patterns
// (a list ended by a null pointer): the index matched, -3 on time-out or
// F6, 283 on Esc. `ticks` is an int as written; it also carries the
// calling line for the wait trace.
int waitfor(WaitSeconds ticks, const char* pattern, ...);
// The results of WaitForReplyOrPrompt beyond a pattern's index.
inline constexpr int kShellPromptSeen = 100;  // the host fell quiet at a shell's prompt
inline constexpr int kLoginPromptSeen = 101;  // the host fell quiet at a login prompt
// Waits as waitfor does (`seconds` of silence) for one of `patterns` (at
// most four, in order), and for the host to fall quiet at a prompt: once
// a prompt's mark ($ # % >, or a login prompt) has come, 2 seconds of
// quiet with the host's last text ending in a shell's prompt give
// kShellPromptSeen, in a login prompt kLoginPromptSeen; a mark inside
// other text (a "$" in a message) only goes on waiting. The patterns
// still count while the quiet is waited for. -3 and 283 as waitfor.
int WaitForReplyOrPrompt(WaitSeconds seconds, std::initializer_list<const char*> patterns);
// The never-matching patterns of the pauses, each pause its own: the
// ordinary ones (1 to 8 s), hammering's and a finger line's of the
// standard time-out, the list requests' 15 s, archie's 10 s after each
// command and the mail packet's 200 and 60 s. They show in the wait trace.
inline constexpr const char* kPausePattern = "@&#$*@";
inline constexpr const char* kHammerPause = "$&#*@&";
inline constexpr const char* kFingerPause = "#$&%*@";
inline constexpr const char* kListPause = "#%&*%#";
inline constexpr const char* kArchiePause = "*#^@%$*#";
inline constexpr const char* kPacketPause = "%#%#%#";
// A pause of `seconds` of line silence: a wait on a never-matching text,
// traced as its caller's.
void Pause(WaitSeconds seconds, const char* pattern = kPausePattern);
// Type 1 sounds the two-tone alarm; other values do nothing.
void Noise(int type);
// Whether the open line has failed (a read or write on it failed with an
// error: the device is gone): a lost carrier, in every wait, in the dial
// loop and in terminal mode.
bool LineFailed();
// The reason and status line of a lost carrier, once in a run.
void NoteLostCarrier();
// Whether the call the dial loop made has been lost (the line failed or
// the carrier dropped) without being hung up: what a run that never
// watched the carrier (an agenda of services before its first task)
// still has to say at its end.
bool CallDropped();

// The hot-key handling every key read by a wait or the dial loop goes to:
// given at start-up (the terminal's proc_keypress), it returns the key.
// Without one a key is read and returned as it is.
using KeyHandler = int (*)(int key);
void SetKeyHandler(KeyHandler handler);
// Passes one key to the handler given; returns what it returns.
int HandleKey(int key);
