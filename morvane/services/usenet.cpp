// Usenet binaries: the shell account's newsreader nn selects the articles
// of a uuencoded file in a newsgroup and decodes them into a file on the
// account, which then joins the fetched files that go to the PC at the
// end of the agenda.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/kit/serial_kit.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/services.h"

namespace {

// Characters of a newsgroup name: nothing the shell or nn takes apart.
constexpr const char* kGroupChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-_";
// Characters of a file identifier: a plain file name, whose only pattern
// character for nn is the dot (which also matches itself).
constexpr const char* kFileIdChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
constexpr std::size_t kGroupLongest = 79;
// The file identifier is also a name of the fetched-file list.
constexpr std::size_t kFileIdLongest = 15;

// The label of the step under way, shown in debug mode when it fails.
const char* g_label = "";

// The failure of any step: nn is left (unless it has left by itself, the
// shell's prompt back: a "Q" would go to the shell), and in debug mode
// the failed step's label is shown at the top left of the screen.
int Failure(bool nn_gone = false) {
    if (!nn_gone) async_tx_str("Q\r");
    Pause(4);
    if (DEBUG) {
        d_str("\x1b[H");
        d_str(g_label);
        d_str("\r\n");
        Pause(5);
    }
    return 0;
}

// Refuses a line whose words cannot be typed to the account as they are.
int Refuse(const char* why) {
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "usenetdl - %s", why);
    PutStatus(text, 0, 0);
    return 0;
}

// The decode's reports to wait for. nn names the file before each report
// ("NAME complete", "NAME INCOMPLETE -- removed") and also while it works
// ("Processing 'NAME (1/3)'..."): a name that itself holds "complete" is
// therefore looked for with the name in front.
struct DecodeReports {
    char incomplete[kFileIdLongest + 16];
    char complete[kFileIdLongest + 16];
};
DecodeReports ReportsFor(const char* lower_name) {
    DecodeReports r{};
    if (std::strstr(lower_name, "complete")) {
        std::snprintf(r.incomplete, sizeof r.incomplete, "%s INCOMPLETE", lower_name);
        std::snprintf(r.complete, sizeof r.complete, "%s complete", lower_name);
    } else {
        std::snprintf(r.incomplete, sizeof r.incomplete, "INCOMPLETE");
        std::snprintf(r.complete, sizeof r.complete, "complete");
    }
    return r;
}

}  // namespace

// Fetches the articles of FileId in Group through nn's selection and
// decode commands; 1 when the file was decoded and entered in the
// fetched-file list.
int DecodeUsenet(const char* Group, const char* FileId) {
    if (!Group || !Group[0]) return Refuse("no newsgroup given");
    if (!services::PlainWord(Group, kGroupChars, kGroupLongest)) return Refuse("newsgroup name unusable");
    if (!FileId || !FileId[0]) return Refuse("no file name given");
    if (std::strlen(FileId) > kFileIdLongest) return Refuse("file name over 15 characters");
    if (!services::PlainWord(FileId, kFileIdChars, kFileIdLongest) || FileId[0] == '.')
        return Refuse("file name unusable");

    char lower[kFileIdLongest + 1];
    std::size_t n = std::strlen(FileId);
    for (std::size_t i = 0; i <= n; ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(FileId[i])));

    // 1: nn on the group's selection screen.
    g_label = "SELECT prompt";
    async_tx_str("nn -X ");
    async_tx_str(Group);
    async_tx_str("\r");
    // A group with nothing unread: nn 6.7 says "No News (is good news)" or
    // nothing at all, and is gone, the shell's prompt back.
    int r = WaitForReplyOrPrompt(szTIMEOUT, {"-- SELECT", "not found", "No News"});
    if (r == 2 || r == kShellPromptSeen) return Failure(true);
    if (r != 0) return Failure();

    // 2: every earlier selection undone.
    char status[kStatusLineSize];
    std::snprintf(status, sizeof status, "Getting uuencoded file: %s", FileId);
    PutStatus(status, 0, 0);
    Pause(2);
    async_tx_str("~~");
    Pause(2);

    // 3: the selection by pattern.
    g_label = "select regexp";
    async_tx_str("=");
    if (waitfor(szTIMEOUT, "Select regexp", nullptr) != 0) return Failure();

    // 4: the pattern; nothing selected means no such file.
    g_label = "Selected";
    Pause(1);
    async_tx_str(FileId);
    async_tx_str("\r");
    r = waitfor(szTIMEOUT, "Selected", "No select", "-- SELECT", nullptr);
    if (r == 1 || r == 2) PutStatus(" - Doesn't exist", 1, 0);
    if (r != 0) return Failure();

    // 5: the decode command.
    g_label = "Decode Director";
    Pause(1);
    async_tx_str(":decode\r");
    if (waitfor(szTIMEOUT, "Decode Director", nullptr) != 0) return Failure();

    // 6: the home directory as the place of the decoded file.
    g_label = "(*+) Create";
    Pause(1);
    async_tx_str("~\r");
    r = waitfor(szTIMEOUT, "(* +)", "Create", nullptr);
    if (r == 1) async_tx_str("N\r");
    if (r != 0) return Failure();

    // 7: every selected article decoded. "INCOMPLETE" is looked for
    // first: it ends with "complete" and would otherwise be taken for it.
    // nn's other reports of a bad decode end the wait as failures too.
    // nn 6.7 says "complete" only when a line follows the last part's
    // "end" (a "size" line); a posting that ends at "end", the common
    // case, is decoded whole without a word, and nn is back at its
    // selection screen ("-- SELECT"), which counts as complete then.
    g_label = "complete";
    Pause(1);
    async_tx_str("+\r");
    DecodeReports reports = ReportsFor(lower);
    r = waitfor(szTIMEOUT, reports.incomplete, reports.complete, "decoded with wrong size", "PARTS NOT IN SEQUENCE",
                "Cannot create file", "Giving up on NNTP server", "-- SELECT", nullptr);
    if (r != 1 && r != 6) return Failure();

    // The file, lower-cased, joins the fetched files; nn is left, unless
    // it has left by itself (the return after "+" ends it when no report
    // waited for a key), the shell's prompt back.
    CopyCut(FileName, sizeof FileName, lower);
    AddNextFile();
    Pause(2);
    if (ClassifyHostTail() == HostTailKind::ShellPrompt) return 1;
    async_tx_str("~");
    Pause(1);
    async_tx_str("Q\r");
    return 1;
}
