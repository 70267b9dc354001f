// Inner interfaces of the program core: the pieces of start-up and the
// replaceable time source of the logs, reachable from tests and tools.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// The switches read from the command line, step by step as main reads them.
struct SwitchResult {
    int term_at;              // index of the argument holding /TERM, or 0
    std::string long_agenda;  // an agenda name longer than ItemFile holds, or empty
};
// The agenda file to open: ItemFile, or the whole name when it is longer
// than ItemFile holds (ItemFile then shows its last 15 characters).
const char* AgendaName();
void SetAgendaName(const std::string& long_name);
// Upper-cases each argument in place and applies its switches to the
// globals; stops at the argument that holds /TERM.
SwitchResult ParseSwitches(int argc, char** argv);
// The usage text of "/?", exactly as printed.
const char* UsageText();
// The whole program: main's steps; returns only the exit status of the
// paths that end by returning (tests call it in a child process).
int MorvaneMain(int argc, char** argv);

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

// Reads MORVANE.SIG (when present) or MORVANE.CFG into the settings.
void ReadSettings();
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

// Starts the screen's renderer for the run (headless without a terminal).
void StartScreen();
// Gives the terminal back as it was found; safe to call more than once.
void ReleaseScreen();
// Gives the terminal and the line back and leaves with `status`.
[[noreturn]] void LeaveProgram(int status);
// The last steps of every ending: clears the screen, hands the terminal
// back, prints the closing message (and the reason, if any) and leaves
// with status 0.
[[noreturn]] void SayGoodbye();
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
// Opens a file through the DOS path lookup as DOS would: a directory or
// device of that name cannot be opened as a file (null then).
std::FILE* OpenPlainFile(const char* dos_path, const char* mode);
// Closes every stream the program keeps open (logs, agenda, captures).
void CloseAllFiles();
// The main window's title, centred on its top frame line.
inline constexpr const char* kMainTitle = " MORVANE  Communications  Version 2.0 ";
// Bytes waiting in the receive ring; the line is read only when the ring
// is empty, so a stream costs one read per ring-full, not per byte.
unsigned RxWaiting();
// Copies a text into a buffer of `size` bytes, cut to size-1 characters.
void CopySetting(char* dst, std::size_t size, const char* src);
