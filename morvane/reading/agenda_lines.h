// How the agenda reader takes one line before anything of it is carried
// out: the line cut from the file, the keyword table with its forms and
// task codes, the comment and end marks, the words by position, the task
// line recorded or refused, and the bytes a send or execute line will
// use. Pure: no file of its own, no line, no clock. The interpreter
// carries lines out through it, and the agenda check (morvane-check)
// shows through it how each line will be read.
#pragma once

#include <cstddef>
#include <cstdio>

#include "morvane/reading/text_lines.h"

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

// Longest agenda line taken, its line feed among the characters; the rest
// of a longer line is read as a line of its own.
inline constexpr int kAgendaLineMax = 119;
// The widths of the recorded task line Todo and of its file name
// FileName, terminator included.
inline constexpr std::size_t kTodoSize = 90;
inline constexpr std::size_t kFileNameSize = 16;

// Reads one agenda line as a DOS text-mode read with fgets does: CR LF
// becomes LF, a Ctrl-Z ends the file, a last line without a line end gets
// one. At most `size` - 1 characters are read, line feed included; the
// rest of a longer line is left to be read as a line of its own. Returns
// the length read, or -1 at the end of the file.
int ReadAgendaLine(std::FILE* f, char* buf, int size);

// The keywords, in the order a line is tested against them.
enum AgendaKeywordId {
    KW_WAITFOR,
    KW_EXECUTE,
    KW_USENETDL,
    KW_HAMMER_SITE,
    KW_ORLANE_LIST,
    KW_TODAY_LIST,
    KW_WHOIS_LIST,
    KW_MAGNUS_NEW,
    KW_KILL_AREA,
    KW_UQWK,
    KW_ARCHIE,
    KW_MAIL,
    KW_RUN,
    KW_LOGIN,
    KW_WAIT,
    KW_SEND,
    KW_CD,
    KW_FTP,
    KW_GET,
    KW_PUT,
    KW_GOTO_TERM,
    KW_NEW,
    KW_DELETE,
    KW_FINGER,
    KW_LEECH_ALL,
    KW_DOWNLOAD,
    KW_COUNT
};

// One keyword: its two forms and the task code its line records.
struct AgendaKeyword {
    const char* lower;  // all lower case; null when only the upper form counts
    const char* upper;  // all upper case
    int code;           // the task code, or 0 for a line carried out while read
};
extern const AgendaKeyword kAgendaKeywords[KW_COUNT];

// The comment mark, anywhere in a line, and the two forms of the end.
inline constexpr const char* kAgendaComment = "//";
inline constexpr const char* kAgendaStopUpper = "STOP";
inline constexpr const char* kAgendaStopLower = "stop";

// The longest wait a `wait` line may ask for: the tick count of a wait
// holds no more.
inline constexpr int kLongestWait = 3640;

// One keyword found in a line.
struct AgendaHit {
    int id;               // an AgendaKeywordId
    int column;           // where the first of its forms found starts, from 0
    const char* refusal;  // why its action is not carried out and the line's task dropped, or null
};

// A line as the reader takes it.
struct AgendaReading {
    int comment_at;  // where "//" starts, or -1: a comment is nothing else
    int stop_at;     // where the first STOP or stop starts, or -1: the agenda ends there
    int hits;        // keywords found, in table order
    AgendaHit hit[KW_COUNT];
    int code;                         // the task code the line records: the last set in table order, or 0
    const char* refusal;              // why the line's task is dropped, or null: the first keyword's
                                      // refusal, else "too long for a task line"
    int starts_skip;                  // the refusal also starts a skip: TASK_FTP or TASK_CD, else 0
    int has_second;                   // the line has a second word
    char second[kAgendaLineMax + 1];  // the second word, or empty
    char third[kAgendaLineMax + 1];   // the third word, or empty
};

// Takes one line as read (its line feed included) as the reader does;
// carries nothing out.
void ReadAgendaText(const char* line, AgendaReading* r);

// The bytes a send line sends: a carriage return when "ENTER" stands
// anywhere in the line, else Esc for "ESC", else Ctrl-Z for "CONTROL-Z",
// else (with `space_key`, as a script's send knows it) a blank for
// "SPACE", else the line from its sixth character up to its first line
// end as written, each "|" sent as a carriage return. `out` has room for
// kAgendaLineMax bytes; returns how many.
int SendLineBytes(const char* line, char* out, bool space_key = false);
// The command of an execute line: the line from its eighth character,
// the line end removed (it keeps the blank after the keyword).
void ExecuteLineCommand(const char* line, char* out, std::size_t size);
// The seconds a wait line waits: its word's number, held at kLongestWait.
int WaitLineSeconds(const char* word);
// The count a new line sets: its word's number when it lies in 2..500,
// else 20.
int NewLineCount(const char* word);
// True when a delete line's word asks for the fetched files to go
// ("downloaded" or "DOWNLOADED" in it), not for a file to be removed.
bool DeletesDownloaded(const char* word);
// True when a line recording task `code` fits Todo: a line typed to the
// host as it stands (ftp, cd, get, put) must fit whole, with the carriage
// return a get line gets.
bool TaskLineFits(const char* line, int code);
