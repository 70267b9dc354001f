// Archie searches: telnet from the shell account to the archie server of
// a command file, log in as "archie", and capture every answer into
// ARCHIE.CAP.
#include <cstdio>
#include <cstring>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/service_files.h"
#include "morvane/services/services.h"

namespace {

// Program seconds the capture may run for each answer (the servers list
// and each search): a search that comes slowly over a 2400 bps line is
// captured whole, while a server that never stops sending is cut there,
// or at the capture's byte limit, all the same.
constexpr int kArchieAnswerSeconds = 600;

// True when a server line is a host name (and perhaps a port) and no
// more: letters, digits, dots, hyphens, underscores, blanks and its line
// end. Anything else would mean something to the shell that runs telnet.
bool IsHostLine(const char* line) {
    const char* allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_ \t\n";
    return std::strspn(line, allowed) == std::strlen(line);
}

// The first characters of a line, without its line end, for a log entry.
void ShownLine(char* out, std::size_t size, const char* line) {
    CopyCut(out, size, line);
    out[std::strcspn(out, "\r\n")] = '\0';
}

// What the command file lacks for the job, reported as a missing file is:
// an error-log entry and a note on the status line. True when it has all.
bool Usable(const char* ArchFile, const ArchieRequest* r) {
    const char* entry = nullptr;
    const char* note = nullptr;
    if (r->NumSites == 0) {
        entry = "\nNo archie server in file:";
        note = " - No archie server given";
    } else if (!r->HasCommandLine) {
        entry = "\nNo COMMAND line in archie file:";
        note = " - No COMMAND line";
    } else if (!IsHostLine(r->Sites[0])) {
        entry = "\nArchie server line is not a host name:";
        note = " - Bad archie server line";
    }
    if (!entry) return true;
    ErrorMsg(entry, ArchFile, 0);
    PutStatus(note, 1, 0);
    return false;
}

// Reads the command file; false (reported) when the job cannot be done.
bool ReadRequest(const char* ArchFile, ArchieRequest* r) {
    std::FILE* f = OpenPlainFile(ArchFile, "rb");
    if (!f) {
        ErrorMsg("\nCould not open archie file:", ArchFile, 0);
        PutStatus(" - No archie file exists", 1, 0);
        return false;
    }
    ReadArchieFile(f, r);
    const bool unread = std::ferror(f) != 0;
    std::fclose(f);
    if (unread) {  // searches read in part are not made
        ErrorMsg("\nCould not read archie file:", ArchFile, 0);
        PutStatus(" - Archie file could not be read", 1, 0);
        return false;
    }
    const bool usable = Usable(ArchFile, r);
    char text[80];
    if (r->NotText) {
        std::snprintf(text, sizeof text, "Archie: %d lines not text - passed over", r->NotText);
        PutStatus(text, 0, 0);
    }
    if (usable && r->ExtraCommands) {
        char first[40];
        ShownLine(first, sizeof first, r->FirstExtraCommand);
        ErrorMsg("\nMore than 19 archie commands; not sent from:", first, 0);
        std::snprintf(text, sizeof text, "Archie: 19 commands at most - %d passed over", r->ExtraCommands);
        PutStatus(text, 0, 0);
    }
    return usable;
}

}  // namespace

// Runs the archie job of a command file. 1 when the shell account was
// told anything (the caller then leaves the client with "quit"), 0 when
// the file gave nothing to do.
int Archie(const char* ArchFile) {
    PutStatus("Performing ARCHIE ", 0, 0);
    static ArchieRequest request;  // some 4.5 KB: kept off the stack
    if (!ReadRequest(ArchFile, &request)) return 0;

    async_tx_str("quit\r");
    Pause(2);
    async_tx_str("telnet ");
    async_tx_str(request.Sites[0]);
    async_tx_str("\r");
    // The wait for telnet's answer begins at once: a client or server that
    // answers within a pause of a few seconds would otherwise go unseen,
    // the wait matching only what comes after it begins.
    int got = waitfor(szTIMEOUT, "login:", "ookup failure", "Unknown host", nullptr);
    DebugPuts("Got past TIMEOUT", logpt);
    if (got == 1) {
        PutStatus(" - Could not access", 1, 0);
        return 1;
    }
    if (got == 2) {
        PutStatus(" - Unknown host", 1, 0);
        return 1;
    }
    if (got != 0) return 1;

    Pause(2);
    async_tx_str("archie\r");
    got = waitfor(szTIMEOUT, "has the value", "erminal type", "character is", "is disabled", nullptr);
    if (got == 3) {
        PutStatus(" - Archie is not available", 1, 0);
        return 1;
    }
    if (got < 0 || got > 3) return 1;

    // A capture file that cannot be made is said on the status line; the
    // searches are made all the same, their answers shown and logged as
    // any host text is.
    services::OpenCapture("ARCHIE.CAP", true, kArchieAnswerSeconds * (request.NumCommands + 1));
    async_tx_str("servers\r");
    Pause(10, kArchiePause);
    for (int i = 0; request.Commands[i]; ++i) {
        DebugPuts("Inside ARCHIE loop: command sending", logpt);
        async_tx_str(request.Commands[i]);
        async_tx_str("\r");
        Pause(10, kArchiePause);
    }
    services::EndCapture();
    return 1;
}
