// Reading the settings at start-up (MORVANE.SIG, else MORVANE.CFG) and
// the access password prompt.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/sigrecord.h"
#include "morvane/top/program.h"
#include "pc/console.h"
#include "pc/dos.h"

namespace {

// Writes the bell character to standard output.
void Bell() {
    std::fputc(7, stdout);
    std::fflush(stdout);
}

// Prints an unopenable-settings message, and why when the name is not a
// file at all, and leaves with status 1.
[[noreturn]] void CannotRead(const char* text, const char* name) {
    Bell();
    ReleaseScreen();
    std::fputs(text, stdout);
    if (const char* why = NotAFileReason(name)) std::printf("\n %s %s\n", name, why);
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

// Reads a line typed at the terminal without showing it, not even the
// Enter that ends it, after the prompt (shown once echo is off); a piped
// standard input gives its next line. A termination signal that the
// program outlives ends it here.
std::string ReadHiddenLine(const char* prompt) {
    std::string text;
    if (pc::read_hidden_line(text, 256, prompt, stdout) == pc::ConsoleRead::Interrupted) LeaveProgram(1);
    return text;
}

// Reads MORVANE.CFG line by line into the settings.
void ReadCfgFile() {
    std::FILE* f = OpenPlainFile("MORVANE.CFG", "r");
    if (!f) CannotRead("\nUnable to open MORVANE.CFG for reading user info", "MORVANE.CFG");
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
    if (!ReadSigRecord()) CannotRead("\nUnable to open MORVANE.SIG for reading user info", "MORVANE.SIG");
    if (ApplySigRecord() != 0) {
        Bell();
        ErrorMessage = "Maximum retries must be in range 1-500";
        exit_term();
    }
}

// Asks for the access password of MORVANE.SIG, three tries; ends the
// program with status 1 when the file is unreadable or every try is wrong.
void GetPassword() {
    if (!ReadSigRecord()) CannotRead("\nUnable to open MORVANE.SIG for reading user info", "MORVANE.SIG");
    ENCRYPT(user.accesspassword);
    static const char* const kPrompts[] = {
        "\n Password required for MORVANE: ", "\n\n(1) Incorrect, try again: ", "\n\n(2) Incorrect, try again: "};
    for (const char* prompt : kPrompts) {
        if (ReadHiddenLine(prompt) == user.accesspassword) return;
    }
    Bell();
    std::fputs(
        "\n\nMORVANE signature file not opened - password failure.  \n\n"
        "Press any key to quit...\n",
        stdout);
    std::fflush(stdout);
    pc::wait_for_keystroke();
    LeaveProgram(1);
}
