// A finger line of the agenda: the line is the shell command itself, and
// its answer is captured into the finger capture file, FINGER.CAP unless
// FINGER.CFG names another (GetConfigs reads it afresh for every line).
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/services.h"

// Captures the answer of the line's finger command for szTIMEOUT seconds
// of silence; the line goes to the host as read, then a carriage return.
int FingerRequest(const char* line) {
    CopyCut(Finger.File, sizeof Finger.File, "FINGER.CAP");
    const int named = GetConfigs();
    if (named < 0) PutStatus("FINGER.CFG names no usable file - FINGER.CAP used", 0, 0);
    // One of MORVANE's own files is refused (it says so) and FINGER.CAP kept.
    if (named > 0 && services::RefusedCaptureName(Finger.File)) CopyCut(Finger.File, sizeof Finger.File, "FINGER.CAP");
    services::OpenCapture(Finger.File);
    async_tx_str(line);
    async_tx_str("\r");
    Pause(szTIMEOUT, kFingerPause);
    services::EndCapture();
    return 1;
}
