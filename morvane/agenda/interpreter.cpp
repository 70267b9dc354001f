// The agenda interpreter: reads the agenda a line at a time, carries out
// the immediate lines itself and records the next task line for the FTP
// task engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvane/agenda/agenda.h"
#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/window_kit.h"
#include "morvane/reading/agenda_lines.h"
#include "morvane/terminal/keys.h"
#include "morvane/terminal/term.h"

int CURRENT_TASK;
char Todo[90];
char FileName[16];
static_assert(sizeof Todo == kTodoSize && sizeof FileName == kFileNameSize, "the reader's widths are the task line's");
int GotoNextFtp;
int GotoNextCdorFtp;
int HammerSite;
char CurrentSite[70];
char CurrentDir[70];
int MaxNewFiles;
int KillArea;
int DeleteDownloaded;

using namespace agenda;

// The agenda's state at start: the one place its values are written.
void ResetAgendaState() {
    CURRENT_TASK = 0;
    Todo[0] = '\0';
    FileName[0] = '\0';
    GotoNextFtp = 0;
    GotoNextCdorFtp = 0;
    HammerSite = 0;
    CurrentSite[0] = '\0';
    CurrentDir[0] = '\0';
    MaxNewFiles = 20;
    KillArea = 0;
    DeleteDownloaded = 0;
    NumNewFiles = 0;
    EndListingCapture();
    ClearFetchedFiles();
    ResetFileOutcomes();
    ResetAgendaReader();
}

namespace {

// The start values are in place before main (see ResetAgendaState).
[[maybe_unused]] const bool g_started = (ResetAgendaState(), true);

int g_line_no = 0;       // agenda lines read so far
int g_agenda_ended = 0;  // STOP or the end of the agenda was met

// The line being carried out, as the reader took it (its words among it).
AgendaReading g_words;

// ---- Actions of the keyword table, in the table's order ----
// Each is carried out only when the reader found nothing wanting in the
// line for it (AgendaHit::refusal).

// Waits the standard time-out for the text of the second word.
void DoWaitfor(const char*) { waitfor(szTIMEOUT, g_words.second, nullptr); }

// Runs the command from the line's eighth character to its end.
void DoExecute(const char* line) {
    char command[kAgendaLineMax + 2];
    ExecuteLineCommand(line, command, sizeof command);
    if (DEBUG) {
        char shown[sizeof command + 2];
        std::snprintf(shown, sizeof shown, "[%s]", command);
        d_str(shown);
    }
    int status = RunCommandLine(command, -1, nullptr);
    if (status == 0) return;
    char text[80];
    if (status < 0) std::snprintf(text, sizeof text, "execute - the command could not be run");
    else std::snprintf(text, sizeof text, "execute - the command ended with status %d", status);
    PutStatus(text, 0, 0);
    // A command that never ran (no process to be had) is a task undone.
    if (status < 0) ErrorMsg("The command of an execute line could not be run: ", command, 0);
}

// The services' entry points, as start-up handed them over.
AgendaServices g_services;

// Calls one entry point of the services; one not handed over did nothing.
template <typename... Params, typename... Args>
int CallService(int (*entry)(Params...), Args... args) {
    return entry ? entry(args...) : 0;
}

// Fetches a Usenet binary: newsgroup and file identifier, and no more
// words (a newsgroup name never holds a blank).
void DoUsenet(const char*) { CallService(g_services.DecodeUsenet, g_words.second, g_words.third); }
// Arms hammering for every later site.
void DoHammer(const char*) { HammerSite = 1; }
// The four built-in list requests, each followed by a pause of 2.
void DoList(int type) {
    if (CallService(g_services.SpecialFunction, "", type, 0)) Pause(2);
}
void DoOrlane(const char*) { DoList(1); }
void DoToday(const char*) { DoList(2); }
void DoWhois(const char*) { DoList(3); }
void DoMagnus(const char*) { DoList(4); }
// Sets the KillArea flag.
void DoKillArea(const char*) { KillArea = 1; }
// Packs the host's mail into a packet and receives it.
void DoUqwk(const char* line) { CallService(g_services.MailPacket, line); }
// Archie searches; the archie client is left with "quit".
void DoArchie(const char*) {
    if (CallService(g_services.Archie, g_words.second)) {
        async_tx_str("quit\r\r");
        Pause(2);
    }
}
// Mails a letter to the recipients of a mail file.
void DoMail(const char*) { CallService(g_services.MailSend, g_words.second); }
// Runs a script file.
void DoRun(const char*) { CallService(g_services.RunScript, g_words.second); }
// Runs a logon script in place of the built-in logon.
void DoLogin(const char*) {
    if (CallService(g_services.RunScript, g_words.second)) DontLogin = 1;
}

// A timed wait, shown by a blinking label on the main window's frame.
void DoWait(const char*) { WaitLinePause(LeadingDigits(g_words.second)); }

// Sends a key named on the line, or the text after "send ".
void DoSend(const char* line) {
    char bytes[kAgendaLineMax];
    int n = SendLineBytes(line, bytes);
    for (int i = 0; i < n; ++i) async_tx(port, bytes[i]);
}

// A directory change follows: the skip to the next directory ends here.
void DoCd(const char*) {
    GotoNextCdorFtp = 0;
    std::strcpy(CurrentDir, "/");
}

// A new site follows: both skips end here; "Remain at Site" hands the
// line to the user first.
void DoFtp(const char*) {
    GotoNextFtp = 0;
    GotoNextCdorFtp = 0;
    if (RemainAtSite) GoToTerminal(1);
}

// Takes the remote file name of a get or put line.
void DoFileName(const char*) { std::strcpy(FileName, g_words.second); }

// Terminal mode for the user; the reading goes on afterwards.
void DoGotoTerm(const char*) { GoToTerminal(1); }

// How many newest files a listing keeps: 2 to 500, else 20. The error
// line shows the number as read; a word that starts with no digit shows
// as 0.
void DoNew(const char*) {
    const int asked = LeadingDigits(g_words.second);
    MaxNewFiles = NewLineCount(g_words.second);
    if (MaxNewFiles == asked) return;  // the count as asked for
    char text[80];
    std::snprintf(text, sizeof text, "Error: You specified %d new files (invalid)", asked);
    PutStatus(text, 0, 0);
    PutStatus("       Defaulting to the first 20 found...", 0, 0);
}

// Deletes a file on the shell account, or marks the fetched files. The
// word goes to the shell as the user wrote it, for the shell to expand.
void DoDelete(const char*) {
    if (DeletesDownloaded(g_words.second)) {
        DeleteDownloaded = 1;
        return;
    }
    DeleteLineWord(g_words.second);
}

// A finger request of the user's own.
void DoFinger(const char* line) { CallService(g_services.FingerRequest, line); }
// Fetches every file of the directory: the engine does it all.
void DoLeech(const char*) {}
// A download line carries nothing on its own: fetched files go to the PC
// at the end of the agenda.
void DoDownload(const char*) { PutStatus("download line ignored - files are sent at the end", 0, 0); }

// What a keyword of the reader's table does while its line is read: the
// action and the debug note.
struct KeywordAction {
    void (*action)(const char* line);
    const char* debug;
};

// The actions, row for row with the reader's keyword table.
const KeywordAction kActions[] = {
    {DoWaitfor, nullptr},
    {DoExecute, nullptr},
    {DoUsenet, nullptr},
    {DoHammer, nullptr},
    {DoOrlane, nullptr},
    {DoToday, nullptr},
    {DoWhois, nullptr},
    {DoMagnus, nullptr},
    {DoKillArea, nullptr},
    {DoUqwk, "getnextitem - UQWK command"},
    {DoArchie, "getnextitem - archie command"},
    {DoMail, "getnextitem - mass mail command"},
    {DoRun, "getnextitem - got a run script"},
    {DoLogin, "getnextitem - got a login script"},
    {DoWait, "getnextitem - got a wait"},
    {DoSend, "getnextitem - got a send"},
    {DoCd, "getnextitem - got a cd/"},
    {DoFtp, "getnextitem - got a ftp"},
    {DoFileName, "getnextitem - got a get file"},
    {DoFileName, nullptr},
    {DoGotoTerm, "getnextitem - got a goto terminal"},
    {DoNew, "getnextitem - got a new file request"},
    {DoDelete, "getnextitem - got a delete"},
    {DoFinger, nullptr},
    {DoLeech, nullptr},
    {DoDownload, nullptr},
};
static_assert(sizeof kActions / sizeof kActions[0] == KW_COUNT, "one action per keyword");

// Shows why an agenda line was passed over.
void ShowSkipped(const char* why) {
    char text[80];
    std::snprintf(text, sizeof text, "Skipped agenda line %d: %s", g_line_no, why);
    PutStatus(text, 0, 0);
}

// Records the line in Todo, with a carriage return after `new` and `get`
// lines (the reader has made sure a line sent to the host fits whole).
void RecordTodo(const char* line) {
    bool add_cr = CURRENT_TASK == TASK_NEWFILES || CURRENT_TASK == TASK_GET;
    CopyCut(Todo, sizeof Todo - (add_cr ? 1 : 0), line);
    if (add_cr) std::strcat(Todo, "\r");
}

// Carries out every keyword the reader found in the line, in table order;
// the last task code set stands. A keyword the line lacks something for
// is not carried out, but its code is set all the same.
void CarryOutLine(const char* line) {
    for (int i = 0; i < g_words.hits; ++i) {
        const AgendaHit& h = g_words.hit[i];
        if (kActions[h.id].debug) DebugPuts(kActions[h.id].debug, logpt);
        if (!h.refusal) kActions[h.id].action(line);
        if (kAgendaKeywords[h.id].code) CURRENT_TASK = kAgendaKeywords[h.id].code;
    }
}

// The agenda has ended: the fetched files go to the PC and the run ends.
void EndOfAgenda() {
    if (!g_agenda_ended) {
        g_agenda_ended = 1;
        DownloadFiles();
    }
    exit_term();
}

}  // namespace

void SetAgendaServices(const AgendaServices& services) { g_services = services; }

void WaitLinePause(int asked) {
    const int seconds = asked > kLongestWait ? kLongestWait : asked;
    if (seconds != asked) {
        char text[80];
        std::snprintf(text, sizeof text, "Wait of %d seconds cut to %d", asked, seconds);
        PutStatus(text, 0, 0);
    }
    ShowFrameLabel(LABEL_WAITING, true);
    Pause(seconds);
    ShowFrameLabel(LABEL_WAITING, false);
}

void DeleteLineWord(const char* word) {
    async_tx_str("rm ");
    async_tx_str(word);
    async_tx_str("\r");
    Pause(2);
}

// Puts the reader back to the start of an agenda (a new agenda file).
void agenda::ResetAgendaReader() {
    g_line_no = 0;
    g_agenda_ended = 0;
}

// Reads on to the next task line that is not being skipped, carrying out
// immediate lines on the way; STOP or the end of the agenda ends the run.
void GetNextItem(int) {
    for (;;) {
        CURRENT_TASK = 0;
        char line[kAgendaLineMax + 1];
        int len = itempt && !g_agenda_ended ? ReadAgendaLine(itempt, line, sizeof line) : -1;
        if (len >= 0) {
            ++g_line_no;
            ReadAgendaText(line, &g_words);
            if (g_words.comment_at >= 0) continue;
        }
        if (len < 0 || g_words.stop_at >= 0) {
            // A read that failed leaves the rest of the agenda undone: said,
            // and the run ends as at the agenda's end (what was fetched goes home).
            if (len < 0 && itempt && std::ferror(itempt) && !g_agenda_ended)
                ErrorMsg("Could not read the rest of the agenda file: ", ItemFile, 0);
            EndOfAgenda();
            return;  // only while terminal mode holds the end back
        }
        CarryOutLine(line);
        if (g_words.refusal) {
            if (g_words.starts_skip == TASK_FTP) GotoNextFtp = 1;
            if (g_words.starts_skip == TASK_CD) GotoNextCdorFtp = 1;
            ShowSkipped(g_words.refusal);
            if (CURRENT_TASK == TASK_GET)
                NoteFileOutcome(FILE_FAILED, g_words.second[0] ? g_words.second : "(no name)",
                                (std::string("its agenda line was passed over: ") + g_words.refusal).c_str());
            continue;
        }
        if (CURRENT_TASK) RecordTodo(line);
        if (CURRENT_TASK == TASK_GET && (GotoNextFtp || GotoNextCdorFtp))
            NoteFileOutcome(FILE_FAILED, FileName,
                            GotoNextFtp ? "not fetched, its site was passed over after a failure"
                                        : "not fetched, its directory was passed over after a failure");
        if (GotoNextFtp || GotoNextCdorFtp || CURRENT_TASK == 0) continue;
        return;
    }
}

// Whether STOP or the end of the agenda has been met.
bool AgendaEnded() { return g_agenda_ended != 0; }
