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
#include "morvane/terminal/term.h"

namespace {

// Sends "rm ", a fetched file's name (quoted for the shell where it must
// be: it is a name, not a pattern) and a carriage return, then pauses 2
// seconds.
void RemoveFetched(const char* name) {
    char word[2 * kScriptLineMax + 8];
    if (!ShellWord(name, word, sizeof word)) return;
    DeleteLineWord(word);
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
        WaitLinePause(s.WaitSeconds);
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
        for (nodetag* node = nhead; node; node = node->next) RemoveFetched(node->string);
    } else if (s.del) {
        DebugPuts("getnextitem - got a delete", logpt);
        DeleteLineWord(s.DeleteWord);  // as written: the shell expands it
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
    char Item[kScriptLineMax + 1];
    ScriptStep step;
    bool ended = false;
    while (ReadAgendaLine(f, Item, sizeof Item) >= 0) {
        ScriptLine(Item, &step);
        if (!CarryOut(step)) {
            ended = true;
            break;
        }
    }
    if (!ended && std::ferror(f)) ErrorMsg("\nCould not read the rest of script file:", scrfile, 0);
    std::fclose(f);
    return 1;
}
