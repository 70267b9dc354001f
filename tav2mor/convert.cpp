// The converter's one pass over an output log (see convert.h).
#include "tav2mor/convert.h"

#include <cstring>

namespace {

// The mark of a directory line, and where the directory path starts.
const char DirMark[] = "SimTel/";
enum {
    DIRSKIP = 7,   // the line is taken to begin with "SimTel/"
    DIREND = 40,   // the path is the line's characters 8 to 40
    DATECOL = 26,  // columns 27 to 30, counted from 0
    DATELEN = 4,
    CMDROOM = 48,  // "cd /pub/", a 33-character path and the terminator
};

// Texts that make MORVANE's agenda reader act on a line wherever they stand
// in it: its keywords in the two forms it knows, the end mark and the
// comment mark. A command written here must hold none of them but its own.
const char* const AgendaWords[] = {
    "waitfor ",    "WAITFOR ",    "execute ",    "EXECUTE ",    "usenetdl ",  "USENETDL ",
    "hammer site", "HAMMER SITE", "orlane list", "ORLANE LIST", "today list", "TODAY LIST",
    "whois list",  "WHOIS LIST",  "magnus new",  "MAGNUS NEW",  "KILL AREA",  "uqwk ",
    "UQWK ",       "archie ",     "ARCHIE ",     "mail ",       "MAIL ",      "run ",
    "RUN ",        "login ",      "LOGIN ",      "wait ",       "WAIT ",      "send ",
    "SEND ",       "cd /",        "CD /",        "ftp ",        "FTP ",       "get ",
    "GET ",        "put ",        "PUT ",        "goto term",   "GOTO TERM",  "new ",
    "NEW ",        "delete ",     "DELETE ",     "finger ",     "FINGER ",    "leech all",
    "LEECH ALL",   "download ",   "DOWNLOAD ",   "stop",        "STOP",       "//",
};

// Writes n characters to the agenda, each line feed as CR LF.
void PutAgenda(AgendaOut* ao, const char* s, int n) {
    for (int i = 0; i < n; i++) {
        if (s[i] == '\n') putc_unlocked('\r', ao->fp);
        putc_unlocked(s[i], ao->fp);
    }
    if (n > 0) ao->LastByte = (unsigned char)s[n - 1];
}

// Tells whether a byte is a control character (the line end included).
int IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Tells whether one of n characters is a control character.
int HasControl(const char* s, int n) {
    for (int i = 0; i < n; i++)
        if (IsControl((unsigned char)s[i])) return 1;
    return 0;
}

enum { NWORDS = sizeof AgendaWords / sizeof AgendaWords[0] };

// The agenda words grouped by their first character, so that each place in
// a command is compared only with the words that can start there: those of
// character c are Word[Start[c]] up to Word[Start[c + 1]].
struct WordIndex {
    unsigned char Start[257];
    unsigned char Word[NWORDS];
    unsigned char Len[NWORDS];
};

// The index of the agenda words, made on first use.
const WordIndex& AgendaIndex() {
    static const WordIndex idx = [] {
        WordIndex x{};
        int count[256] = {};
        for (int w = 0; w < NWORDS; w++) {
            count[(unsigned char)AgendaWords[w][0]]++;
            x.Len[w] = (unsigned char)std::strlen(AgendaWords[w]);
        }
        for (int c = 0; c < 256; c++) x.Start[c + 1] = (unsigned char)(x.Start[c] + count[c]);
        int fill[256];
        for (int c = 0; c < 256; c++) fill[c] = x.Start[c];
        for (int w = 0; w < NWORDS; w++)
            x.Word[fill[(unsigned char)AgendaWords[w][0]]++] = (unsigned char)w;
        return x;
    }();
    return idx;
}

// Tells whether MORVANE would read more into the command of n characters
// than the keyword `own` it begins with: another keyword, an end mark or a
// comment mark anywhere in it, or its own keyword a second time.
int MisreadCommand(const char* cmd, int n, const char* own) {
    const WordIndex& idx = AgendaIndex();
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)cmd[i];
        for (int k = idx.Start[c]; k < idx.Start[c + 1]; k++) {
            int w = idx.Word[k];
            int len = idx.Len[w];
            if (i + len > n || std::memcmp(cmd + i, AgendaWords[w], (std::size_t)len) != 0)
                continue;
            // Its own keyword at the start is what the command is meant to be.
            if (i == 0 && std::strcmp(AgendaWords[w], own) == 0) continue;
            return 1;
        }
    }
    return 0;
}

// Counts a chosen file passed over.
void PassOver(AgendaOut* ao, int why) { ao->Passed[why]++; }

// Writes the directory change of a directory line: "cd /pub/" and the
// line's characters 8 to 40, with its line end when that falls among them.
void ChangeDirectory(AgendaOut* ao, const char* line, int len) {
    int end = len < DIREND ? len : DIREND;
    int n = end - DIRSKIP;
    const char* path = line + DIRSKIP;
    int text = (n > 0 && path[n - 1] == '\n') ? n - 1 : n;
    if (HasControl(path, text)) {
        ao->SkipFiles = 1;
        return;
    }
    char cmd[CMDROOM];
    std::memcpy(cmd, "cd /pub/", 8);
    std::memcpy(cmd + 8, path, (std::size_t)text);
    if (MisreadCommand(cmd, 8 + text, "cd /")) {
        ao->SkipFiles = 1;
        return;
    }
    ao->SkipFiles = 0;
    PutAgenda(ao, "\n", 1);
    PutAgenda(ao, "cd /pub/", 8);
    PutAgenda(ao, path, n);
}

// Tells whether the line's columns 27 to 30 are all digits.
int HasDateColumns(const char* line, int len) {
    if (len < DATECOL + DATELEN) return 0;
    for (int i = DATECOL; i < DATECOL + DATELEN; i++)
        if (line[i] < '0' || line[i] > '9') return 0;
    return 1;
}

// Writes the fetch of a file line: "get " and the text up to its first blank.
void FetchFile(AgendaOut* ao, const char* line, int len) {
    int n = 0;
    while (n < len && line[n] != ' ' && line[n] != '\n') n++;
    ao->Files++;
    if (ao->SkipFiles) return PassOver(ao, PASS_DIRECTORY);
    if (!IsPlainFileName(line, n)) return PassOver(ao, PASS_NAME);
    char cmd[4 + LOGLINE];
    std::memcpy(cmd, "get ", 4);
    std::memcpy(cmd + 4, line, (std::size_t)n);
    if (MisreadCommand(cmd, 4 + n, "get ")) return PassOver(ao, PASS_MISREAD);
    if (ao->LastByte != '\n') PutAgenda(ao, "\n", 1);
    PutAgenda(ao, "get ", 4);
    PutAgenda(ao, line, n);
}

}  // namespace

int ReadLogLine(std::FILE* in, char* line) {
    int n = 0;
    while (n < LOGLINE - 1) {
        int c = getc_unlocked(in);
        if (c == EOF) break;
        if (c == '\r') {
            int d = getc_unlocked(in);
            if (d == '\n') c = '\n';
            else if (d != EOF) ungetc(d, in);
        }
        line[n++] = (char)c;
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n;
}

int IsUnterminated(const char* line, int len) {
    return len > 0 && len < LOGLINE - 1 && line[len - 1] != '\n';
}

void BeginAgenda(AgendaOut* ao, std::FILE* out, const char* site, std::FILE* warn) {
    ao->fp = out;
    ao->LastByte = -1;
    ao->SkipFiles = 0;
    ao->LineNo = 0;
    ao->warn = warn;
    ao->Files = 0;
    for (long& n : ao->Passed) n = 0;
    PutAgenda(ao, "ftp ", 4);
    PutAgenda(ao, site, (int)std::strlen(site));
}

void ConvertLine(AgendaOut* ao, const char* line, int len) {
    if (memmem(line, (size_t)len, DirMark, sizeof DirMark - 1)) ChangeDirectory(ao, line, len);
    else if (HasDateColumns(line, len)) FetchFile(ao, line, len);
}

int ConvertLog(AgendaOut* ao, std::FILE* in) {
    char line[LOGLINE];
    int len;
    while ((len = ReadLogLine(in, line)) > 0) {
        if (IsUnterminated(line, len)) break;
        ao->LineNo++;
        ConvertLine(ao, line, len);
    }
    ReportPassedOver(ao);
    return std::ferror(in) ? -1 : 0;
}

void ReportPassedOver(const AgendaOut* ao) {
    static const char* const Why[PASS_REASONS] = {
        "whose get line MORVANE would read as another command (a keyword, STOP or //)",
        "whose name starts with |, - or ., or holds a /, a control byte or a character no DOS name holds",
        "in a directory whose line MORVANE would misread",
    };
    long total = 0;
    for (long n : ao->Passed) total += n;
    if (!ao->warn || total == 0) return;
    std::fprintf(ao->warn, " Passed over %ld of %ld chosen files:", total, ao->Files);
    const char* sep = " ";
    for (int r = 0; r < PASS_REASONS; r++) {
        if (ao->Passed[r] == 0) continue;
        std::fprintf(ao->warn, "%s%ld %s", sep, ao->Passed[r], Why[r]);
        sep = "; ";
    }
    std::fputs("\n", ao->warn);
}

int IsPlainFileName(const char* name, int len) {
    // What a DOS name may hold besides letters and digits, and the . + , =
    // that were always let through.
    static const char Allowed[] = "!#$%&'()-@^_`{}~.+,=";
    if (len <= 0 || name[0] == '.' || name[0] == '-' || name[0] == '|') return 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = (unsigned char)name[i];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (c == '\0' || !std::strchr(Allowed, c))) return 0;
    }
    return 1;
}
