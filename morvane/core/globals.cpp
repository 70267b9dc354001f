// Definitions of MORVANE's program-wide state, with the values at start.
#include "morvane/core/globals.h"

#include <cstdlib>

char ItemFile[16] = "AGENDA.1";
const char* ErrorMessage = nullptr;
int Row = 13;
WINDOW_HANDLE MainWin = 0;
int DEBUG = 0;
int Interact = 0;
int IncludeDir = 0;
int Pulse = 0;
int Speed = 1;
int szTIMEOUT = 30;
char com_str[5] = "COM1";
int IOadrs = 0x3F8;
char irqm = 0x10;
char vctrn = 0x0C;
int szCom = 1;
char params[10] = "19200N81";
ASYNC* port = nullptr;
char CustomZmodem[80] = "";
char* DownloadDir = nullptr;
char ErrorFile[16] = "ERROR.LOG";
char LogFile[16] = "MORVANE.LOG";
std::FILE* logpt = nullptr;
std::FILE* itempt = nullptr;
std::FILE* cap = nullptr;
int checkcarrier = 0;
int TerminalMode = 0;
int ScreenBlank = 0;
int RemainOnline = 0;
int RemainAtSite = 0;

char FullUserName[50] = "";
char InitString[35] = "";
char UserId[30] = "";
char UserLoc[30] = "";
char Password[10] = "";
char CarrierPhone[20] = "";
int MaxRetries = 20;
test user = {};
char szTemp[90] = "";
dav Finger = {};

int dtr = 1;
int Waiting = 0;
std::int16_t DontLogin = 0;
std::int16_t szLOGONTIMEOUT = 180;

// The default way out: the C library's exit.
static void exit_by_library(int status) { std::exit(status); }
void (*morvane_exit)(int status) = exit_by_library;
