// The user's settings from MORVANE.CFG or MORVANE.SIG, the access
// password, and the key lookup of the auxiliary .CFG files.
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
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/signals.h"

namespace {

// Reads one line of at most kConfigLineSize characters, line end included;
// the rest of a longer line is read and dropped. False at end of file.
bool ReadConfigLine(std::FILE* f, char (&line)[kConfigLineSize + 1]) {
    int n = 0, c = 0;
    while ((c = std::fgetc(f)) != EOF) {
        if (n < kConfigLineSize) line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0 || c != EOF;
}

// Copies at most size-1 characters of the line up to (not including) the
// first `stop` character, or the whole line when it holds none.
void TakeValue(const char* line, char stop, char* dst, std::size_t size) {
    const char* end = std::strchr(line, stop);
    std::size_t n = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, line, n);
    dst[n] = '\0';
}

// The keys of MORVANE.CFG in the order they are looked for.
enum CfgKey { kFull, kInit, kUser, kLoc, kPass, kPhone, kTime, kRetries, kDir, kCustom };
struct CfgEntry {
    const char* key;
    CfgKey which;
};
constexpr CfgEntry kCfgKeys[] = {
    {"FULL ADDRES", kFull},  {"MODEM INIT", kInit},   {"USER NAME", kUser},
    {"LOCATION", kLoc},      {"PASSWORD", kPass},     {"PHONE NUMB", kPhone},
    {"TIME OUT", kTime},     {"MAX RETRIE", kRetries}, {"DOWNLOAD DIR", kDir},
    {"CUSTOM ZMODE", kCustom},
};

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
    std::FILE* f = pc::dos_fopen("MORVANE.SIG", "rb");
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

// Reads a line typed at the terminal without showing it; a piped standard
// input gives its next line. The line end is removed.
std::string ReadHiddenLine() {
    bool tty = ChangeTty(ECHO, ECHONL | ICANON);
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
    std::FILE* f = pc::dos_fopen("MORVANE.CFG", "r");
    if (!f) CannotRead("\nUnable to open MORVANE.CFG for reading user info");
    char line[kConfigLineSize + 1];
    while (ReadConfigLine(f, line)) {
        if (ApplyConfigLine(line) != 0) {
            std::fclose(f);
            Bell();
            ErrorMessage = "Specified an invalid number for maximum retries!";
            exit_term();
            return;
        }
    }
    std::fclose(f);
}

}  // namespace

// Scrambles or unscrambles a text in place with the scramble constant.
void ENCRYPT(char* text) { sigfile::scramble(text, sigfile::scramble_key()); }

// Applies every key found in one MORVANE.CFG line; the value is the line's
// start up to its first blank (CUSTOM ZMODE: up to its first "="). Values
// longer than their setting are cut.
int ApplyConfigLine(const char* line) {
    if (std::strchr(line, ';')) return 0;
    char upper[kConfigLineSize + 1];
    CopySetting(upper, sizeof upper, line);
    for (char* p = upper; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (const CfgEntry& e : kCfgKeys) {
        if (!std::strstr(upper, e.key)) continue;
        switch (e.which) {
        case kFull: TakeValue(line, ' ', FullUserName, sizeof FullUserName); break;
        case kInit: TakeValue(line, ' ', InitString, sizeof InitString); break;
        case kUser: TakeValue(line, ' ', UserId, sizeof UserId); break;
        case kLoc: TakeValue(line, ' ', UserLoc, sizeof UserLoc); break;
        case kPass: TakeValue(line, ' ', Password, sizeof Password); break;
        case kPhone: TakeValue(line, ' ', CarrierPhone, sizeof CarrierPhone); break;
        case kTime: szTIMEOUT = std::atoi(line); break;
        case kRetries:
            MaxRetries = std::atoi(line);
            if (MaxRetries > 100 || MaxRetries < 1) return -1;
            break;
        case kDir:
            TakeValue(line, ' ', user.downloaddir, sizeof user.downloaddir);
            DownloadDir = user.downloaddir;
            break;
        case kCustom: TakeValue(line, '=', CustomZmodem, sizeof CustomZmodem); break;
        }
    }
    return 0;
}

// Takes the settings out of the MORVANE.SIG record held in `user`.
int ApplySigRecord() {
    ENCRYPT(user.accesspassword);
    CopySetting(CustomZmodem, sizeof CustomZmodem, user.CustomZ);
    CopySetting(FullUserName, sizeof FullUserName, user.fulladdress);
    CopySetting(InitString, sizeof InitString, user.modeminit);
    CopySetting(UserId, sizeof UserId, user.username);
    CopySetting(UserLoc, sizeof UserLoc, user.location);
    DownloadDir = user.downloaddir;
    ENCRYPT(user.password);
    CopySetting(Password, sizeof Password, user.password);
    CopySetting(CarrierPhone, sizeof CarrierPhone, user.phone);
    szTIMEOUT = user.timeout;
    MaxRetries = user.maxretries;
    if (user.maxretries > 500 || user.maxretries < 1) return -1;
    return 0;
}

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

// Looks for `key` (case-sensitive) in the lines of an auxiliary .CFG file;
// the first matching line's start, up to its first blank or line end, is
// copied into szTemp. 1 when found, else 0.
int CheckIni(const char* file, const char* key) {
    std::FILE* f = pc::dos_fopen(file, "r");
    if (!f) return 0;
    char line[kConfigLineSize + 1];
    int found = 0;
    while (!found && ReadConfigLine(f, line)) {
        if (!std::strstr(line, key)) continue;
        line[std::strcspn(line, " \r\n")] = '\0';
        TakeValue(line, ' ', szTemp, sizeof szTemp);
        found = 1;
    }
    std::fclose(f);
    return found;
}

// Takes the finger capture-file name from FINGER.CFG when it gives one.
void GetConfigs() {
    if (CheckIni("FINGER.CFG", "filename"))
        CopySetting(Finger.File, sizeof Finger.File, szTemp);
}
