// The agenda interpreter: reads the agenda a line at a time, carries out
// the immediate lines itself and records the next task line for the FTP
// task engine.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/agenda/agenda.h"
#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/terminal/kit/window_kit.h"
#include "morvane/terminal/term.h"

int CURRENT_TASK;
char Todo[90];
char FileName[16];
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
    ClearFetchedFiles();
    ResetAgendaReader();
}

namespace {

// The start values are in place before main (see ResetAgendaState).
[[maybe_unused]] const bool g_started = (ResetAgendaState(), true);

// Longest wait a `wait` line may ask for: the tick count of a wait holds
// no more.
constexpr int kLongestWait = 3640;

int g_line_no = 0;            // agenda lines read so far
int g_agenda_ended = 0;       // STOP or the end of the agenda was met
const char* g_refusal = nullptr;  // why the current line's task is dropped

// The line's words as the actions take them.
struct Words {
    char second[kAgendaLineMax + 1];
    char third[kAgendaLineMax + 1];
    int has_second;
};
Words g_words;

// Drops the current line's task, with the reason shown afterwards.
void Refuse(const char* why) {
    if (!g_refusal) g_refusal = why;
}

// ---- Actions of the keyword table, in the table's order ----

// Waits the standard time-out for the text of the second word.
void DoWaitfor(const char*) {
    if (!g_words.has_second) return Refuse("waitfor without a text");
    waitfor(szTIMEOUT, g_words.second, nullptr);
}

// Runs the command from the line's eighth character to its end.
void DoExecute(const char* line) {
    char command[kAgendaLineMax + 2];
    std::size_t len = std::strlen(line);
    std::snprintf(command, sizeof command, "%s", len > 7 ? line + 7 : "");
    command[std::strcspn(command, "\r\n")] = '\0';
    if (DEBUG) {
        char shown[sizeof command + 2];
        std::snprintf(shown, sizeof shown, "[%s]", command);
        d_str(shown);
    }
    int status = RunCommandLine(command, -1, nullptr);
    if (status == 0) return;
    char text[80];
    if (status < 0)
        std::snprintf(text, sizeof text, "execute - the command could not be run");
    else
        std::snprintf(text, sizeof text, "execute - the command ended with status %d", status);
    PutStatus(text, 0, 0);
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
void DoUsenet(const char* line) {
    char fourth[kAgendaLineMax + 1];
    if (LineWord(line, 4, fourth, sizeof fourth) != -1)
        return Refuse("usenetdl: newsgroup and file only");
    CallService(g_services.DecodeUsenet, g_words.second, g_words.third);
}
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

// Reads a word as a decimal number: its leading digits, 0 when it starts
// with anything else, held at INT_MAX when larger ("3s" is 3).
int LeadingDigits(const char* word) {
    long long v = 0;
    for (const char* p = word; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

// A timed wait, shown by a blinking label on the main window's frame.
void DoWait(const char*) {
    if (!g_words.has_second) return Refuse("wait without a number of seconds");
    int seconds = LeadingDigits(g_words.second);
    if (seconds > kLongestWait) {
        char text[80];
        std::snprintf(text, sizeof text, "Wait of %d seconds cut to %d", seconds, kLongestWait);
        PutStatus(text, 0, 0);
        seconds = kLongestWait;
    }
    VPUTS(Row, 2, "Waiting...", 0x9F);
    Pause(seconds);
    VPUTS(Row, 2, "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4", 0x19);
}

// Sends a key named on the line, or the text after "send ".
void DoSend(const char* line) {
    if (std::strstr(line, "ENTER")) return async_tx(port, '\r');
    if (std::strstr(line, "ESC")) return async_tx(port, 27);
    if (std::strstr(line, "CONTROL-Z")) return async_tx(port, 26);
    std::size_t end = std::strcspn(line, "\r\n");
    for (std::size_t i = 5; i < end; ++i) async_tx(port, line[i] == '|' ? '\r' : line[i]);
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
void DoFileName(const char*) {
    if (!g_words.has_second) return Refuse("no file name given");
    if (std::strlen(g_words.second) >= sizeof FileName)
        return Refuse("file name over 15 characters");
    std::strcpy(FileName, g_words.second);
}

// Terminal mode for the user; the reading goes on afterwards.
void DoGotoTerm(const char*) { GoToTerminal(1); }

// How many newest files a listing keeps: 2 to 500, else 20. The error
// line shows the number as read; a word that starts with no digit shows
// as 0.
void DoNew(const char*) {
    int count = g_words.has_second ? LeadingDigits(g_words.second) : 0;
    if (count >= 2 && count <= 500) {
        MaxNewFiles = count;
        return;
    }
    char text[80];
    std::snprintf(text, sizeof text, "Error: You specified %d new files (invalid)", count);
    PutStatus(text, 0, 0);
    PutStatus("       Defaulting to the first 20 found...", 0, 0);
    MaxNewFiles = 20;
}

// Deletes a file on the shell account, or marks the fetched files. The
// word goes to the shell as the user wrote it, for the shell to expand.
void DoDelete(const char*) {
    if (!g_words.has_second) return Refuse("delete without a file name");
    if (std::strstr(g_words.second, "DOWNLOADED") || std::strstr(g_words.second, "downloaded")) {
        DeleteDownloaded = 1;
        return;
    }
    async_tx_str("rm ");
    async_tx_str(g_words.second);
    async_tx_str("\r");
    Pause(2);
}

// A finger request of the user's own.
void DoFinger(const char* line) { CallService(g_services.FingerRequest, line); }
// Fetches every file of the directory: the engine does it all.
void DoLeech(const char*) {}
// A download line carries nothing on its own: fetched files go to the PC
// at the end of the agenda.
void DoDownload(const char*) {
    PutStatus("download line ignored - files are sent at the end", 0, 0);
}

// One keyword: its two forms (a null lower form: upper case only), the
// action carried out while reading, the task code and the debug note.
struct Keyword {
    const char* lower;
    const char* upper;
    void (*action)(const char* line);
    int code;
    const char* debug;
};

// The keyword table, in the order the line is tested against it.
const Keyword kKeywords[] = {
    {"waitfor ", "WAITFOR ", DoWaitfor, 0, nullptr},
    {"execute ", "EXECUTE ", DoExecute, 0, nullptr},
    {"usenetdl ", "USENETDL ", DoUsenet, 0, nullptr},
    {"hammer site", "HAMMER SITE", DoHammer, 0, nullptr},
    {"orlane list", "ORLANE LIST", DoOrlane, 0, nullptr},
    {"today list", "TODAY LIST", DoToday, 0, nullptr},
    {"whois list", "WHOIS LIST", DoWhois, 0, nullptr},
    {"magnus new", "MAGNUS NEW", DoMagnus, 0, nullptr},
    {nullptr, "KILL AREA", DoKillArea, 0, nullptr},
    {"uqwk ", "UQWK ", DoUqwk, 0, "getnextitem - UQWK command"},
    {"archie ", "ARCHIE ", DoArchie, 0, "getnextitem - archie command"},
    {"mail ", "MAIL ", DoMail, 0, "getnextitem - mass mail command"},
    {"run ", "RUN ", DoRun, 0, "getnextitem - got a run script"},
    {"login ", "LOGIN ", DoLogin, 0, "getnextitem - got a login script"},
    {"wait ", "WAIT ", DoWait, TASK_WAIT, "getnextitem - got a wait"},
    {"send ", "SEND ", DoSend, TASK_SEND, "getnextitem - got a send"},
    {"cd /", "CD /", DoCd, TASK_CD, "getnextitem - got a cd/"},
    {"ftp ", "FTP ", DoFtp, TASK_FTP, "getnextitem - got a ftp"},
    {"get ", "GET ", DoFileName, TASK_GET, "getnextitem - got a get file"},
    {"put ", "PUT ", DoFileName, TASK_PUT, nullptr},
    {"goto term", "GOTO TERM", DoGotoTerm, 0, "getnextitem - got a goto terminal"},
    {"new ", "NEW ", DoNew, TASK_NEWFILES, "getnextitem - got a new file request"},
    {"delete ", "DELETE ", DoDelete, TASK_DELETE, "getnextitem - got a delete"},
    {"finger ", "FINGER ", DoFinger, 0, nullptr},
    {"leech all", "LEECH ALL", DoLeech, TASK_LEECH, nullptr},
    {"download ", "DOWNLOAD ", DoDownload, 0, nullptr},
};

// True when the line holds a form of the keyword.
bool HasKeyword(const char* line, const Keyword& k) {
    return (k.lower && std::strstr(line, k.lower)) || std::strstr(line, k.upper);
}

// Shows why an agenda line was passed over.
void ShowSkipped(const char* why) {
    char text[80];
    std::snprintf(text, sizeof text, "Skipped agenda line %d: %s", g_line_no, why);
    PutStatus(text, 0, 0);
}

// True for the tasks whose line is typed to the host as it stands.
bool TodoIsSent(int code) {
    return code == TASK_FTP || code == TASK_CD || code == TASK_GET || code == TASK_PUT;
}

// Records the line in Todo, with a carriage return after `new` and `get`
// lines. A line sent to the host must fit whole; false when it does not.
bool RecordTodo(const char* line) {
    bool add_cr = CURRENT_TASK == TASK_NEWFILES || CURRENT_TASK == TASK_GET;
    std::size_t need = std::strlen(line) + (add_cr ? 1 : 0);
    if (need >= sizeof Todo && TodoIsSent(CURRENT_TASK)) return false;
    CopyCut(Todo, sizeof Todo - (add_cr ? 1 : 0), line);
    if (add_cr) std::strcat(Todo, "\r");
    return true;
}

// Carries out every keyword of one line, in table order; the last task
// code set stands.
void CarryOutLine(const char* line) {
    g_refusal = nullptr;
    g_words.has_second = LineWord(line, 2, g_words.second, sizeof g_words.second) >= 0;
    if (!g_words.has_second) g_words.second[0] = '\0';
    if (LineWord(line, 3, g_words.third, sizeof g_words.third) < 0) g_words.third[0] = '\0';
    for (const Keyword& k : kKeywords) {
        if (!HasKeyword(line, k)) continue;
        if (k.debug) DebugPuts(k.debug, logpt);
        k.action(line);
        if (k.code) CURRENT_TASK = k.code;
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

// Puts the reader back to the start of an agenda (a new agenda file).
void agenda::ResetAgendaReader() {
    g_line_no = 0;
    g_agenda_ended = 0;
    g_refusal = nullptr;
}

// Reads on to the next task line that is not being skipped, carrying out
// immediate lines on the way; STOP or the end of the agenda ends the run.
void GetNextItem(int) {
    for (;;) {
        CURRENT_TASK = 0;
        char line[kAgendaLineMax + 1];
        int len = itempt && !g_agenda_ended ? ReadAgendaLine(itempt, line, sizeof line) : -1;
        if (len >= 0) ++g_line_no;
        if (len >= 0 && std::strstr(line, "//")) continue;
        if (len < 0 || std::strstr(line, "STOP") || std::strstr(line, "stop")) {
            EndOfAgenda();
            return;  // only while terminal mode holds the end back
        }
        CarryOutLine(line);
        if (CURRENT_TASK && !g_refusal && !RecordTodo(line)) {
            g_refusal = "too long for a task line";
            if (CURRENT_TASK == TASK_FTP) GotoNextFtp = 1;
            if (CURRENT_TASK == TASK_CD) GotoNextCdorFtp = 1;
        }
        if (g_refusal) {
            ShowSkipped(g_refusal);
            continue;
        }
        if (GotoNextFtp || GotoNextCdorFtp || CURRENT_TASK == 0) continue;
        return;
    }
}

// Whether STOP or the end of the agenda has been met.
bool AgendaEnded() { return g_agenda_ended != 0; }
