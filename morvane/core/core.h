// The core routines below every part of MORVANE: the agenda's name, the
// time source of the logs, the settings' parsing, termination signals and
// the orderly end's hook, the blocking wait, keys, fixed pauses and the
// bytes waiting from the line.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// The agenda file to open: ItemFile, or the whole name when it is longer
// than ItemFile holds (ItemFile then shows its last 15 characters).
const char* AgendaName();
void SetAgendaName(const std::string& long_name);

// The time stamps of the logs: local time unless a test pins it.
using LogTimeSource = std::tm (*)();
void SetLogTimeSource(LogTimeSource source);  // nullptr: local time
std::tm LogTime();

// Widths of the status and error line buffers (terminator included).
inline constexpr int kStatusLineSize = 82;
inline constexpr int kErrorLineSize = 120;
// A line of the configuration files holds at most this many characters;
// the rest of a longer line is dropped.
inline constexpr int kConfigLineSize = 119;

// Applies one MORVANE.CFG line to the settings; returns 0, or -1 when its
// MAX RETRIE value is out of range (the caller ends the run).
int ApplyConfigLine(const char* line);
// The download directory a MORVANE.CFG names, whole: DownloadDir points
// here after such a line (into the record of MORVANE.SIG otherwise).
extern char CfgDownloadDir[kConfigLineSize + 1];
// Applies a whole MORVANE.CFG stream: 0, or -1 at a bad MAX RETRIE value
// (the lines after it are not read).
int ApplyConfigStream(std::FILE* f);
// Copies the settings out of a decoded MORVANE.SIG record in `user`;
// returns 0, or -1 when maxretries is out of range.
int ApplySigRecord();

// The orderly end exit_term runs: start-up gives it (the top of the
// program owns the end). Without one, exit_term leaves through
// morvane_exit with status 0.
using OrderlyEnd = void (*)();
void SetOrderlyEnd(OrderlyEnd end);
// Set by a recorded SIGINT, SIGTERM or SIGHUP: the polling loops end the
// run in order through exit_term when they see it.
extern volatile int TermSignal;
// True (and the orderly end begun) when a termination signal is pending.
bool CheckTermSignal();
// Blocks until the line has bytes, a key is waiting, a signal comes or
// the deadline; never spins. deadline: program time or pc::kNoDeadline.
void WaitForEvent(long long deadline);
// True when a key waits.
bool KeyWaiting();
// Takes the waiting key (blocks for one when none waits).
int TakeKey();
// A fixed pause of program time: keys are not read, the transmit ring
// keeps draining to the line.
void DelayMs(long ms);
// Opens a file through the DOS path lookup in binary mode (the bytes as
// they are), as DOS would: a directory, FIFO or device of that name
// cannot be opened as a file (null at once, errno set, no wait).
std::FILE* OpenPlainFile(const char* dos_path, const char* mode);
// Why a name cannot be opened as a file: "is a FIFO or a device, not a
// file" or "is a directory, not a file"; null for a regular file or none.
// Looks without waiting.
const char* NotAFileReason(const char* dos_path);
// Opens a file as DOS text mode does, through the DOS path lookup: each
// line feed written is stored as CR LF; reading turns CR LF into one line
// feed (a lone CR stays) and stops at a Ctrl-Z. mode: "r", "w" (created
// or truncated) or "a" (created or appended to). Only a regular file is
// opened, and never by a wait: a directory, FIFO or device of that name
// gives null at once with errno set (pc::dos_open_error tells why). The
// logs, the new-file lists and the captures of host text use it.
// With a `limit` of 0 or more, the stream stores at most that many of the
// bytes written to it (before the CR of each line feed is added) and
// drops the rest without failing.
std::FILE* OpenTextFile(const char* dos_path, const char* mode, long limit = -1);
// Opens MORVANE.LOG afresh in text mode as the activity log, and reads
// MORVANE_LOG_LIMIT into LogHostLimit (a value that is not a size keeps
// the default and says so on the status line). A log that cannot be
// created is noted as a file trouble.
void OpenActivityLog();
// Takes one host byte to the activity log, if open: kept until the log
// holds LogHostLimit bytes of host text, then one status line says the
// rest is not logged. A byte that starts a control sequence (ESC, or the
// 8-bit CSI, OSC, DCS, SOS, PM and APC) is followed in the log by CAN,
// which cancels it: nothing the host sent can act again on a terminal
// that shows the log.
void LogHostByte(int b);
// Takes n host bytes to the activity log as n LogHostByte calls would,
// but for their carriage returns, which are left out; the runs between
// bytes that need one to themselves in whole moves.
void LogHostLines(const unsigned char* text, std::size_t n);
// Writes n host bytes to a capture file as they came, but that each byte
// that opens a control sequence (as LogHostByte names them) is followed by
// CAN, as in the activity log, so that the file shown on a terminal cannot
// drive it. With `lone_lf_crlf` a line feed that does not follow a CR gets
// one; `after_cr` (may be null) carries whether the last byte written was
// a CR from one call to the next. False when the stream has failed.
bool WriteHostBytes(std::FILE* f, const unsigned char* text, std::size_t n, bool lone_lf_crlf, bool* after_cr);
// A log or list that could not be created or written: shown once on the
// status line (what: "create" or "write") and kept for the closing words.
void NoteFileTrouble(const char* name, const char* what, int err);
// Prints each file trouble of the run to `out`, one line each.
void PrintFileTrouble(std::FILE* out);
// Forgets the file troubles noted (a new run).
void ForgetFileTrouble();
// Whether a file's trouble was noted in this run (its work is not all kept).
bool FileTroubleNoted();
// The main window's title, centred on its top frame line.
inline constexpr const char* kMainTitle = " MORVANE  Communications  Version 2.0 ";
// Bytes waiting in the receive ring; the line is read only when the ring
// is empty, so a stream costs one read per ring-full, not per byte.
unsigned RxWaiting();
// Queues all of `s` on the port's transmit ring, or nothing when it does
// not fit (nothing without a port).
void async_tx_str(const char* s);
// A wait of `seconds` and `more` seconds, held within int: a TIME OUT
// near the largest int gives the longest wait, never a negative one.
inline int AddSeconds(int seconds, int more) {
    int sum;
    if (__builtin_add_overflow(seconds, more, &sum)) return more > 0 ? INT_MAX : INT_MIN;
    return sum;
}
// Copies a text into a buffer of `size` bytes, cut to size-1 characters
// (null copies as empty); always ended.
void CopyCut(char* dst, std::size_t size, const char* src);
// Writes `word` into `out` as one word for the remote shell: unchanged
// when it holds only characters with no meaning to the shell beyond
// globbing, else in single quotes. False when it does not fit.
bool ShellWord(const char* word, char* out, std::size_t size);
