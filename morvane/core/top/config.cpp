// Reading the settings at start-up (MORVANE.SIG, else MORVANE.CFG), the
// access password prompt, and the finger capture-file name.
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/sigrecord.h"
#include "morvane/core/top/program.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/signals.h"

namespace {

// Writes the bell character to standard output.
void Bell() {
    std::fputc(7, stdout);
    std::fflush(stdout);
}

// Prints an unopenable-settings message and leaves with status 1.
[[noreturn]] void CannotRead(const char* text) {
    Bell();
    ReleaseScreen();
    std::fputs(text, stdout);
    std::fflush(stdout);
    LeaveProgram(1);
}

// Reads the 218-byte record of MORVANE.SIG into `user`; false when the
// file cannot be opened or is shorter than a record.
bool ReadSigRecord() {
    std::FILE* f = OpenPlainFile("MORVANE.SIG", "rb");
    if (!f) return false;
    unsigned char rec[sigfile::kRecordSize];
    std::size_t got = std::fread(rec, 1, sizeof rec, f);
    std::fclose(f);
    if (got != sizeof rec) return false;
    sigfile::decode(rec, &user);
    return true;
}

// The terminal's settings while a prompt has changed them, for the
// restore a signal may run.
termios g_saved_tty{};
volatile bool g_tty_changed = false;

// Puts the terminal's settings back (async-signal-safe).
void RestoreTty() {
    if (g_tty_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
}

// Changes the terminal's local modes for a prompt: `off` cleared, `on` set,
// reads of one byte. False when standard input is no terminal.
bool ChangeTty(tcflag_t off, tcflag_t on) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return false;
    pc::install_signal_handlers();
    pc::add_emergency_step(RestoreTty);
    termios t = g_saved_tty;
    t.c_lflag &= ~off;
    t.c_lflag |= on;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    g_tty_changed = true;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    return true;
}

// Puts the terminal back after a prompt.
void UndoTty(bool changed) {
    if (!changed) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    g_tty_changed = false;
    pc::remove_emergency_step(RestoreTty);
}

// Reads one byte of standard input, waiting in the program's clock so a
// termination signal is acted on (the terminal restored). False at its end.
bool ReadStdinByte(char* c) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        if (pc::clock().wait({&p, 1}, pc::kNoDeadline) < 0) return false;
        if (p.revents == 0) continue;
        ssize_t n = ::read(STDIN_FILENO, c, 1);
        if (n == 1) return true;
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return false;
    }
}

// Reads a line typed at the terminal without showing it, not even the
// Enter that ends it; a piped standard input gives its next line. The line
// end is removed.
std::string ReadHiddenLine() {
    bool tty = ChangeTty(ECHO | ECHONL, ICANON);
    std::string text;
    char c = 0;
    while (ReadStdinByte(&c) && c != '\n') {
        if (text.size() < 256) text += c;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    UndoTty(tty);
    return text;
}

// Waits for one key at the terminal (one byte of standard input).
void WaitForAnyKey() {
    bool tty = ChangeTty(ECHO | ICANON, 0);
    char c = 0;
    ReadStdinByte(&c);
    UndoTty(tty);
}

// Reads MORVANE.CFG line by line into the settings.
void ReadCfgFile() {
    std::FILE* f = OpenPlainFile("MORVANE.CFG", "r");
    if (!f) CannotRead("\nUnable to open MORVANE.CFG for reading user info");
    int bad = ApplyConfigStream(f);
    std::fclose(f);
    if (bad != 0) {
        Bell();
        ErrorMessage = "Specified an invalid number for maximum retries!";
        exit_term();
    }
}

}  // namespace

// Reads the settings from MORVANE.SIG when it exists, else MORVANE.CFG.
void ReadSettings() {
    if (!pc::dos_exists("MORVANE.SIG")) {
        ReadCfgFile();
        return;
    }
    if (!ReadSigRecord()) CannotRead("\nUnable to open MORVANE.SIG for reading user info");
    if (ApplySigRecord() != 0) {
        Bell();
        ErrorMessage = "Maximum retries must be in range 1-500";
        exit_term();
    }
}

// Asks for the access password of MORVANE.SIG, three tries; ends the
// program with status 1 when the file is unreadable or every try is wrong.
void GetPassword() {
    if (!ReadSigRecord()) CannotRead("\nUnable to open MORVANE.SIG for reading user info");
    ENCRYPT(user.accesspassword);
    static const char* const kPrompts[] = {"\n Password required for MORVANE: ",
                                           "\n\n(1) Incorrect, try again: ",
                                           "\n\n(2) Incorrect, try again: "};
    for (const char* prompt : kPrompts) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        if (ReadHiddenLine() == user.accesspassword) return;
    }
    Bell();
    std::fputs("\n\nMORVANE signature file not opened - password failure.  \n\n"
               "Press any key to quit...\n", stdout);
    std::fflush(stdout);
    WaitForAnyKey();
    LeaveProgram(1);
}

// Takes the finger capture-file name from FINGER.CFG when it gives one.
void GetConfigs() {
    if (CheckIni("FINGER.CFG", "filename"))
        CopySetting(Finger.File, sizeof Finger.File, szTemp);
}
