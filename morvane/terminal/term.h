// Terminal mode: the user talks to the host directly; the command menu of
// favourite command lines from COMMANDS.MRV.
#pragma once

#include <cstdio>

// Runs terminal mode until the user leaves it (Alt-X or Alt-Q).
// Noises: 99 stand-alone (/TERM), 0 quiet, other values sound the alarm.
void GoToTerminal(int Noises);

// The lines of COMMANDS.MRV as last read, in file order, each as read
// (with its line break), then a null pointer: 19 commands at most.
inline constexpr int kFavouriteSlots = 20;
extern char* FavStr[kFavouriteSlots];
// Longest COMMANDS.MRV line taken, its line break not counted.
inline constexpr int kFavouriteLineMax = 119;

// Reads the favourite commands from `f` into FavStr, freeing the entries of
// the last reading: every line in order up to the 19th; a line longer than
// kFavouriteLineMax or holding a NUL byte is left out. CR LF counts as one
// line break and Ctrl-Z ends the file, as DOS text mode reads.
void ReadFavourites(std::FILE* f);
// The command menu (Left arrow in terminal mode): the pick list of
// COMMANDS.MRV; the line chosen goes to the host with a carriage return.
void CommandMenu();
