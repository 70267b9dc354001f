// MORVANE's program-wide state: the globals of start-up, configuration,
// logs, dialling, waiting and logon, their start values, and the core
// routines every part calls. Names only what the state needs: the port
// block and window handle of the two kits are declared, not included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ASYNC;               // the port block (modem/kit/serial_kit.h)
using WINDOW_HANDLE = int;  // a window of the kit (terminal/kit/window_kit.h); 0 is none

// The protected settings record of MORVANE.SIG: 218 bytes, little-endian.
struct test {
    char accesspassword[14];  // scrambled, zero-terminated
    char password[20];        // scrambled, zero-terminated
    char fulladdress[30];
    char modeminit[20];
    char username[20];
    char location[20];
    char phone[20];
    char downloaddir[30];
    char CustomZ[40];
    std::int16_t timeout;     // seconds
    std::int16_t maxretries;  // 1..500
};
static_assert(sizeof(test) == 218, "MORVANE.SIG record is 218 bytes");

// The text settings hold whatever a MORVANE.CFG line can give (its 119
// characters), so that no value is ever cut: a password, a user name, a
// host:port to dial are used as the user wrote them. MORVANE.SIG's
// fields are narrower; its tool refuses what they cannot hold.
inline constexpr int kSettingTextSize = 120;

// The finger capture-file name record.
struct dav {
    char File[20];
};

// ---- Start-up, command line and main loop ----
extern char ItemFile[16];                    // agenda file name, "AGENDA.1"
extern const char* ErrorMessage;             // why the run was aborted, or null
extern int Row;                              // first row of the main window (13)
extern WINDOW_HANDLE MainWin;                // the main window
extern int DEBUG;                            // DEBUG.ME existed at start
extern int Interact;                         // teach mode (/TEACH)
extern int IncludeDir;                       // /INCDIR
extern int Pulse;                            // /PULSE
extern int Speed;                            // time-out class 1..4
extern int szTIMEOUT;                        // standard wait in seconds (30)
extern char com_str[5];                      // "COM1".."COM4"
extern int IOadrs;                           // UART base of the chosen port
extern char irqm;                            // interrupt-controller mask bit
extern char vctrn;                           // interrupt vector
extern int szCom;                            // port number 1..4
extern char params[10];                      // "19200N81" or "19200E71"
extern ASYNC* port;                          // the open serial port
extern char CustomZmodem[kSettingTextSize];  // custom transfer command
extern char* DownloadDir;                    // download directory, or null
extern char ErrorFile[16];                   // "ERROR.LOG"
extern char LogFile[16];                     // "MORVANE.LOG"
extern std::FILE* logpt;                     // activity log, when open
extern std::FILE* itempt;                    // agenda file, when open
extern int checkcarrier;                     // waits watch the carrier (after logon)
extern int TerminalMode;                     // terminal mode runs
extern int ScreenBlank;                      // screen blanked (F3)
extern int RemainOnline;                     // stay on line at the end (F5)
extern int RemainAtSite;                     // terminal mode at the next ftp line (F4)

// ---- User configuration and access password ----
extern char FullUserName[kSettingTextSize];  // anonymous-FTP password
extern char InitString[kSettingTextSize];    // modem set-up string
extern char UserId[kSettingTextSize];        // shell account user name
extern char UserLoc[kSettingTextSize];       // location (kept, unused)
extern char Password[kSettingTextSize];      // shell account password
extern char CarrierPhone[kSettingTextSize];  // number to dial
extern int MaxRetries;                       // dialling attempts (20)
extern test user;                            // the MORVANE.SIG record
extern char szTemp[90];                      // value found by CheckIni
extern dav Finger;                           // finger capture-file name

// ---- Dialling, waiting and logon ----
extern int dtr;                      // DTR state last given by hang_up (1)
extern int Waiting;                  // a wait runs; F6 clears it
extern std::int16_t DontLogin;       // an agenda login script did the logon
extern std::int16_t szLOGONTIMEOUT;  // 180 s, the logon waits

// ---- Keeping the activity log within bounds ----
// Host text MORVANE.LOG keeps at most, in bytes (the setting
// MORVANE_LOG_LIMIT, read when the log is opened); status lines and notes
// go on being logged after it. The agenda's listing capture AABBCC.DD
// holds as much at most.
extern long LogHostLimit;
inline constexpr long kDefaultLogHostLimit = 32L << 20;  // 32 MiB
extern long LogHostBytes;                                // host bytes logged so far this run

// ---- Start values ----
// Puts every global above back to its value at start, the agenda's name
// included; streams still open are closed first. Start-up runs it before
// anything else, and so do the tests between cases. The way out
// (morvane_exit) and the hooks given at start-up are not state and stay.
void ResetProgramState();
// Closes every stream the program keeps open (logs, agenda, and the
// captures through their sinks).
void CloseAllFiles();

// ---- Core routines ----
// Shows a status text: a new, logged line when input is 0, else a suffix.
void PutStatus(const char* status, int input, int error);
// Writes a line in the form of a logged status line to the activity log
// only, whole however long it is; the main window is left as it was.
void LogStatusLine(const char* text);
// Appends an entry to ERROR.LOG, whole however long (a path in it is
// never cut); a non-zero severity ends the run.
int ErrorMsg(const char* msg, const char* file, int severity);
// Writes a debug note to the activity log when DEBUG is set.
void DebugPuts(const char* text, std::FILE* log);
// The orderly end that start-up gave (SetOrderlyEnd in core.h); it
// returns at once while TerminalMode is set.
void exit_term();
// Takes one received byte to the host text's sinks (the activity log and
// the captures, core/host_text.h) and the host area.
int proc_rxch(int ch);
// Takes n received bytes as n proc_rxch calls would, runs of plain
// characters in whole moves, up to where a sink asks the wait taking them
// in to stop (*stop set then, when given). Returns how many it took.
std::size_t ProcessRxBlock(const unsigned char* text, std::size_t n, bool* stop = nullptr);
// The newest bytes the host sent are kept, as the road of host text
// (core/host_text.h) takes them: what the host's last line ends with once
// it falls quiet (ClassifyHostTail).
void NoteHostTail(const unsigned char* text, std::size_t n);
// Forgets the tail (a new run).
void ForgetHostTail();
// What the host's last text ends with, read when it has fallen quiet:
// escape sequences (bracketed paste, a title) and trailing blanks passed
// over, a shell's prompt ends in "$", "#", "%" or ">", a login prompt in
// "login:" or "Username:" (any case).
enum class HostTailKind { Other, ShellPrompt, LoginPrompt };
HostTailKind ClassifyHostTail();
// Paints the status bar on the main window's bottom frame line.
void PaintTheBox();
// Scrambles or unscrambles a text in place.
void ENCRYPT(char* text);
// Looks `key` up in an auxiliary .CFG file; the value goes to szTemp.
int CheckIni(const char* file, const char* key);
// Takes the finger capture-file name from FINGER.CFG's "filename" line
// through CheckIni into Finger.File: 1 when it was taken, 0 when FINGER.CFG
// names none, -1 when the name cannot be a file in the current directory
// (1 to 19 printable characters, no path, no blank); Finger.File is kept
// but for a 1.
int GetConfigs();

// How the program leaves: std::exit unless a test puts its own in place.
// Every exit path of MORVANE goes through it after handing back the
// terminal and the line.
extern void (*morvane_exit)(int status);
