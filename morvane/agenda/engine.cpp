// The FTP task engine: carries out the recorded task line by typing
// commands into the remote ftp client and sorting its replies into
// success or one of its failures.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "morvane/agenda/agenda.h"
#include "morvane/agenda/agenda_internal.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/kit/window_kit.h"
#include "morvane/terminal/keys.h"
#include "pc/dos.h"

using namespace agenda;

namespace {

constexpr int kTimedOut = -3;  // waitfor: silence, or F6
constexpr int kEscKey = 283;   // waitfor: the Esc key

// A server's reply code as the client shows it: at the start of a line,
// followed by a blank (a multi-line reply's last line). Client texts such
// as "(226 bytes)" or "1200 bytes received" never match. A client whose
// line editor ends its prompt with an escape sequence and a carriage
// return puts that CR, not a line feed, before the code; so each code is
// awaited in both forms, the line-feed form first.
#define REPLY(code) "\n" code " ", "\r" code " "

// Shows a new, logged status line made from a format.
void Status(const char* format, ...) {
    char text[120];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PutStatus(text, 0, 0);
}

// Adds a suffix to the current status line.
void Append(const char* text) { PutStatus(text, 1, 0); }

// Leaves the client suspended in the shell and skips the site's lines.
void AbandonSite() {
    async_tx(port, 26);
    GotoNextFtp = 1;
}

// The n-th word of Todo, cut to fit `out`; false when there is none.
bool TodoWord(int n, char* out, std::size_t size) {
    char word[sizeof Todo];
    if (LineWord(Todo, n, word, sizeof word) < 0) {
        out[0] = '\0';
        return false;
    }
    CopyCut(out, size, word);
    return true;
}

// Opens an anonymous FTP connection to the site of an `ftp` line.
void OpenSite() {
    char site[sizeof CurrentSite];
    if (!TodoWord(2, site, sizeof site)) std::strcpy(site, " current site");
    Status("Connecting to host: %s", site);
    async_tx_str("bye\r");
    Pause(3);
    if (Interact) Interactive(1);
    async_tx_str(Todo);
    DebugPuts("performing task - FTP", logpt);

    int r =
        waitfor(szTIMEOUT, "Connected to", "unknown host", "Timed out", "Connection refused", "unreachable", nullptr);
    if (r != 0) {
        static const char* const kWhy[] = {nullptr, " - Unknown host", " - Timed out", " - Connection Refused",
                                           " - Host Unreachable"};
        if (r >= 1 && r <= 4) Append(kWhy[r]);
        AbandonSite();
        ErrorMsg("Connection with host failed:", site, 0);
        return;
    }
    if (waitfor(szTIMEOUT, "Name (", nullptr) == kTimedOut) {
        AbandonSite();
        ErrorMsg("Did not receive NAME prompt at", site, 0);
        Status("Did not receive NAME prompt connecting with host");
        return;
    }
    async_tx_str(Speed == 1 ? "ftp\r" : "anonymous\r");

    // A server that logs anonymous users in at once answers "230" in place
    // of the password prompt.
    r = waitfor(szTIMEOUT, "Password:", "Timed out", "Connection refused", "ogin failed", REPLY("230"), nullptr);
    const bool logged_in = r == 4 || r == 5;
    if (logged_in) r = 0;
    if (r == 1) Append(" - Timed out");
    if (r == 2) Append(" - Connection Refused");
    if (r == 3) {
        Append(" - Unavailable");
        if (HammerSite) ++HammerSite;
    }
    if (r != 0) {
        if (HammerSite) {
            Status("Hammering at site - attempt %d", HammerSite - 1);
            return;
        }
        AbandonSite();
        ErrorMsg("Could not log in as anonymous.  System may not be available", " ", 0);
        Status("Could not log on site.  System may not be available");
        return;
    }
    if (HammerSite) HammerSite = 1;
    if (!logged_in) {
        if (Speed == 1) async_tx_str("-");
        async_tx_str(FullUserName);
        async_tx(port, 13);

        r = waitfor(szTIMEOUT, "ogin ok", "230", "Login incorrec", nullptr);
        if (r == 2) Append(" - Incorrect Login");
        if (r != 0 && r != 1) {
            AbandonSite();
            ErrorMsg("Error while logging into:", site, 0);
            return;
        }
    }
    Append(" - Online");
    async_tx_str("hash\r");
    if (waitfor(szTIMEOUT, "printing on", nullptr) == kTimedOut) {
        ErrorMsg("Could not turn on HASH printing", " ", 0);
        Status("Could not turn on HASH printing");
        return;
    }
    std::strcpy(CurrentSite, site);
}

// Changes the FTP directory to the one of a `cd /` line.
void ChangeDirectory() {
    char dir[sizeof CurrentDir];
    TodoWord(2, dir, sizeof dir);
    if (Interact) Interactive(2);
    async_tx_str(Todo);
    Status("Changing to directory %s", dir);
    // "250" is a changed directory, "550" a refused one, whatever the
    // server's words.
    int r = waitfor(szTIMEOUT, "CWD command success", "Change exactly", "an appropriate direct", "No such file",
                    "Not a director", "Not connected", REPLY("250"), REPLY("550"), nullptr);
    if ((r >= 0 && r <= 2) || r == 6 || r == 7) {
        std::strcpy(CurrentDir, dir);
        return;
    }
    if (r == 5) {
        Append(" - No longer connected");
        GotoNextFtp = 1;
        return;
    }
    if (r == 3 || r == 4 || r == 8 || r == 9) Append(" - Bad directory");
    GotoNextCdorFtp = 1;
    ErrorMsg("Change Directory Failed:", Todo, 0);
    Status("Change Directory Failed");
}

// Lists the newest files of the directory into the new-file list. The
// wait also ends on "Transfer complete" and on any "226" reply, since
// current clients print no byte count after a listing.
void ListNewFiles() {
    async_tx_str("ls -lt\r");
    Status("Getting last %d files", MaxNewFiles);
    BeginListingCapture();
    int r = waitfor(AddSeconds(szTIMEOUT, 15), "bytes received", "Not connected", "Transfer complete", REPLY("226"),
                    nullptr);
    EndListingCapture();
    if (r == 0 || r == 2 || r == 3 || r == 4 || r == kEscKey) {
        Append("- Received.  Sorting...");
        FilterNewFiles();
    } else if (r == 1) {
        Append(" - No longer connected");
        GotoNextFtp = 1;
    } else {
        ErrorMsg("Timeout in getting new files", "", 0);
        Status("Timeout in getting new files");
    }
}

// Switches the client to binary or text transfer after the file's name;
// any "200" reply confirms the type as well as the text awaited.
void SetTransferMode() {
    int binary = IsBinary();
    async_tx_str(binary ? "bin\r" : "asc\r");
    waitfor(szTIMEOUT, binary ? "set to I" : "set to A", REPLY("200"), nullptr);
}

// A transfer that went silent: suspend the client and look for the
// shell's report of it.
void RecoverStalledTransfer() {
    async_tx(port, 26);
    if (waitfor(AddSeconds(szTIMEOUT, 30), "Stopped", nullptr) != kTimedOut) return;
    ErrorMsg("Internet is having some serious problems...", "", 0);
    ErrorMsg(
        "   I waited sent a CONTROL-Z and got no \"Stopped\" response after a long wait.  "
        "This is",
        "", 0);
    ErrorMsg("   very unusual, and inhibits me from continuing.  Aborting script.", "", 0);
}

// Fetches one file to the shell account.
void GetFile() {
    SetTransferMode();
    if (Interact) Interactive(3);
    async_tx_str(Todo);
    Status("Transferring %s", FileName);
    // "226" ends a transfer that succeeded, "550" one the server refused
    // (a missing file).
    int r =
        waitfor(szTIMEOUT, "Transfer complete", "No such file", "Not connected", REPLY("226"), REPLY("550"), nullptr);
    if (r == 0 || r == 3 || r == 4 || r == kEscKey) {
        AddNextFile();
        Append("- Received");
    } else if (r == 1 || r == 5 || r == 6) {
        Append(" - File does not exist");
        NoteFileOutcome(FILE_NOT_ON_SITE, FileName, nullptr);
    } else if (r == 2) {
        Append(" - No longer connected");
        GotoNextFtp = 1;
        NoteFileOutcome(FILE_FAILED, FileName, "not fetched, the client was no longer connected to the site");
    } else {
        RecoverStalledTransfer();
        GotoNextFtp = 1;
        ErrorMsg("File transfer failed:", FileName, 0);
        Append("- Failed");
        NoteFileOutcome(FILE_FAILED, FileName, "the fetch to the account stalled");
    }
}

// Sends one file from the shell account to the site.
void PutFile() {
    SetTransferMode();
    async_tx_str(Todo);
    Status("Sending %s", FileName);
    int r = waitfor(szTIMEOUT, "Transfer complete", "No such file", "ead only", "Not connected", nullptr);
    if (r == 1) Append(" - File does not exist");
    if (r == 2) Append(" - No uploads allowed");
    if (r == 3) {
        Append(" - No longer connected");
        GotoNextFtp = 1;
    }
}

// Fetches every file of the directory, answering each of the client's
// questions with "y". The client's report of each file it received
// ("... bytes received") is counted: the files stay on the account.
void LeechAll() {
    async_tx_str("bin\r");
    if (waitfor(szTIMEOUT, "set to I", REPLY("200"), nullptr) == kTimedOut) {
        Status("Could not set to binary during leech all... aborting");
        ErrorMsg("Could not set to binary during leech all... aborting", "", 0);
        AbandonSite();
        return;
    }
    Status("Leeching all files in directory");
    Pause(8);
    async_tx_str("mget *.*\r");
    int received = 0;
    for (;;) {
        int r = waitfor(szTIMEOUT, "mget", "ftp>", "Not connected", "bytes received", nullptr);
        if (r == 0) {
            async_tx_str("y\r");
        } else if (r == 1) {
            Status(" - End of transfer");
            break;
        } else if (r == 2) {
            Append(" - No longer connected");
            AbandonSite();
            break;
        } else if (r == 3) {
            ++received;
        } else if (r == kTimedOut) {
            Status("Timed out during 'leech all' command");
            ErrorMsg("Timed out during 'leech all' command", "", 0);
            AbandonSite();
            break;
        }
    }
    NoteLeechAll(CurrentDir, received);
}

// Carries out the task of one code; codes without work of their own do
// nothing beyond the engine's one-second pause.
void CarryOut(int code) {
    switch (code) {
    case TASK_FTP: OpenSite(); break;
    case TASK_CD: ChangeDirectory(); break;
    case TASK_NEWFILES: ListNewFiles(); break;
    case TASK_GET: GetFile(); break;
    case TASK_PUT: PutFile(); break;
    case TASK_LEECH: LeechAll(); break;
    default: break;
    }
}

}  // namespace

// Carries out the recorded task; while hammering counts refusals, the
// same task is tried again after a pause, in a loop. Each retry starts
// with the skip flag as the task found it, so a retry that gets through
// opens the site although an attempt before it abandoned the site, and a
// skip already running when the task began runs on.
int PerformTask(int) {
    if (CURRENT_TASK == TASK_NONE) return 0;
    const int skipping_before = GotoNextFtp;
    for (;;) {
        Pause(1);
        CarryOut(CURRENT_TASK);
        if (HammerSite > 30) {
            HammerSite = 1;
            Status("Hammering stopped - site not available");
            return 1;
        }
        if (HammerSite <= 1) return 0;
        ShowFrameLabel(LABEL_PAUSING, true);
        Pause(szTIMEOUT, kHammerPause);
        ShowFrameLabel(LABEL_PAUSING, false);
        if (CURRENT_TASK == TASK_FTP) GotoNextFtp = skipping_before;
    }
}
