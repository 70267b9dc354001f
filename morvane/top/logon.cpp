// The call and the logon to the shell account: the dial loop, then the
// agenda read up to its first task and the host's prompts answered.
//
// After the password a host of old asks "Terminal type"; a Linux login
// goes straight to the shell. The logon ends at whichever comes first:
// "Terminal type" (answered by nothing, as ever), or the shell's prompt,
// recognised as the host falling quiet for a moment with its last text
// ending in a prompt's mark (WaitForReplyOrPrompt). A "$" inside a
// message of the day is followed by more text, or by a line end, and
// never ends the logon. A host that refuses the user name or password
// ("Login incorrect", "Permission denied", "Authentication failure", or
// the login prompt back when it falls quiet) ends the run in order.
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/core/runend.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"

namespace {

// Waits after the password for "Terminal type", a refusal or the shell's
// prompt; false when the host refused.
bool AwaitShell() {
    const int r = WaitForReplyOrPrompt(
        szLOGONTIMEOUT, {"Terminal type", "Login incorrect", "Permission denied", "Authentication failure"});
    switch (r) {
    case 1:
    case 2:
    case 3:
    case kLoginPromptSeen: return false;
    case kShellPromptSeen: return true;
    default:
        // "Terminal type", silence or Esc: a pause, and nothing sent, as
        // ever. Silence after the login prompt came back is a refusal.
        if (r < 0 && ClassifyHostTail() == HostTailKind::LoginPrompt) return false;
        Pause(2);
        return true;
    }
}

// The host refused the user name or password: said in the error log and
// on the status line, and the run ends in order, nothing more typed.
void LogonRefused() {
    PutStatus("Logon refused by the host - see ERROR.LOG", 0, 0);
    ErrorMsg("Logon refused: the host refused the user name or password of", UserId, 0);
    ErrorMessage = "The host refused the user name or password";
    NoteRunEnd(RUN_LOGON_REFUSED);
    NoteNotLoggedOn();
    exit_term();
}

}  // namespace

// Dials, then logs onto the shell account.
void LogonSystem() {
    DialSystem();
    ShellLogon();
}

// Reads the agenda up to its first task line, then answers the host's
// user-name and password prompts unless a logon script did the logon,
// and waits for the terminal-type question or the shell's prompt.
void ShellLogon() {
    GetNextItem(0);
    if (DontLogin) return;
    PutStatus("Logging onto Internet site", 0, 0);
    waitfor(szLOGONTIMEOUT, "login:", "Username:", nullptr);
    async_tx_str(UserId);
    async_tx(port, 13);
    waitfor(szLOGONTIMEOUT, "Password:", nullptr);
    async_tx_str(Password);
    async_tx(port, 13);
    if (!AwaitShell()) LogonRefused();
}
