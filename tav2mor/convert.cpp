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

// Writes what the staging buffer holds to the agenda.
void FlushStage(AgendaOut* ao) {
    if (ao->Staged > 0) fwrite_unlocked(ao->Stage, 1, ao->Staged, ao->fp);
    ao->Staged = 0;
}

// Writes n characters to the agenda as they are: into the staging buffer
// when a whole log is being converted, else straight to the stream.
void Emit(AgendaOut* ao, const char* s, std::size_t n) {
    if (!ao->Stage) {
        fwrite_unlocked(s, 1, n, ao->fp);
        return;
    }
    if (ao->Staged + n > AgendaOut::STAGE) FlushStage(ao);
    if (n > AgendaOut::STAGE) {
        fwrite_unlocked(s, 1, n, ao->fp);
        return;
    }
    std::memcpy(ao->Stage + ao->Staged, s, n);
    ao->Staged += n;
}

// Writes n characters to the agenda, each line feed as CR LF.
void PutAgenda(AgendaOut* ao, const char* s, int n) {
    const char* end = s + (n > 0 ? n : 0);
    for (const char* at = s; at < end;) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', (std::size_t)(end - at)));
        if (!lf) {
            Emit(ao, at, (std::size_t)(end - at));
            break;
        }
        Emit(ao, at, (std::size_t)(lf - at));
        Emit(ao, "\r\n", 2);
        at = lf + 1;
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
// character c are Word[Start[c]] up to Word[Start[c + 1]]. Pair holds a
// bit for each pair of characters that starts a word, so that most places
// are passed after one look.
struct WordIndex {
    unsigned char Pair[65536 / 8];
    unsigned char Start[257];
    unsigned char Word[NWORDS];
    unsigned char Len[NWORDS];
};

// The two characters at s as one number.
unsigned PairOf(const char* s) { return (unsigned char)s[0] << 8 | (unsigned char)s[1]; }

// The index of the agenda words, made on first use.
const WordIndex& AgendaIndex() {
    static const WordIndex idx = [] {
        WordIndex x{};
        int count[256] = {};
        for (int w = 0; w < NWORDS; w++) {
            count[(unsigned char)AgendaWords[w][0]]++;
            x.Len[w] = (unsigned char)std::strlen(AgendaWords[w]);
            unsigned pair = PairOf(AgendaWords[w]);
            x.Pair[pair >> 3] |= (unsigned char)(1u << (pair & 7));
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
    for (int i = 0; i + 1 < n; i++) {
        unsigned pair = PairOf(cmd + i);
        if (!(idx.Pair[pair >> 3] & (1u << (pair & 7)))) continue;
        unsigned char c = (unsigned char)cmd[i];
        for (int k = idx.Start[c]; k < idx.Start[c + 1]; k++) {
            int w = idx.Word[k];
            int len = idx.Len[w];
            if (i + len > n || cmd[i + 1] != AgendaWords[w][1] ||
                std::memcmp(cmd + i, AgendaWords[w], (std::size_t)len) != 0)
                continue;
            // Its own keyword at the start is what the command is meant to be.
            if (i == 0 && std::memcmp(AgendaWords[w], own, (std::size_t)len + 1) == 0) continue;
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
    // The line end before it, the command, and the path's own line end.
    char out[2 + CMDROOM + 2];
    char* cmd = out + 2;
    std::memcpy(out, "\r\ncd /pub/", 10);
    std::memcpy(cmd + 8, path, (std::size_t)text);
    // A path like the last one's (the log repeats it before each of its
    // files) has that one's answer.
    int refused;
    if (text == ao->DirLen && std::memcmp(path, ao->Dir, (std::size_t)text) == 0) {
        refused = ao->DirRefused;
    } else {
        refused = HasControl(path, text) || MisreadCommand(cmd, 8 + text, "cd /");
        std::memcpy(ao->Dir, path, (std::size_t)text);
        ao->DirLen = text;
        ao->DirRefused = refused;
    }
    if (refused) {
        ao->SkipFiles = 1;
        return;
    }
    ao->SkipFiles = 0;
    int size = 10 + text;
    if (text < n) {
        out[size++] = '\r';
        out[size++] = '\n';
    }
    Emit(ao, out, (std::size_t)size);
    ao->LastByte = n > 0 ? (unsigned char)path[n - 1] : '/';
}

// Tells whether "SimTel/" stands anywhere in the line's len characters:
// each of its slashes is looked at with the six characters before it.
int HasDirMark(const char* line, int len) {
    enum { MARKLEN = sizeof DirMark - 1 };
    const char* end = line + len;
    const char* from = line + (MARKLEN - 1);
    while (from < end) {
        const char* slash =
            static_cast<const char*>(std::memchr(from, '/', (std::size_t)(end - from)));
        if (!slash) return 0;
        if (std::memcmp(slash - (MARKLEN - 1), DirMark, MARKLEN - 1) == 0) return 1;
        from = slash + 1;
    }
    return 0;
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
    // Room for the line end before it, and the command.
    char out[2 + 4 + LOGLINE];
    char* cmd = out + 2;
    std::memcpy(out, "\r\nget ", 6);
    std::memcpy(cmd + 4, line, (std::size_t)n);
    if (MisreadCommand(cmd, 4 + n, "get ")) return PassOver(ao, PASS_MISREAD);
    // A plain name holds no line feed: the command's last byte is its own.
    if (ao->LastByte != '\n') Emit(ao, out, (std::size_t)(6 + n));
    else Emit(ao, cmd, (std::size_t)(4 + n));
    ao->LastByte = (unsigned char)line[n - 1];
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
    ao->DirLen = -1;
    ao->DirRefused = 0;
    ao->Stage = nullptr;
    ao->Staged = 0;
    PutAgenda(ao, "ftp ", 4);
    PutAgenda(ao, site, (int)std::strlen(site));
}

void ConvertLine(AgendaOut* ao, const char* line, int len) {
    if (HasDirMark(line, len)) ChangeDirectory(ao, line, len);
    else if (HasDateColumns(line, len)) FetchFile(ao, line, len);
}

int ConvertLog(AgendaOut* ao, std::FILE* in) {
    // The log is read in blocks; each line is cut out of the block as
    // ReadLogLine would read it (at most LOGLINE - 1 characters, its CR LF
    // turned into the line feed in place) and converted where it lies.
    constexpr std::size_t BLOCK = 1 << 18, ROOM = LOGLINE;
    static char block[BLOCK];
    static char stage[AgendaOut::STAGE];
    ao->Stage = stage;
    ao->Staged = 0;
    std::size_t have = 0, at = 0;
    bool end = false;
    for (;;) {
        if (!end && have - at < ROOM) {
            std::memmove(block, block + at, have - at);
            have -= at;
            at = 0;
            std::size_t want = BLOCK - have;
            std::size_t got = fread_unlocked(block + have, 1, want, in);
            have += got;
            end = got < want;
        }
        std::size_t left = have - at;
        if (left == 0) break;
        char* line = block + at;
        std::size_t scan = left < ROOM ? left : ROOM;
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', scan));
        std::size_t len = 0, used = 0;
        if (lf) {
            std::size_t q = (std::size_t)(lf - line);
            if (q > 0 && line[q - 1] == '\r') {
                line[q - 1] = '\n';
                len = q;
                used = q + 1;
            } else if (q < ROOM - 1) {
                len = used = q + 1;
            } else {
                lf = nullptr;  // a full piece comes before it
            }
        }
        if (!lf) len = used = left < ROOM - 1 ? left : ROOM - 1;
        at += used;
        if (IsUnterminated(line, (int)len)) break;
        ao->LineNo++;
        ConvertLine(ao, line, (int)len);
    }
    FlushStage(ao);
    ao->Stage = nullptr;
    ReportPassedOver(ao);
    return std::ferror(in) ? -1 : 0;
}

void ReportPassedOver(const AgendaOut* ao) {
    static const char* const Why[PASS_REASONS] = {
        "whose get line MORVANE would read as another command (a keyword, STOP or //)",
        "whose name starts with |, - or ., or holds a /, a control byte "
        "or a character no DOS name holds",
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
    // that were always let through; as a table of the bytes that pass.
    static const char Allowed[] = "!#$%&'()-@^_`{}~.+,=";
    static const struct Table {
        bool Pass[256];
    } table = [] {
        Table t{};
        for (int c = 0; c < 256; c++)
            t.Pass[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char* a = Allowed; *a; a++) t.Pass[(unsigned char)*a] = true;
        return t;
    }();
    if (len <= 0 || name[0] == '.' || name[0] == '-' || name[0] == '|') return 0;
    for (int i = 0; i < len; i++)
        if (!table.Pass[(unsigned char)name[i]]) return 0;
    return 1;
}
