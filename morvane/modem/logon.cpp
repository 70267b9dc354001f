// The logon to the shell account once the modem has connected.
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"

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
    waitfor(2, kPausePattern, nullptr);
}
