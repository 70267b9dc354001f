// The converter's one pass over an output log (see convert.h).
#include "tav2mor/convert.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "scan/bytes.h"
#include "scan/halves.h"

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
constexpr const char* AgendaWords[] = {
    "waitfor ",    "WAITFOR ",    "execute ",   "EXECUTE ",   "usenetdl ",  "USENETDL ",  "hammer site", "HAMMER SITE",
    "orlane list", "ORLANE LIST", "today list", "TODAY LIST", "whois list", "WHOIS LIST", "magnus new",  "MAGNUS NEW",
    "KILL AREA",   "uqwk ",       "UQWK ",      "archie ",    "ARCHIE ",    "mail ",      "MAIL ",       "run ",
    "RUN ",        "login ",      "LOGIN ",     "wait ",      "WAIT ",      "send ",      "SEND ",       "cd /",
    "CD /",        "ftp ",        "FTP ",       "get ",       "GET ",       "put ",       "PUT ",        "goto term",
    "GOTO TERM",   "new ",        "NEW ",       "delete ",    "DELETE ",    "finger ",    "FINGER ",     "leech all",
    "LEECH ALL",   "download ",   "DOWNLOAD ",  "stop",       "STOP",       "//",
};

enum {
    NWORDS = sizeof AgendaWords / sizeof AgendaWords[0],
    // How far past its end a line given to the functions below may be read
    // (and a command's room written) 16 characters at a time; the buffers
    // of the log and of the agenda have this much more room.
    SLACK = 64,
};

// Writes what the staging buffer holds to the agenda.
void FlushStage(AgendaOut* ao) {
    if (ao->Staged > 0) fwrite_unlocked(ao->Stage, 1, ao->Staged, ao->fp);
    ao->Staged = 0;
}

// The staging buffer of the converting functions below.
alignas(64) char Staging[AgendaOut::STAGE];

// Room for a command of up to n characters (SLACK included) at the end of
// the staging buffer, handed to the agenda first when too full.
char* OutRoom(AgendaOut* ao, std::size_t n) {
    if (ao->Staged + n > AgendaOut::STAGE) FlushStage(ao);
    return ao->Stage + ao->Staged;
}

// Hands on the n characters written where OutRoom said.
void Commit(AgendaOut* ao, std::size_t n) { ao->Staged += n; }

// Writes n characters straight to the agenda (nothing is staged yet),
// each line feed as CR LF.
void PutAgenda(AgendaOut* ao, const char* s, int n) {
    const char* end = s + (n > 0 ? n : 0);
    for (const char* at = s; at < end;) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', (std::size_t)(end - at)));
        if (!lf) {
            fwrite_unlocked(at, 1, (std::size_t)(end - at), ao->fp);
            break;
        }
        fwrite_unlocked(at, 1, (std::size_t)(lf - at), ao->fp);
        fwrite_unlocked("\r\n", 1, 2, ao->fp);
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

// What each byte may be in a fetched name: one a DOS name may hold (letters,
// digits, the bytes of Allowed, and every byte from 0x80 to 0xFF, the
// code page's letters and signs), and the first of an agenda word made of
// such bytes only (the one kind of word that can start inside a name).
enum { NAME_BYTE = 1, WORD_START = 2 };

struct ByteTable {
    unsigned char Flags[256];
};

constexpr ByteTable MakeNameBytes() {
    // What a DOS name may hold besides letters and digits, and the . + , =
    // that were always let through.
    const char Allowed[] = "!#$%&'()-@^_`{}~.+,=";
    ByteTable t{};
    for (int c = 0; c < 256; c++)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80)
            t.Flags[c] = NAME_BYTE;
    for (const char* a = Allowed; *a; a++) t.Flags[(unsigned char)*a] = NAME_BYTE;
    for (const char* w : AgendaWords) {
        const char* b = w;
        while (*b && (t.Flags[(unsigned char)*b] & NAME_BYTE)) b++;
        if (!*b) t.Flags[(unsigned char)w[0]] |= WORD_START;
    }
    return t;
}

constexpr ByteTable NameBytes = MakeNameBytes();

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
    bool GetLeadFree;  // no word but "get " itself starts within the "get " of a command
};

// The two characters at s as one number.
constexpr unsigned PairOf(const char* s) { return (unsigned char)s[0] << 8 | (unsigned char)s[1]; }

constexpr WordIndex MakeAgendaIndex() {
    WordIndex x{};
    int count[256] = {};
    for (int w = 0; w < NWORDS; w++) {
        count[(unsigned char)AgendaWords[w][0]]++;
        x.Len[w] = (unsigned char)std::char_traits<char>::length(AgendaWords[w]);
        unsigned pair = PairOf(AgendaWords[w]);
        x.Pair[pair >> 3] |= (unsigned char)(1u << (pair & 7));
    }
    for (int c = 0; c < 256; c++) x.Start[c + 1] = (unsigned char)(x.Start[c] + count[c]);
    int fill[256] = {};
    for (int c = 0; c < 256; c++) fill[c] = x.Start[c];
    for (int w = 0; w < NWORDS; w++) x.Word[fill[(unsigned char)AgendaWords[w][0]]++] = (unsigned char)w;
    // A word that agrees with "get " from one of its places on, up to the
    // end of either, could be found there.
    const char Get[] = "get ";
    x.GetLeadFree = true;
    for (int i = 0; i < 4; i++)
        for (int w = 0; w < NWORDS; w++) {
            int k = 0;
            while (k < x.Len[w] && i + k < 4 && AgendaWords[w][k] == Get[i + k]) k++;
            bool own = i == 0 && x.Len[w] == 4 && k == 4;
            if ((k == x.Len[w] || i + k == 4) && !own) x.GetLeadFree = false;
        }
    return x;
}

// The index of the agenda words.
constexpr WordIndex AgendaIndex = MakeAgendaIndex();

// Tells whether MORVANE would read more into the command of n characters
// than the keyword `own` it begins with: another keyword, an end mark or a
// comment mark anywhere in it, or its own keyword a second time. Only the
// words starting at its characters from `from` to before `to` are looked
// for (the caller knows that none starts elsewhere).
int MisreadCommand(const char* cmd, int n, const char* own, int from, int to) {
    const WordIndex& idx = AgendaIndex;
    if (to > n - 1) to = n - 1;
    for (int i = from; i < to; i++) {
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

// Copies n characters.
void CopyOver(char* to, const char* from, int n) { std::memcpy(to, from, (std::size_t)n); }

// Tells whether n characters are the same.
bool SameOver(const char* a, const char* b, int n) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    return scan::FirstDifference(x, reinterpret_cast<const unsigned char*>(b), (std::size_t)n) == (std::size_t)n;
}

// The run of name bytes a line starts with, at most len long, and the first
// place in it where an agenda word made of name bytes could start (Len if
// none).
struct NameRun {
    int Len;
    int WordStart;
};

// The bytes a name holds, and those that start a word made of name bytes,
// as classes by halves for the scans' 16-at-a-time look.
constexpr scan::HalfClass NameHalves =
    scan::MakeHalfClass([](unsigned char c) { return (NameBytes.Flags[c] & NAME_BYTE) != 0; });
constexpr scan::HalfClass WordHalves =
    scan::MakeHalfClass([](unsigned char c) { return (NameBytes.Flags[c] & WORD_START) != 0; });
static_assert(NameHalves.Fits && WordHalves.Fits, "the name bytes fall in 8 classes");

// The run of name bytes a line starts with, 16 bytes at a time (up to 15
// bytes past len are read).
NameRun ScanName(const char* line, int len) {
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    int first = -1;  // the first word start
    for (int i = 0; i < len; i += 16) {
        const unsigned bad = ~scan::ClassMarks16(p + i, NameHalves) & 0xFFFFu;
        int stop = bad ? __builtin_ctz(bad) : 16;
        if (stop > len - i) stop = len - i;
        const unsigned starts = scan::ClassMarks16(p + i, WordHalves) & ((1u << stop) - 1);
        if (starts && first < 0) first = i + __builtin_ctz(starts);
        if (stop < 16) return {i + stop, first < 0 ? i + stop : first};
    }
    return {len, first < 0 ? len : first};
}

// Bits of where the line feeds and the slashes are in the words of 64
// bytes at p, the first byte the lowest bit.
void MarkBlock(const char* p, std::size_t words, std::uint64_t* lfs, std::uint64_t* slashes) {
    static constexpr scan::ByteSet kLf{'\n'}, kSlash{'/'};
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    scan::MarkWords(b, words, kLf, lfs);
    scan::MarkWords(b, words, kSlash, slashes);
}

// The first marked byte from bit `from` on, or `limit` when none is before it.
[[gnu::always_inline]] inline std::size_t NextMark(const std::uint64_t* bits, std::size_t from, std::size_t limit) {
    std::size_t w = from >> 6;
    std::uint64_t b = bits[w] >> (from & 63);
    std::size_t at = b ? from + (std::size_t)__builtin_ctzll(b) : limit;
    while (!b && (++w << 6) < limit) {
        b = bits[w];
        if (b) at = (w << 6) + (std::size_t)__builtin_ctzll(b);
    }
    return at < limit ? at : limit;
}

// Counts a chosen file passed over.
void PassOver(AgendaOut* ao, int why) { ao->Passed[why]++; }

// Writes the directory change of a directory line: "cd /pub/" and the
// line's characters 8 to 40, with its line end when that falls among them.
// The line has text characters before its line end (len when it has none).
[[gnu::always_inline]] inline void ChangeDirectory(AgendaOut* ao, const char* line, int len, int text) {
    int end = len < DIREND ? len : DIREND;
    int n = end - DIRSKIP;
    const char* path = line + DIRSKIP;
    int own = text < end ? text - DIRSKIP : n;  // the path without the line end
    // A path like the last one's (the log repeats it before each of its
    // files), line end and all, gives that one's command.
    if (n != ao->DirLen || own != ao->DirText || !SameOver(path, ao->Dir, own)) {
        char* cmd = ao->DirCmd + 2;
        std::memcpy(ao->DirCmd, "\r\ncd /pub/", 10);
        std::memcpy(cmd + 8, path, (std::size_t)own);
        ao->DirRefused = HasControl(path, own) || MisreadCommand(cmd, 8 + own, "cd /", 0, 8 + own);
        int size = 10 + own;
        if (own < n) {
            ao->DirCmd[size++] = '\r';
            ao->DirCmd[size++] = '\n';
        }
        ao->DirCmdLen = size;
        std::memcpy(ao->Dir, path, (std::size_t)own);
        ao->DirLen = n;
        ao->DirText = own;
    }
    if (ao->DirRefused) {
        ao->SkipFiles = 1;
        return;
    }
    ao->SkipFiles = 0;
    char* out = OutRoom(ao, sizeof ao->DirCmd + SLACK);
    CopyOver(out, ao->DirCmd, ao->DirCmdLen);
    Commit(ao, (std::size_t)ao->DirCmdLen);
    ao->LastByte = own < n ? '\n' : n > 0 ? (unsigned char)path[n - 1] : '/';
}

// Tells whether "SimTel/" stands anywhere in the line's len characters:
// each of its slashes is looked at with the six characters before it.
[[gnu::always_inline]] inline int HasDirMark(const char* line, int len) {
    enum { MARKLEN = sizeof DirMark - 1 };
    if (len >= MARKLEN && std::memcmp(line, DirMark, MARKLEN) == 0) return 1;
    const char* end = line + len;
    const char* from = line + (MARKLEN - 1);
    while (from < end) {
        const char* slash = static_cast<const char*>(std::memchr(from, '/', (std::size_t)(end - from)));
        if (!slash) return 0;
        if (std::memcmp(slash - (MARKLEN - 1), DirMark, MARKLEN - 1) == 0) return 1;
        from = slash + 1;
    }
    return 0;
}

// Tells whether the line's columns 27 to 30 are all digits: each byte less
// '0' is below 10, none adding 0x76 reaches 0x80.
int HasDateColumns(const char* line, int len) {
    static_assert(DATELEN == 4, "the columns as one 32-bit word");
    if (len < DATECOL + DATELEN) return 0;
    std::uint32_t w;
    std::memcpy(&w, line + DATECOL, 4);
    std::uint32_t d = w ^ 0x30303030u;  // the digits become 0 to 9, no other byte does
    return ((d | (d + 0x76767676u)) & 0x80808080u) == 0;
}

// Writes the fetch of a file line: "get " and the text up to its first blank
// (the text: the line's characters before its line end).
[[gnu::always_inline]] inline void FetchFile(AgendaOut* ao, const char* line, int text) {
    ao->Files++;
    if (ao->SkipFiles) return PassOver(ao, PASS_DIRECTORY);
    // The name: the bytes a name may hold, up to a blank or the line end;
    // any other byte before them, or a start IsPlainFileName refuses, and
    // the file is passed over.
    NameRun name = ScanName(line, text);
    int n = name.Len;
    if ((n < text && line[n] != ' ') || n == 0 || line[0] == '.' || line[0] == '-') return PassOver(ao, PASS_NAME);
    // Room for the line end before it, and the command.
    char* out = OutRoom(ao, 2 + 4 + LOGLINE + SLACK);
    int lead = 0;
    if (ao->LastByte != '\n') {
        out[0] = '\r';
        out[1] = '\n';
        lead = 2;
    }
    char* cmd = out + lead;
    std::memcpy(cmd, "get ", 4);
    CopyOver(cmd + 4, line, n);
    // Past "get ", only a word made of name bytes can start, at one of its
    // starting bytes; within "get ", none but its own as a rule.
    int from = AgendaIndex.GetLeadFree ? 4 + name.WordStart : 0;
    int misread = from < 3 + n && MisreadCommand(cmd, 4 + n, "get ", from, 4 + n);
    if (misread) return PassOver(ao, PASS_MISREAD);
    // A plain name holds no line feed: the command's last byte is its own.
    Commit(ao, (std::size_t)(lead + 4 + n));
    ao->LastByte = (unsigned char)line[n - 1];
}

// Converts one line that may be read SLACK characters past its end.
void ConvertPadded(AgendaOut* ao, const char* line, int len) {
    int text = len > 0 && line[len - 1] == '\n' ? len - 1 : len;
    if (HasDirMark(line, len)) ChangeDirectory(ao, line, len, text);
    else if (HasDateColumns(line, len)) FetchFile(ao, line, text);
}

// Where the lines of a log are taken from: the log is read into Buffer in
// blocks of LOGBLOCK, the n-th from byte n * LOGBLOCK of the log on, each
// behind the unused end of the one before (less than a line, moved in
// front of it). Where the line feeds and the slashes are is marked for a
// block at once, the bits counted from Buffer. SLACK bytes past Have can
// always be read.
struct Lines {
    static constexpr std::size_t ROOM = LOGLINE, CARRY = 128, SIZE = CARRY + LOGBLOCK + SLACK;
    std::FILE* In;
    const char* At;    // the next line
    const char* Have;  // the end of what is at hand
    bool End;          // nothing comes after Have
    char* Buffer;      // room SIZE, aligned to 64
    std::uint64_t* Lfs;
    std::uint64_t* Slashes;  // room SIZE / 64 each
};
static_assert(Lines::CARRY >= Lines::ROOM && Lines::CARRY % 64 == 0 && LOGBLOCK % 64 == 0 && SLACK >= 64,
              "room for the unused end of a block before the next, whole words of marks");

// Makes a line's room (ROOM bytes) ready at At, or all there is left.
void Refill(Lines* r) {
    std::size_t left = (std::size_t)(r->Have - r->At);
    char* block = r->Buffer + Lines::CARRY;
    std::memmove(block - left, r->At, left);
    std::size_t got = fread_unlocked(block, 1, LOGBLOCK, r->In);
    r->At = block - left;
    r->Have = block + got;
    r->End = got < LOGBLOCK;
    MarkBlock(r->Buffer, (Lines::CARRY + got + 63) / 64, r->Lfs, r->Slashes);
}

// Converts every line of the log; a last line without a line end is not used.
void ConvertLines(AgendaOut* ao, Lines* r) {
    constexpr std::size_t ROOM = Lines::ROOM;
    for (;;) {
        if (!r->End && (std::size_t)(r->Have - r->At) < ROOM) Refill(r);
        const char* line = r->At;
        std::size_t left = (std::size_t)(r->Have - line);
        if (left == 0) break;
        std::size_t from = (std::size_t)(line - r->Buffer);
        std::size_t scan = left < ROOM ? left : ROOM;
        std::size_t lf = NextMark(r->Lfs, from, from + scan) - from;
        // The line as ReadLogLine gives it is len long, its CR LF one line
        // end, and has text characters before its end.
        std::size_t len, text, used;
        if (lf == scan) {
            // No line end: a piece, or else the last line, cut short.
            len = text = used = scan < ROOM - 1 ? scan : ROOM - 1;
            if (IsUnterminated(line, (int)len)) break;
        } else if (lf > 0 && line[lf - 1] == '\r') {
            len = lf;
            text = lf - 1;
            used = lf + 1;
        } else if (lf < ROOM - 1) {
            len = used = lf + 1;
            text = lf;
        } else {
            len = text = used = ROOM - 1;  // a full piece, the line feed a line of its own
        }
        r->At += used;
        ao->LineNo++;
        if (len < DIRSKIP) continue;  // no room for a mark or a date
        if (NextMark(r->Slashes, from, from + len) < from + len && HasDirMark(line, (int)len))
            ChangeDirectory(ao, line, (int)len, (int)text);
        else if (HasDateColumns(line, (int)len)) FetchFile(ao, line, (int)text);
    }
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

int IsUnterminated(const char* line, int len) { return len > 0 && len < LOGLINE - 1 && line[len - 1] != '\n'; }

void BeginAgenda(AgendaOut* ao, std::FILE* out, const char* site, std::FILE* warn) {
    ao->fp = out;
    ao->LastByte = -1;
    ao->SkipFiles = 0;
    ao->LineNo = 0;
    ao->warn = warn;
    ao->Files = 0;
    for (long& n : ao->Passed) n = 0;
    ao->DirLen = ao->DirText = -1;
    ao->DirRefused = 0;
    ao->DirCmdLen = 0;
    ao->Stage = nullptr;
    ao->Staged = 0;
    PutAgenda(ao, "ftp ", 4);
    PutAgenda(ao, site, (int)std::strlen(site));
}

void ConvertLine(AgendaOut* ao, const char* line, int len) {
    char padded[(int)LOGLINE + (int)SLACK] = {};
    if (len > LOGLINE) len = LOGLINE;
    if (len > 0) std::memcpy(padded, line, (std::size_t)len);
    // Staged for this line alone when no log is being converted whole.
    bool alone = !ao->Stage;
    if (alone) {
        ao->Stage = Staging;
        ao->Staged = 0;
    }
    ConvertPadded(ao, padded, len);
    if (alone) {
        FlushStage(ao);
        ao->Stage = nullptr;
    }
}

int ConvertLog(AgendaOut* ao, std::FILE* in) {
    // Each line is cut out as ReadLogLine would read it (at most LOGLINE - 1
    // characters, its CR LF one line end) and converted where it lies,
    // looked at closer only when it holds a slash or could be a file line.
    alignas(64) static char buffer[Lines::SIZE];
    static std::uint64_t lfs[Lines::SIZE / 64], slashes[Lines::SIZE / 64];
    char* const block = buffer + Lines::CARRY;
    Lines lines = {in, block, block, false, buffer, lfs, slashes};
    ao->Stage = Staging;
    ao->Staged = 0;
    ConvertLines(ao, &lines);
    FlushStage(ao);
    ao->Stage = nullptr;
    ReportPassedOver(ao);
    return std::ferror(in) ? -1 : 0;
}

void ReportPassedOver(const AgendaOut* ao) {
    static const char BadName[] =
        "whose name starts with |, - or ., or holds a /, a control byte or a character no DOS "
        "name holds";
    static const char* const Why[PASS_REASONS] = {
        "whose get line MORVANE would read as another command (a keyword, STOP or //)",
        BadName,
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
    const unsigned char* bytes = NameBytes.Flags;
    if (len <= 0 || name[0] == '.' || name[0] == '-' || name[0] == '|') return 0;
    for (int i = 0; i < len; i++)
        if (!(bytes[(unsigned char)name[i]] & NAME_BYTE)) return 0;
    return 1;
}
