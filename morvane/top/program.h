// The top of MORVANE: start-up and its switches, the settings files and
// the access password, the logon after the call is made, the main loop and
// the orderly end. Nothing below this folder includes it.
#pragma once

#include <string>

// The switches read from the command line, step by step as main reads them.
struct SwitchResult {
    int term_at;              // index of the argument holding /TERM, or 0
    std::string long_agenda;  // an agenda name longer than ItemFile holds, or empty
};
// Upper-cases each argument in place and applies its switches to the
// globals; stops at the argument that holds /TERM.
SwitchResult ParseSwitches(int argc, char** argv);
// The usage text of "/?", exactly as printed.
const char* UsageText();
// The whole program: main's steps; returns only the exit status of the
// paths that end by returning (tests call it in a child process).
int MorvaneMain(int argc, char** argv);
// Gives the layers below what start-up owns: the orderly end to exit_term
// and the hot keys to the waits and the dial loop. Start-up does it first;
// tests that drive the parts in-process do it after ResetProgramState.
void InstallProgramHooks();

// Port, timer, screen and file set-up, then the configuration.
void InitializeProg();
// Reads MORVANE.SIG (when present) or MORVANE.CFG into the settings.
void ReadSettings();
// Asks for the access password of MORVANE.SIG; ends the program on failure.
void GetPassword();

// Dials with redials until CONNECT, then logs onto the shell account.
void LogonSystem();
// The shell-account logon after CONNECT (agenda read up to its first task).
void ShellLogon();
// The host refused the logon: the orderly end types no "bye" and "logout"
// into its login prompt.
void NoteNotLoggedOn();

// Starts the screen's renderer for the run (headless without a terminal).
void StartScreen();
// Gives the terminal back as it was found; safe to call more than once.
void ReleaseScreen();
// Gives the terminal and the line back and leaves with `status`.
[[noreturn]] void LeaveProgram(int status);
// The closing steps of the orderly end and of the /TERM run: hangs up,
// closes the line, windows and files, and says goodbye.
[[noreturn]] void CloseDown();
// The last steps of every ending: clears the screen, hands the terminal
// back, prints the closing message (and the reason, if any) and leaves
// with status 0, or with what ended the run under MORVANE_STATUS=1.
[[noreturn]] void SayGoodbye();
