// Script files: host-dialogue commands carried out line by line for a
// "run " or "login " line of the agenda.
#include <cstdio>
#include <cstring>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/service_files.h"
#include "morvane/services/services.h"
#include "morvane/kit/window_kit.h"
#include "morvane/terminal/term.h"

namespace {

// Longest pause a wait line gives: the tick count of a wait holds no more.
constexpr long kLongestWait = 3640;

// Sends "rm ", the word (quoted for the shell where it must be, its
// wildcards kept) and a carriage return, then pauses 2 seconds.
void RemoveOnHost(const char* name) {
    char word[2 * kScriptLineMax + 8];
    if (!ShellWord(name, word, sizeof word)) return;
    async_tx_str("rm ");
    async_tx_str(word);
    async_tx_str("\r");
    Pause(2);
}

// A pause of line silence with "Waiting..." blinking on the main
// window's top frame line.
void ScriptWait(long seconds) {
    if (seconds > kLongestWait) {
        char text[80];
        std::snprintf(text, sizeof text, "Wait of %ld seconds cut to %ld", seconds, kLongestWait);
        PutStatus(text, 0, 0);
        seconds = kLongestWait;
    }
    VPUTS(Row, 2, "Waiting...", 0x9F);
    Pause(static_cast<int>(seconds));
    VPUTS(Row, 2, "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4", 0x19);
}

// Carries out one step; false when the script ends.
bool CarryOut(const ScriptStep& s) {
    if (s.ends) return false;
    if (s.comment) return true;
    if (s.note) {
        char text[80];
        std::snprintf(text, sizeof text, "Script: %s - skipped", s.note);
        PutStatus(text, 0, 0);
    }
    if (s.waitfor) waitfor(szTIMEOUT, s.WaitText, nullptr);
    if (s.wait) {
        DebugPuts("getnextitem - got a wait", logpt);
        ScriptWait(s.WaitSeconds);
    }
    if (s.send) {
        DebugPuts("getnextitem - got a send", logpt);
        for (int i = 0; i < s.SendLength; ++i) async_tx(port, s.SendText[i]);
    }
    if (s.goto_term) {
        DebugPuts("getnextitem - got a goto terminal", logpt);
        GoToTerminal(1);
    }
    if (s.del_downloaded) {
        DebugPuts("getnextitem - got a delete", logpt);
        PutStatus("Deleting downloaded files", 0, 0);
        for (nodetag* node = nhead; node; node = node->next) RemoveOnHost(node->string);
    } else if (s.del) {
        DebugPuts("getnextitem - got a delete", logpt);
        RemoveOnHost(s.DeleteWord);
    }
    if (s.download) PutStatus("download line ignored - files are sent at the end", 0, 0);
    return true;
}

}  // namespace

// Runs the script file; 1 when it was run, 0 when it could not be opened.
int RunScript(const char* scrfile) {
    PutStatus("Running script", 0, 0);
    std::FILE* f = OpenPlainFile(scrfile, "rb");
    if (!f) {
        ErrorMsg("\nCould not open script file:", scrfile, 0);
        PutStatus(" - No script file exists", 1, 0);
        return 0;
    }
    char Item[kScriptLineMax + 2];
    int not_text = 0;
    int skipped = 0;
    ScriptStep step;
    while (ReadServiceLine(f, Item, kScriptLineMax, &not_text) >= 0) {
        if (not_text) {
            ++skipped;
            continue;
        }
        ScriptLine(Item, &step);
        if (!CarryOut(step)) break;
    }
    std::fclose(f);
    if (skipped) {
        char text[80];
        std::snprintf(text, sizeof text, "Script: %d lines not text - passed over", skipped);
        PutStatus(text, 0, 0);
    }
    return 1;
}
