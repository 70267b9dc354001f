// What ended the run, and the exit status MORVANE_STATUS=1 gives it.
#include "morvane/core/runend.h"

#include <cstdlib>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"

namespace {

int g_reason = 0;           // the first reason noted, or 0
long g_error_entries = 0;   // ERROR.LOG entries of this run
long g_files_not_home = 0;  // files asked for that did not come home

}  // namespace

void NoteRunEnd(int reason) {
    if (!g_reason) g_reason = reason;
}

void NoteErrorEntry() { ++g_error_entries; }

void NoteFileNotHome() { ++g_files_not_home; }

int RunExitStatus() {
    const char* wanted = std::getenv("MORVANE_STATUS");
    if (!wanted || std::strcmp(wanted, "1") != 0) return 0;
    if (TermSignal) return kStatusSignalBase + TermSignal;
    switch (g_reason) {
    case RUN_CARRIER_LOST: return kStatusCarrierLost;
    case RUN_REDIALS_EXHAUSTED: return kStatusRedialsExhausted;
    case RUN_SEVERE_ERROR: return kStatusSevereError;
    case RUN_LOGON_REFUSED: return kStatusLogonRefused;
    default: break;
    }
    if (ErrorMessage) return kStatusSevereError;
    return g_error_entries || g_files_not_home || FileTroubleNoted() ? kStatusTasksFailed : kStatusDone;
}

void ResetRunEnd() {
    g_reason = 0;
    g_error_entries = 0;
    g_files_not_home = 0;
}
