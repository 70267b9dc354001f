// The converter's one pass: lines of TAVERO's output log in, the commands
// of a MORVANE agenda out.
#pragma once

#include <cstddef>
#include <cstdio>

// Room of one log line as read: 118 characters and the terminator. A longer
// line is read in pieces of this size, each taken as a line of its own.
enum { LOGLINE = 119 };

// The log is read in blocks of this many bytes, the n-th from byte n times
// this of the file on: a line may be cut by the seam of two.
enum { LOGBLOCK = 1 << 18 };

// Why a chosen file is passed over, as counted for the closing report.
enum {
    PASS_MISREAD,    // its get line would hold another keyword, STOP, stop or //
    PASS_NAME,       // its name starts with | - or ., or holds / or a byte DOS names never hold
    PASS_DIRECTORY,  // its directory line was refused
    PASS_REASONS
};

// Where an agenda is being written, and what the pass has seen so far.
struct AgendaOut {
    std::FILE* fp;              // the agenda, opened in binary: line ends are written as CR LF here
    int LastByte;               // the last character written, before line-end translation
    int SkipFiles;              // the last directory line was refused: its files are passed over
    long LineNo;                // number of the log line being converted, from 1
    std::FILE* warn;            // where the closing report goes (standard error), or null
    long Files;                 // file lines seen
    long Passed[PASS_REASONS];  // files passed over, by reason
    char Dir[48];               // the path of the last directory line looked at, without its line end
    int DirLen;                 // its length with the line end (-1: none yet)
    int DirText;                // and without
    int DirRefused;             // whether that line was refused,
    char DirCmd[64];            // or else the directory change it gave
    int DirCmdLen;
    enum { STAGE = 1 << 18 };
    char* Stage;  // the commands not yet handed to fp (room STAGE), or null: straight to fp
    std::size_t Staged;
};

// Reads the next log line into line (room LOGLINE) as a DOS text stream
// reads it: CR LF becomes a line feed, which ends the line and is kept.
// Returns the number of characters stored, 0 at the end of the file.
int ReadLogLine(std::FILE* in, char* line);

// Tells whether a line as ReadLogLine gave it was cut short by the end of
// the file, having neither a line end nor the full room of a piece.
int IsUnterminated(const char* line, int len);

// Starts an agenda on out: the connect command "ftp " with the site.
void BeginAgenda(AgendaOut* ao, std::FILE* out, const char* site, std::FILE* warn);

// Converts one log line: a directory line becomes a directory change, a
// file line a fetch, and every other line is passed over.
void ConvertLine(AgendaOut* ao, const char* line, int len);

// Converts a whole log, front to back, onto an agenda begun on ao. A last
// line without a line end is not used. Returns 0, or -1 on a read error.
int ConvertLog(AgendaOut* ao, std::FILE* in);

// Writes one line to ao->warn saying how many of the chosen files were
// passed over and why; nothing when none was (or there is no stream).
void ReportPassedOver(const AgendaOut* ao);

// Tells whether a file name may be handed to the remote ftp client and,
// quoted, to the shell: every character a DOS name may hold (letters,
// digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~, with . + , = as before),
// not starting with . or -. A | never starts a name that passes, and no
// / or control byte is in one.
int IsPlainFileName(const char* name, int len);
