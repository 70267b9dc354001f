// Placeholder definitions until the interpreter and engine land.
#include "morvane/agenda/agenda.h"

int CURRENT_TASK = 0;
char Todo[90];
char FileName[16];
int GotoNextFtp = 0;
int GotoNextCdorFtp = 0;
int HammerSite = 0;
char CurrentSite[70];
char CurrentDir[70];
int GettingNewFiles = 0;
std::FILE* fptr = nullptr;

void GetNextItem(int) {}
void PerformTask(int) {}
void DownloadFiles() {}
