// The agenda interpreter and the FTP task engine: the recorded task line
// and the skip flags through which they meet; the new-file lists, the
// fetched-file list, the transfer to the PC and teach mode.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The task codes (TASK_FTP ...), the widths of Todo and FileName and the
// agenda's line width are the agenda reader's.
#include "morvane/reading/agenda_lines.h"

// ---- The agenda's other host jobs ----
// The services layer above carries them out; start-up hands their entry
// points to the interpreter. Each returns 1 when it carried the job out
// and 0 when it did not, and the interpreter's own follow-up steps come
// only after a 1. An entry point not handed over counts as a 0.
struct AgendaServices {
    int (*RunScript)(const char* scrfile) = nullptr;
    int (*Archie)(const char* ArchFile) = nullptr;
    int (*MailSend)(const char* mailfile) = nullptr;
    int (*DecodeUsenet)(const char* Group, const char* FileId) = nullptr;
    int (*SpecialFunction)(const char* special, int Type, int Args) = nullptr;
    int (*FingerRequest)(const char* line) = nullptr;
    int (*MailPacket)(const char* line) = nullptr;
};
// Hands the interpreter the services' entry points.
void SetAgendaServices(const AgendaServices& services);

// ---- The recorded task line and the skip flags ----
extern int CURRENT_TASK;     // the task recorded last
extern char Todo[90];        // its line, with a carriage return added
extern char FileName[16];    // its file name word
extern int GotoNextFtp;      // skip to the next ftp line
extern int GotoNextCdorFtp;  // skip to the next cd or ftp line
extern int HammerSite;       // hammering counter
extern char CurrentSite[70];
extern char CurrentDir[70];
extern int MaxNewFiles;       // newest files a `new` line asks for (2..500)
extern int NumNewFiles;       // entries the current listing added
extern int KillArea;          // a KILL AREA line was read
extern int DeleteDownloaded;  // a `delete downloaded` line was read

extern int GettingNewFiles;  // a new-file listing is being captured
extern std::FILE* fptr;      // its capture stream, AABBCC.DD

// Puts the recorded task line, the skip flags, the new-file counts, the
// fetched-file list and the agenda reader back to their state at start.
void ResetAgendaState();

// Reads agenda lines up to the next task line; at STOP or the end of the
// agenda it transfers the fetched files and ends the run.
void GetNextItem(int arg);
// A wait line's pause, the agenda's and a script's: `asked` seconds of
// line silence, held at kLongestWait (a status line then says so), with
// "Waiting..." blinking on the main window's top frame line meanwhile.
void WaitLinePause(int asked);
// A delete line's removal, the agenda's and a script's: "rm ", the word
// as written (the shell expands it) and a carriage return, then a pause
// of 2 seconds.
void DeleteLineWord(const char* word);
// Carries out the task CURRENT_TASK names; returns at once for TASK_NONE.
// 1 when hammering has just given up on a site, else 0.
int PerformTask(int arg);

// ---- New-file listing and the fetched-file list ----
// One fetched file.
struct nodetag {
    char string[16];  // the remote file name
    nodetag* next;
};
using SING_LINK_LIST_NODE = nodetag;
extern nodetag* nhead;  // first fetched file
extern nodetag* ntail;  // last fetched file

// Starts the listing capture: "AABBCC.DD" created afresh in text mode and
// fed every byte of host text from now on (as it came, each byte that
// opens a control sequence followed by CAN, at most LogHostLimit bytes);
// GettingNewFiles set. False, with a status line, when it cannot be made.
bool BeginListingCapture();
// Ends the listing capture: the file closed, GettingNewFiles cleared.
void EndListingCapture();
// Filters the listing capture "AABBCC.DD" into NEWFILES.1 and removes it.
void FilterNewFiles();
// 1 when FileName names a file to fetch in binary mode, else 0.
int IsBinary();
// Appends a fresh node to the list whose head and tail are given.
void addsl(nodetag** h, nodetag** t);
// Enters FileName in the fetched-file list.
void AddNextFile();
// Empties the fetched-file list (nodes otherwise live for the run).
void ClearFetchedFiles();
// Keeps the previous run's NEWFILES.1 as the first free NEWFILES.$N and
// starts an empty NEWFILES.1. Returns 0, or -1 when the old list could not
// be put aside (it is then left in place, and appended to, never lost).
int KeepNewFilesList();
// How many files of the fetched-file list are not on the PC (in the
// download directory, else the working directory).
int FetchedFilesNotHome();
// True once STOP or the end of the agenda was met.
bool AgendaEnded();

// ---- Transfer to the PC ----
// Carries every fetched file to the PC.
void DownloadFiles();
// Receives one ZMODEM transfer the host has been told to send.
void RunZmodem();
// The same for a transfer that is to bring the file `name` only (the
// receiver refuses any other): the fetched-file list's, a mail packet's.
void RunZmodemFor(const char* name);
// The command that starts the host's sender, "sz " as ever; over a line
// that cannot carry every byte as it is (a telnet host that refuses
// BINARY), "sz -e ", which escapes every control character so that CR
// NUL and the rest arrive whole; that is said on the status line, before
// the transfer.
const char* SenderCommand();

// ---- What became of each file asked for ----
// Every file a get line asks for, and every file of the fetched-file
// list, ends with one outcome, written to MORVANE.LOG as it is known
// ("File NAME: ..."); the closing summary counts them. Under
// MORVANE_STATUS=1 a file that does not come home makes the run's status
// 20 (core/runend.h).
enum FileOutcome {
    FILE_BROUGHT_HOME,     // on the PC (detail: its path there)
    FILE_NOT_ON_SITE,      // the site has no such file
    FILE_FAILED,           // the fetch or the transfer home failed (detail: why)
    FILE_ALREADY_HOME,     // skipped: its name is taken on the PC (detail: the path)
    FILE_LEFT_ON_ACCOUNT,  // fetched, but the run ended before it was carried home
    FILE_OUTCOMES
};
void NoteFileOutcome(FileOutcome outcome, const char* name, const char* detail);
// One more node of the fetched-file list taken by the transfer home.
void NoteFileCarried();
// A leech all line fetched `files` files of `dir` to the account, where
// they stay.
void NoteLeechAll(const char* dir, int files);
// The closing summary, a status line each; none when the run asked for no
// file and leeched none. The first call gives the fetched files the
// transfer home never took their outcome.
std::vector<std::string> FileSummary();
// Forgets the outcomes (start values).
void ResetFileOutcomes();

// ---- Teach mode ----
// Shows explanation 1 (site), 2 (directory) or 3 (file) until a key.
void Interactive(int Task);
