// The status line and status bar of the main window, the activity log and
// the error log.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/core/runend.h"
#include "morvane/kit/window_kit.h"
#include "pc/dos.h"
#include "scan/bytes.h"

namespace {

LogTimeSource g_time_source = nullptr;

// The bytes that open a control sequence or string on today's terminals:
// ESC, and the 8-bit CSI, OSC, DCS, SOS, PM and APC (raw, or as the
// second byte of their UTF-8 form). Each is followed by CAN where host
// text is kept.
constexpr scan::ByteSet kOpeners{0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F};
// Where a run of host text for the log stops: an opener, or the carriage
// return, which the log leaves out.
constexpr scan::ByteSet kLogStops{0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F, '\r'};
// Where a run of a capture in text mode stops: an opener, or a line feed,
// which may want its carriage return.
constexpr scan::ByteSet kCaptureLineStops{0x1B, 0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F, '\n'};
constexpr unsigned char kCancel = 0x18;

// A file that could not be created or written, as the closing words say it.
struct FileTrouble {
    char name[16];
    char what[8];
    int err;
};
// Each file can be in trouble at most in two ways; a few files in all.
constexpr int kMaxTroubles = 8;
FileTrouble g_troubles[kMaxTroubles];
int g_trouble_count = 0;

// The setting of the host text MORVANE.LOG keeps.
constexpr const char kLogLimitSetting[] = "MORVANE_LOG_LIMIT";

// A size in bytes with an optional K, M or G (powers of 1024); -1 when the
// text is not one or does not fit.
long ParseSize(const char* text) {
    if (!text || *text < '0' || *text > '9') return -1;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0) return -1;
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10;
    else if (*end == 'M' || *end == 'm') shift = 20;
    else if (*end == 'G' || *end == 'g') shift = 30;
    if (shift) ++end;
    if (*end != '\0') return -1;
    const unsigned long long most = static_cast<unsigned long long>(0x7FFFFFFFFFFFFFFFLL) >> shift;
    if (n > most) return -1;
    return static_cast<long>(n << shift);
}

// The one status line once the log holds its limit of host text.
void NoteLogLimitReached() {
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Log limit of %ld bytes reached: host text not logged", LogHostLimit);
    PutStatus(text, 0, 0);
}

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

namespace {

// Writes one status line to the activity log: the date, the time and
// `most` characters of the text at most (-1: all of it).
void WriteStatusLine(const std::tm& tm, const char* text, int most) {
    if (!logpt) return;
    if (most < 0) most = INT_MAX;
    std::fprintf(logpt, "\n %02d/%02d/%02d %02d:%02d:%02d %.*s\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, most, text);
    if (std::fflush(logpt) != 0 || std::ferror(logpt)) {
        const int err = errno;
        std::clearerr(logpt);  // later lines are tried again
        NoteFileTrouble(LogFile, "write", err);
    }
}

}  // namespace

// Shows a status text in the main window; a new line (input 0) is also
// logged with its date and time. Texts too long for the 82-byte line
// buffer are cut: the logged line keeps its line end.
void PutStatus(const char* status, int input, int error) {
    (void)error;
    if (!status) status = "";
    std::tm tm = LogTime();
    char line[kStatusLineSize];
    if (input == 0) {
        // Date, time and line ends take 23 characters of the buffer.
        WriteStatusLine(tm, status, kStatusLineSize - 1 - 23);
        WSETTXT(0x1B);
        // The window's clock text, from the same reading as the log's stamp.
        std::snprintf(line, sizeof line, "\n %02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        WPUTS(line);
        WSETTXT(0x1E);
    }
    std::snprintf(line, sizeof line, " %s", status);
    WPUTS(line);
}

void LogStatusLine(const char* text) { WriteStatusLine(LogTime(), text ? text : "", -1); }

// Appends an entry to ERROR.LOG; a non-zero severity closes every file,
// logs off the host and takes the orderly end. An entry is written whole:
// the file or site it names is never cut.
int ErrorMsg(const char* msg, const char* file, int severity) {
    std::tm tm = LogTime();
    if (std::FILE* f = OpenTextFile(ErrorFile, "a")) {
        std::fprintf(f, "\n %02d/%02d/%02d %02d:%02d:%02d ! %s %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, msg ? msg : "", file ? file : "");
        if (std::fclose(f) != 0) NoteFileTrouble(ErrorFile, "write", errno);
    } else {
        NoteFileTrouble(ErrorFile, "write", errno);
    }
    NoteErrorEntry();
    if (severity == 0) return 0;
    NoteRunEnd(RUN_SEVERE_ERROR);
    CloseAllFiles();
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

// Opens the activity log afresh and reads the limit of its host text.
void OpenActivityLog() {
    LogHostBytes = 0;
    LogHostLimit = kDefaultLogHostLimit;
    const char* setting = std::getenv(kLogLimitSetting);
    const long limit = setting && *setting ? ParseSize(setting) : kDefaultLogHostLimit;
    if (limit >= 0) LogHostLimit = limit;
    logpt = OpenTextFile(LogFile, "w");
    if (!logpt) NoteFileTrouble(LogFile, "create", errno);
    if (limit < 0) {
        char text[kStatusLineSize];
        std::snprintf(text, sizeof text, "%s is not a size: %ld bytes it is", kLogLimitSetting, LogHostLimit);
        PutStatus(text, 0, 0);
    }
}

// One host byte to the activity log, within its limit, any control
// sequence it starts cancelled at once.
void LogHostByte(int b) {
    if (!logpt) return;
    if (LogHostBytes >= LogHostLimit) {
        if (LogHostBytes == LogHostLimit) {  // the first byte past the limit
            ++LogHostBytes;
            NoteLogLimitReached();
        }
        return;
    }
    ++LogHostBytes;
    putc_unlocked(b, logpt);
    if (kOpeners.has(static_cast<unsigned char>(b))) putc_unlocked(kCancel, logpt);
    if (ferror_unlocked(logpt)) {
        const int err = errno;
        std::clearerr(logpt);
        NoteFileTrouble(LogFile, "write", err);
    }
}

// n host bytes to the activity log as n LogHostByte calls would, but for
// their carriage returns, which are left out: the runs between the bytes
// that need a look of their own written whole.
void LogHostLines(const unsigned char* text, std::size_t n) {
    std::size_t i = 0;
    while (i < n && logpt) {
        if (LogHostBytes >= LogHostLimit) {  // at most the one status line
            while (i < n && text[i] == '\r') ++i;
            if (i < n) LogHostByte(text[i]);
            return;
        }
        const std::size_t most = std::min(n - i, static_cast<std::size_t>(LogHostLimit - LogHostBytes));
        const std::size_t run = scan::SpanNotIn(text + i, most, kLogStops);
        if (run > 0) {
            const std::size_t put = fwrite_unlocked(text + i, 1, run, logpt);
            LogHostBytes += static_cast<long>(put);
            i += run;
            if (put < run || ferror_unlocked(logpt)) {
                const int err = errno;
                std::clearerr(logpt);
                NoteFileTrouble(LogFile, "write", err);
            }
        }
        if (run == most) continue;  // the limit, or the end
        if (text[i] == '\r') ++i;   // the stop the run ended at
        else LogHostByte(text[i++]);
    }
}

bool WriteHostBytes(std::FILE* f, const unsigned char* text, std::size_t n, bool lone_lf_crlf, bool* after_cr) {
    const scan::ByteSet& stops = lone_lf_crlf ? kCaptureLineStops : kOpeners;
    bool cr = after_cr && *after_cr;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = scan::SpanNotIn(text + i, n - i, stops);
        if (run > 0) {
            fwrite_unlocked(text + i, 1, run, f);
            cr = text[i + run - 1] == '\r';
            i += run;
        }
        if (i == n) break;
        const unsigned char b = text[i++];
        if (b == '\n' && !cr) putc_unlocked('\r', f);
        putc_unlocked(b, f);
        if (kOpeners.has(b)) putc_unlocked(kCancel, f);
        cr = false;
    }
    if (after_cr) *after_cr = cr;
    return !ferror_unlocked(f);
}

// Shows a file's trouble once and keeps it for the closing words.
void NoteFileTrouble(const char* name, const char* what, int err) {
    if (!name || !what) return;
    for (int i = 0; i < g_trouble_count; ++i)
        if (std::strcmp(g_troubles[i].name, name) == 0 && std::strcmp(g_troubles[i].what, what) == 0) return;
    if (g_trouble_count == kMaxTroubles) return;
    FileTrouble& t = g_troubles[g_trouble_count++];
    std::snprintf(t.name, sizeof t.name, "%s", name);
    std::snprintf(t.what, sizeof t.what, "%s", what);
    t.err = err;
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "Cannot %s %s - %s", t.what, t.name, pc::dos_open_error(err));
    PutStatus(text, 0, 0);
}

// The closing words on the files that could not be kept.
void PrintFileTrouble(std::FILE* out) {
    for (int i = 0; i < g_trouble_count; ++i) {
        const FileTrouble& t = g_troubles[i];
        std::fprintf(out, "MORVANE: could not %s %s: %s\n", t.what, t.name, pc::dos_open_error(t.err));
    }
}

void ForgetFileTrouble() { g_trouble_count = 0; }

bool FileTroubleNoted() { return g_trouble_count > 0; }
