// The agenda interpreter and the FTP task engine: the recorded task line
// and the skip flags through which they meet.
#pragma once

#include <cstdio>

// Task codes, the values of CURRENT_TASK.
enum {
    TASK_NONE = 0,
    TASK_FTP = 327,
    TASK_CD = 328,
    TASK_NEWFILES = 329,
    TASK_GET = 330,
    TASK_PUT = 331,
    TASK_WAIT = 332,
    TASK_SEND = 333,
    TASK_DELETE = 335,
    TASK_LEECH = 336,
};

extern int CURRENT_TASK;      // the task recorded last
extern char Todo[90];         // its line, with a carriage return added
extern char FileName[16];     // its file name word
extern int GotoNextFtp;       // skip to the next ftp line
extern int GotoNextCdorFtp;   // skip to the next cd or ftp line
extern int HammerSite;        // hammering counter
extern char CurrentSite[70];
extern char CurrentDir[70];
extern int GettingNewFiles;   // a new-file listing is being captured
extern std::FILE* fptr;       // its capture stream

// Reads agenda lines up to the next task line; at STOP or the end of the
// agenda it transfers the fetched files and ends the run.
void GetNextItem(int arg);
// Carries out the task CURRENT_TASK names; returns at once for TASK_NONE.
void PerformTask(int arg);
// Carries every fetched file to the PC.
void DownloadFiles();
