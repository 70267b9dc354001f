// The on-line hot keys and the help window.
#pragma once

// Takes one BIOS key code: keypad plus ends the program, Tab and Shift-Tab
// move the window boundary (result 0), other keys without a character go
// to proc_fkey, and a character goes to the host in terminal mode; outside
// it Ctrl-C records SIGINT in TermSignal (the loops then end the run in
// order) and other characters are ignored. Returns the key otherwise.
int proc_keypress(int key);
// Carries out one hot key without a character in the modes it acts in;
// returns the key.
int proc_fkey(int key);
// Shows the list of hot keys for four seconds; reads no key.
void HelpScreen();

// What two hot keys reach in the layers above, given by start-up: the
// receive step of PgDn (one ZMODEM transfer) and the way out of keypad
// plus, which hands the terminal and the line back and leaves with the
// status. Without them PgDn does nothing and keypad plus leaves through
// morvane_exit.
struct HotKeyHooks {
    void (*receive)();
    void (*leave)(int status);
};
void SetHotKeyHooks(HotKeyHooks hooks);

// The blinking labels of the agenda's own pauses on the main window's top
// frame line, at column 2: "Waiting..." while a wait line pauses,
// "Pausing..." between hammering's attempts. While shown they move with
// the frame line (Tab, Shift-Tab) as F4's and F5's labels do; taken away,
// the frame line comes back beneath them (at row 24 the status bar) and
// any other label shown is drawn again.
enum FrameLabel { LABEL_WAITING, LABEL_PAUSING };
void ShowFrameLabel(FrameLabel label, bool shown);
// Draws every label now shown again (the main window was opened anew).
void RedrawFrameLabels();
