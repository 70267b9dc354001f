// What the host services share: the capture of host text into a file, and
// checks of the words typed to the host.
#pragma once

#include <cstddef>
#include <cstdio>

// The capture file of host text, while one is open.
extern std::FILE* cap;

namespace services {

// The capture of host text into a file. While a capture is open, every
// byte received goes to it as it came (in text mode with each line end a
// CR LF), but that each byte that opens a control sequence is followed by
// CAN, as in the activity log: a sink of the host text (core/host_text.h)
// writes the stream `cap`. A capture holds at most kCaptureBytes and runs
// at most kCaptureSeconds program seconds: an answer that goes on past
// either limit ends the wait that takes it in, and the file keeps
// everything received up to there. A write that fails (a full disk) is
// said once on the status line and again when the program ends.
inline constexpr long kCaptureBytes = 1L << 20;
inline constexpr int kCaptureSeconds = 300;
// After a cut, the host program's last words are let through for at most
// this many program seconds (2 of silence end it sooner).
inline constexpr int kCutDrainSeconds = 10;

// True, with a status line and an error-log entry, when `name` may not be
// a capture file: one of MORVANE's own files other than the captures
// (MORVANE.CFG, MORVANE.SIG, the logs, the new-file lists, COMMANDS.MRV,
// FINGER.CFG ..., dosnames/own_files.h) or the agenda in use, compared the
// DOS way (letters without case, trailing dots and blanks ignored).
bool RefusedCaptureName(const char* name);
// Opens `name` (a DOS path) as the capture file, replacing an earlier
// file of that name. When it cannot be created or is refused (above), a
// status line says so and nothing is captured; false then. A capture in
// text mode stores a line feed the host sends alone as CR LF (its own CR
// LF stays as it came); `seconds` replaces kCaptureSeconds for a capture
// of many answers.
bool OpenCapture(const char* name, bool text_mode = false, int seconds = kCaptureSeconds);
// Closes the capture file; afterwards capturing stops. A capture cut at
// one of its limits is reported on the status line, and the host program
// still sending is stopped with an interrupt (Ctrl-C) and a pause of two
// seconds of silence, kCutDrainSeconds at most.
void EndCapture();

// The dialogue with the account's `mail` after "mail ADDRESS" was typed,
// for bsd-mailx and GNU Mailutils alike: a "Cc:" (or "Bcc:") prompt,
// which either may ask before or after the subject or after the letter,
// is answered empty wherever it comes.
// Waits up to `seconds` of silence for the subject prompt; false when none came.
bool AwaitMailSubject(int seconds);
// A silent wait of `seconds` that answers a copy prompt coming in it.
void MailPause(int seconds);
// After the letter's closing ".": true when mail took the letter, by its
// "EOT" or "{" (bsd-mailx), or by ending quietly at the shell's prompt
// (Mailutils says nothing); false when it said it cannot send the letter
// ("cannot send message: ...") or went on past `seconds` of silence.
bool AwaitMailEnd(int seconds);

// True when `word` holds only the characters of `allowed`, is 1 to
// `longest` characters long and does not start with '-' (so that no
// program on the account takes it for an option).
bool PlainWord(const char* word, const char* allowed, std::size_t longest);

}  // namespace services
