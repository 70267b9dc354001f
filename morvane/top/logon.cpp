// The call and the logon to the shell account: the dial loop, then the
// agenda read up to its first task and the host's prompts answered.
#include "morvane/agenda/agenda.h"
#include "morvane/core/globals.h"
#include "morvane/top/program.h"
#include "morvane/modem/modem.h"

// Dials, then logs onto the shell account.
void LogonSystem() {
    DialSystem();
    ShellLogon();
}

// Reads the agenda up to its first task line, then answers the host's
// user-name and password prompts unless a logon script did the logon.
// No outcome is examined: a failed logon shows in the tasks that follow.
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
    waitfor(szLOGONTIMEOUT, "Terminal type", nullptr);
    Pause(2);
}
