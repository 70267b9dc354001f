// The user's script, archie and mail files, read into plain records
// without touching the line, so that each reader is tested and fuzzed on
// its own.
//
// A script is read as the agenda is (ReadAgendaLine), its lines carried
// out byte for byte as written, control bytes and all. The archie and mail
// files are read alike, through the DOS text reader in pieces
// (ReadTextLine's kPieces): CR LF becomes LF, a lone CR ends a line too,
// a Ctrl-Z ends the file, a last line without a line end is taken as if
// it had one. A line longer than the reader takes is read in pieces of
// that many characters, each piece a line of its own (only the last piece
// keeps the line feed). A piece holding a NUL byte or another control
// byte (other than tab, CR and LF) is not text: it is passed over whole
// and counted.
#pragma once

#include <cstdio>

// Characters a script line holds, its line feed among them (its buffer
// `Item` holds one more); the rest of a longer line is a line of its own.
inline constexpr int kScriptLineMax = 119;
// Characters an archie or mail file line holds.
inline constexpr int kServiceLineMax = 118;

// Reads the next piece of at most `most` characters (and its line feed,
// when the line ends there) into `buf` of `most` + 2 bytes. Returns its
// length, or -1 at the end of the file; *not_text is set for a piece
// that is not text.
int ReadServiceLine(std::FILE* f, char* buf, int most, int* not_text);

// ---- Script files ----

// What one script line asks for, in the order the runner carries it out.
// A line may ask for several things at once ("send delete x" sends and
// deletes); `ends` stops the script before anything else.
struct ScriptStep {
    int ends;           // STOP or RETURN: the script ends here
    int comment;        // a "//" line: nothing at all
    int waitfor;        // wait for WaitText
    char WaitText[50];  // 49 characters at most
    int wait;           // pause WaitSeconds of line silence
    int WaitSeconds;    // the word's leading digits, as the agenda reads them
    int send;           // send SendText (SendLength bytes)
    char SendText[kScriptLineMax + 1];
    int SendLength;
    int goto_term;        // terminal mode for the user
    int del;              // delete DeleteWord on the account
    int del_downloaded;   // delete every fetched file
    char DeleteWord[50];  // 49 characters at most
    int download;         // a download line (nothing but a status line)
    const char* note;     // why a command of the line was passed over, or null
};

// Sorts one script line (`Item`, its line feed included) into a step.
void ScriptLine(const char* Item, ScriptStep* step);

// ---- Archie command files ----

inline constexpr int kArchieTable = 20;  // 19 entries and the end mark

struct ArchieRequest {
    char SiteText[kArchieTable - 1][kServiceLineMax + 2];
    char CommandText[kArchieTable - 1][kServiceLineMax + 2];
    char* Sites[kArchieTable];     // server lines in file order, null-ended
    char* Commands[kArchieTable];  // commands in file order, null-ended
    int NumSites, NumCommands;
    int ExtraSites, ExtraCommands;  // lines past the 19th, not kept
    char FirstExtraCommand[kServiceLineMax + 2];
    int HasCommandLine;  // the "COMMAND" line was read
    int NotText;         // pieces passed over as not text
};

// Reads an archie command file into `r`.
void ReadArchieFile(std::FILE* f, ArchieRequest* r);

// ---- Mail files ----

inline constexpr int kMailRecs = 300;  // 299 recipients and the end mark
inline constexpr int kMailLines = 20;  // 19 text lines and the end mark
inline constexpr int kMailWord = 40;   // a subject or recipient: 39 characters

struct MailRequest {
    char Subject[70];
    char To[kMailWord];  // the word last read from a subject or recipient line
    char RecText[kMailRecs - 1][kMailWord];
    char LineText[kMailLines - 1][kServiceLineMax + 2];
    char* Recs[kMailRecs];    // recipients in file order, null-ended
    char* Lines[kMailLines];  // the letter's lines, null-ended
    int NumRecs, NumLines;
    int ExtraRecs;  // recipients past the 299th, not kept
    char FirstExtraRec[kMailWord];
    int ExtraLines;                // text lines past the 19th, not kept
    int LongRecs;                  // recipients over 39 characters, not kept
    char FirstLongRec[kMailWord];  // its first 39 characters
    int LongSubject;               // the subject was cut to 39 characters
    int ToLines;                   // recipient lines read (kept or not)
    int NotText;                   // pieces passed over as not text
};

// Reads a mail file into `r`.
void ReadMailFile(std::FILE* f, MailRequest* r);
