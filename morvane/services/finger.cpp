// A finger line of the agenda: the line is the shell command itself, and
// its answer is captured into the finger capture file, FINGER.CAP unless
// FINGER.CFG names another.
#include <cstdio>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/services.h"

namespace {

// Characters a capture-file name may not hold: path separators, the
// characters DOS refuses in a name, and blanks.
constexpr const char* kNotInName = "/\\:*?\"<>| ";

// True when the name FINGER.CFG gave can be the name of a file in the
// current directory: 1 to 19 printable characters, none of kNotInName.
bool UsableCaptureName(const char* name) {
    std::size_t len = std::strlen(name);
    if (len == 0 || len >= sizeof Finger.File) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x21 || c > 0x7E || std::strchr(kNotInName, c)) return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Names the finger capture file afresh: FINGER.CAP, or the name of the
// first FINGER.CFG line holding "filename" (its text up to the first
// blank). A name that cannot be a file name here, or that names one of
// MORVANE's own files, is refused with a status line (and for the latter
// an error entry), and FINGER.CAP is kept.
void TakeFingerName() {
    CopyCut(Finger.File, sizeof Finger.File, "FINGER.CAP");
    if (!CheckIni("FINGER.CFG", "filename")) return;
    if (!UsableCaptureName(szTemp)) {
        PutStatus("FINGER.CFG names no usable file - FINGER.CAP used", 0, 0);
        return;
    }
    if (!services::RefusedCaptureName(szTemp)) CopyCut(Finger.File, sizeof Finger.File, szTemp);
}

}  // namespace

// Captures the answer of the line's finger command for szTIMEOUT seconds
// of silence; the line goes to the host as read, then a carriage return.
int FingerRequest(const char* line) {
    TakeFingerName();
    services::OpenCapture(Finger.File);
    async_tx_str(line);
    async_tx_str("\r");
    Pause(szTIMEOUT);
    services::EndCapture();
    return 1;
}
