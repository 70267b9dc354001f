// TAVERO's commands: Select (F2) by date, Find (F5) and Next (F6) through
// names and descriptions, Write (F7) of the highlighted file to the output
// log, and Close (F8) of that log.
#pragma once

#include <cstdio>
#include <cstdint>

#include "tavero/screen.h"

// Where a command is called from.
enum Origin {
    FromDirectoryList,
    FromFileList,
};

constexpr int kSelectionRoom = 7;  // six characters
constexpr int kSearchRoom = 47;    // 46 characters, lower case
constexpr int kLogNameRoom = 80;   // 79 characters

extern char DateSelection[kSelectionRoom];
extern char PreviousSelection[kSelectionRoom];
extern char SearchString[kSearchRoom];
extern std::FILE* OutputLog;  // nullptr when no log is open
extern char OutputLogName[kLogNameRoom];
extern RecallList DateRecall;
extern RecallList SearchRecall;
extern RecallList LogNameRecall;

// Empties the command state: no selection, no search string, empty recall
// lists, no output log.
void ResetCommandState();

void SelectCommand(Origin origin);
void FindCommand(Origin origin);
void NextCommand(Origin origin);
// The search shared by Find and Next, forward from the highlighted entry.
void SearchFrom(Origin origin);
void WriteCommand();
void CloseLog();
