// The status line and status bar of the main window, the activity log and
// the error log.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/terminal/kit/window_kit.h"
#include "pc/dos.h"

namespace {

LogTimeSource g_time_source = nullptr;

// The local time now.
std::tm LocalTimeNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

// Puts a pinned time source in place (tests), or local time back.
void SetLogTimeSource(LogTimeSource source) { g_time_source = source; }

// The date and time the logs stamp their entries with.
std::tm LogTime() { return g_time_source ? g_time_source() : LocalTimeNow(); }

// Shows a status text in the main window; a new line (input 0) is also
// logged with its date and time. Texts too long for the 82-byte line
// buffer are cut: the logged line keeps its line end.
void PutStatus(const char* status, int input, int error) {
    (void)error;
    if (!status) status = "";
    std::tm tm = LogTime();
    char line[kStatusLineSize];
    if (input == 0) {
        if (logpt) {
            // Date, time and line ends take 23 characters of the buffer.
            int room = kStatusLineSize - 1 - 23;
            std::snprintf(line, sizeof line, "\n %02d/%02d/%02d %02d:%02d:%02d %.*s\n",
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, room, status);
            std::fputs(line, logpt);
            std::fflush(logpt);
        }
        WSETTXT(0x1B);
        // The window's clock text, from the same reading as the log's stamp.
        std::snprintf(line, sizeof line, "\n %02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        WPUTS(line);
        WSETTXT(0x1E);
    }
    std::snprintf(line, sizeof line, " %s", status);
    WPUTS(line);
}

// Appends an entry to ERROR.LOG; a non-zero severity closes every file,
// logs off the host and takes the orderly end. Entries longer than the
// 120-byte buffer are cut.
int ErrorMsg(const char* msg, const char* file, int severity) {
    std::tm tm = LogTime();
    char entry[kErrorLineSize];
    std::snprintf(entry, sizeof entry, "\n %02d/%02d/%02d %02d:%02d:%02d ! %s %s",
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, msg ? msg : "", file ? file : "");
    if (std::FILE* f = OpenTextFile(ErrorFile, "a")) {
        std::fputs(entry, f);
        std::fclose(f);
    }
    if (severity == 0) return 0;
    if (logpt) { std::fclose(logpt); logpt = nullptr; }
    if (cap) { std::fclose(cap); cap = nullptr; }
    if (itempt) { std::fclose(itempt); itempt = nullptr; }
    if (fptr) { std::fclose(fptr); fptr = nullptr; }
    async_tx_str("bye\r");
    async_tx_str("logout\r");
    exit_term();
    return 0;
}

// In debug mode writes a note, on a line of its own, to the activity log.
void DebugPuts(const char* text, std::FILE* log) {
    (void)log;  // every caller passes logpt; the note always goes there
    if (!DEBUG || !logpt) return;
    std::fprintf(logpt, "\n%s\n", text ? text : "");
}

// Paints the status bar on the main window's bottom frame line.
void PaintTheBox() {
    static const char* const kSpeedLabels[] = {" Fast", " Med ", " Slow", " SNAIL"};
    int s = Speed >= 1 && Speed <= 4 ? Speed : 1;
    static const char* const kComLabels[] = {"1 ", "2 ", "3 ", "4 "};
    int c = szCom >= 1 && szCom <= 4 ? szCom : 1;
    VPUTS(24, 2, " ALT-X", 0x1C);
    VPUTS(24, 8, " Exit", 0x17);
    VPUTS(24, 23, kSpeedLabels[s - 1], 0x17);
    VPUTS(24, 33, " COM", 0x17);
    VPUTS(24, 37, kComLabels[c - 1], 0x17);
    VPUTS(24, 39, std::strstr(params, "E71") ? " E71" : " N81", 0x17);
    VPUTS(24, 45, ItemFile, 0x1F);
    VPUTS(24, 67, " F1", 0x1C);
    VPUTS(24, 70, " Help ", 0x17);
}
