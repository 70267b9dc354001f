// Definitions of MORVANE's program-wide state and, in ResetProgramState,
// their values at start: the one place those values are written.
#include "morvane/core/globals.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "morvane/core/core.h"
#include "morvane/core/host_text.h"
#include "morvane/core/runend.h"
#include "morvane/core/waittrace.h"

char ItemFile[16];
const char* ErrorMessage;
int Row;
WINDOW_HANDLE MainWin;
int DEBUG;
int Interact;
int IncludeDir;
int Pulse;
int Speed;
int szTIMEOUT;
char com_str[5];
int IOadrs;
char irqm;
char vctrn;
int szCom;
char params[10];
ASYNC* port;
char CustomZmodem[kSettingTextSize];
char* DownloadDir;
char ErrorFile[16];
char LogFile[16];
std::FILE* logpt;
std::FILE* itempt;
int checkcarrier;
int TerminalMode;
int ScreenBlank;
int RemainOnline;
int RemainAtSite;

char FullUserName[kSettingTextSize];
char InitString[kSettingTextSize];
char UserId[kSettingTextSize];
char UserLoc[kSettingTextSize];
char Password[kSettingTextSize];
char CarrierPhone[kSettingTextSize];
int MaxRetries;
test user;
char szTemp[90];
dav Finger;

int dtr;
int Waiting;
std::int16_t DontLogin;
std::int16_t szLOGONTIMEOUT;

long LogHostLimit;
long LogHostBytes;

char CfgDownloadDir[kConfigLineSize + 1];
volatile int TermSignal;

namespace {

// The agenda name as given, when ItemFile could not hold it whole.
std::string g_long_agenda;

}  // namespace

// The agenda file's name: ItemFile, or the whole name given when ItemFile
// holds only its end.
const char* AgendaName() { return g_long_agenda.empty() ? ItemFile : g_long_agenda.c_str(); }
void SetAgendaName(const std::string& long_name) { g_long_agenda = long_name; }

// Closes every stream the program keeps open; an activity log whose last
// text could not be stored is noted for the closing words.
void CloseAllFiles() {
    if (logpt && std::fclose(logpt) != 0) NoteFileTrouble(LogFile, "write", errno);
    logpt = nullptr;
    if (itempt) std::fclose(itempt);
    itempt = nullptr;
    CloseHostSinks();
}

void ResetProgramState() {
    CloseAllFiles();
    ForgetHostTail();
    CopyCut(ItemFile, sizeof ItemFile, "AGENDA.1");
    g_long_agenda.clear();
    ErrorMessage = nullptr;
    Row = 13;
    MainWin = 0;
    DEBUG = 0;
    Interact = 0;
    IncludeDir = 0;
    Pulse = 0;
    Speed = 1;
    szTIMEOUT = 30;
    CopyCut(com_str, sizeof com_str, "COM1");
    IOadrs = 0x3F8;
    irqm = 0x10;
    vctrn = 0x0C;
    szCom = 1;
    CopyCut(params, sizeof params, "19200N81");
    port = nullptr;
    CustomZmodem[0] = '\0';
    DownloadDir = nullptr;
    CopyCut(ErrorFile, sizeof ErrorFile, "ERROR.LOG");
    CopyCut(LogFile, sizeof LogFile, "MORVANE.LOG");
    checkcarrier = 0;
    TerminalMode = 0;
    ScreenBlank = 0;
    RemainOnline = 0;
    RemainAtSite = 0;

    FullUserName[0] = '\0';
    InitString[0] = '\0';
    UserId[0] = '\0';
    UserLoc[0] = '\0';
    Password[0] = '\0';
    CarrierPhone[0] = '\0';
    MaxRetries = 20;
    user = test{};
    szTemp[0] = '\0';
    Finger = dav{};

    dtr = 1;
    Waiting = 0;
    DontLogin = 0;
    szLOGONTIMEOUT = 180;

    LogHostLimit = kDefaultLogHostLimit;
    LogHostBytes = 0;
    ForgetFileTrouble();
    CfgDownloadDir[0] = '\0';
    TermSignal = 0;
    ResetWaitTrace();
    ResetRunEnd();
}

namespace {

// The start values are in place before main, for every program that links
// the state (the tool, the tests, the benchmarks) whether or not it starts
// the way MORVANE does.
[[maybe_unused]] const bool g_started = (ResetProgramState(), true);

// The default way out: the C library's exit.
void exit_by_library(int status) { std::exit(status); }

}  // namespace

void (*morvane_exit)(int status) = exit_by_library;
