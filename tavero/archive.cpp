// TAVERO's archive list: paths, list-line parsing, the data stream, the
// index file (load, build, write) and one directory's files.
#include "tavero/archive.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pc/dos.h"
#include "pc/renderer.h"
#include "tavero/screen.h"

char DataPath[kPathRoom];
char IndexPath[kPathRoom];
char ConfigPath[kPathRoom];

DirEntry* FirstDirectory;
DirEntry* LastDirectory;
long DirectoryCount;

namespace {

// Status codes raised here besides those of the screen services.
constexpr std::uint16_t kNoFile = 2, kNoDirectory = 3;
constexpr std::uint16_t kSeekFailed = 804;
constexpr std::uint16_t kDiskFull = 523;  // a write refused for want of room
constexpr std::uint16_t kNoMemory = StatusNoMemory;
constexpr std::uint16_t kInvalidName = StatusBadFileName, kInvalidDirectory = StatusBadDirectoryName;
constexpr std::uint16_t kCanceled = StatusCanceled, kInvalidIndex = StatusBadIndex,
                        kStaleIndex = StatusIndexMismatch, kEmptyData = StatusDataEmpty,
                        kEmptyIndex = StatusIndexEmpty;

constexpr char kIndexMagic[8] = {'T', 'A', 'V', 'E', 'R', 'O', '0', '1'};
constexpr char kCtrlZ = 26;
constexpr int kLineRoom = kMaxListLine + 1;

// The data file as a read stream: a descriptor, a buffer, and the file
// offset of the buffer's first byte, so every line's offset is exact.
struct DataStream {
    int Fd = -1;
    std::uint32_t BufStart = 0;  // file offset of Buf[0]
    int Len = 0;                 // bytes in Buf
    int At = 0;                  // next byte to read
    bool Ended = false;          // a Ctrl-Z line ended the data
    char Buf[1 << 16];
};
DataStream Data;

// Fills the stream's buffer with the next bytes of the file; returns the
// number read, 0 at the end of the file, or -1 with errno set.
int RefillData() {
    Data.BufStart += static_cast<std::uint32_t>(Data.Len);
    Data.Len = Data.At = 0;
    for (;;) {
        ssize_t n = ::read(Data.Fd, Data.Buf, sizeof Data.Buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) Data.Len = static_cast<int>(n);
        return static_cast<int>(n);
    }
}

// A list line as read: its kept characters (at most 254, not terminated)
// and what it took in the file.
struct LineView {
    const char* Text;
    int Kept;              // characters kept, at most 254
    std::uint32_t Bytes;   // bytes the line took, line end included
    std::uint32_t Length;  // characters of the line without its line end
};

// Reads the next line of the data: a line ends at LF, a CR before the LF
// (or before the end of the file) belongs to the line end, and the last
// line may lack its end. At most 254 characters are kept; the rest of a
// longer line is skipped, so it still counts as one line and every later
// offset stays exact. The view points into the stream's buffer, or into
// a spill buffer when the line crosses a refill; it lasts until the next
// read. Returns 1 for a line, 0 at the end of the data (end of file or a
// line beginning with Ctrl-Z), or the negative DOS error of a failed read.
int ReadDataLine(LineView* view) {
    static char spill[kLineRoom];
    if (Data.Ended) return 0;
    const char* text = nullptr;
    int kept = 0;
    std::uint32_t taken = 0;  // the line's bytes before its LF
    bool ended = false;       // an LF was found
    char last = 0;
    for (;;) {
        if (Data.At == Data.Len) {
            int n = RefillData();
            if (n < 0) return -static_cast<int>(DosCallStatus(errno));
            if (n == 0) break;
        }
        const char* from = Data.Buf + Data.At;
        int avail = Data.Len - Data.At;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(avail)));
        int part = lf ? static_cast<int>(lf - from) : avail;
        if (taken == 0 && lf) {
            text = from;  // the whole line lies in the buffer
            kept = part < kMaxListLine ? part : kMaxListLine;
        } else {
            if (text && text != spill) {
                std::memcpy(spill, text, static_cast<size_t>(kept));
            }
            int copy = part < kMaxListLine - kept ? part : kMaxListLine - kept;
            std::memcpy(spill + kept, from, static_cast<size_t>(copy));
            kept += copy;
            text = spill;
        }
        taken += static_cast<std::uint32_t>(part);
        if (part > 0) last = from[part - 1];
        Data.At += part;
        if (lf) {
            Data.At += 1;
            ended = true;
            break;
        }
    }
    if (taken == 0 && !ended) return 0;
    std::uint32_t chars = taken;
    if (chars > 0 && last == '\r') {
        --chars;
        if (static_cast<std::uint32_t>(kept) > chars) kept = static_cast<int>(chars);
    }
    if (kept > 0 && text[0] == kCtrlZ) {
        Data.Ended = true;
        return 0;
    }
    view->Text = text ? text : spill;
    view->Kept = kept;
    view->Bytes = taken + (ended ? 1 : 0);
    view->Length = chars;
    return 1;
}

// Positions the data stream at a file offset, keeping the buffer when the
// offset lies inside it. Returns 0 or the status of the failed seek.
std::uint16_t SeekData(std::uint32_t offset) {
    Data.Ended = false;
    if (offset >= Data.BufStart && offset <= Data.BufStart + static_cast<std::uint32_t>(Data.Len)) {
        Data.At = static_cast<int>(offset - Data.BufStart);
        return 0;
    }
    if (::lseek(Data.Fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        int code = errno ? DosCallStatus(errno) : 0;
        return code ? static_cast<std::uint16_t>(code) : kSeekFailed;
    }
    Data.BufStart = offset;
    Data.Len = Data.At = 0;
    return 0;
}

// The bits of the 16 bytes at p (fewer when len < 16) that are a comma,
// a quote, a NUL or a CR: the only bytes the field splitter acts on.
inline unsigned SpecialMask(const char* p, int len) {
    char pad[16] = {};
    if (len < 16) {
        std::memcpy(pad, p, static_cast<size_t>(len));
        p = pad;
    }
    unsigned mask = 0;
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
    for (int i = 0; i < 16; ++i)
        if (p[i] == ',' || p[i] == '"' || p[i] == '\0' || p[i] == '\r') mask |= 1u << i;
#endif
    return len < 16 ? mask & ((1u << len) - 1) : mask;
}

// Copies a few bytes without a library call: the fields are short, and
// their pieces are copied in overlapping words that stay within [0, n).
inline void CopyShort(char* to, const char* from, int n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
        for (int i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, static_cast<size_t>(n));
    }
}

// Where one field of a line goes: a text of `room` characters and its
// terminator, or nowhere (dest null) for a field that is not wanted.
struct FieldDest {
    char* dest;
    int room;
};

// Splits a line's characters into its first `count` fields, left to right:
// a field ends at an unquoted comma (consumed) or the end of the line; a
// quote switches quoting and is dropped; a NUL or CR is kept as a blank;
// characters beyond a field's room are skipped. Field 2 is stored right
// after field 1, in what field 1 leaves of its room, so the two make the
// directory name. Fields the line does not reach are empty. The line is
// looked at sixteen bytes at a time, acting only on its special bytes.
// `lengths`, when given, gets each field's stored length.
void SplitFields(const char* text, int kept, FieldDest* fields, int count, int* lengths) {
    int f = 0, n = 0, prev = 0;
    bool quoting = false;
    auto append = [&](const char* from, int len) {
        int take = len < fields[f].room - n ? len : fields[f].room - n;
        if (take > 0) {
            CopyShort(fields[f].dest + n, from, take);
            n += take;
        }
    };
    auto finish = [&] {
        if (fields[f].dest) fields[f].dest[n] = '\0';
        if (lengths) lengths[f] = n;
        if (f == 0 && count > 1) fields[1] = {fields[0].dest + n, fields[0].room - n};
        ++f;
        n = 0;
        quoting = false;
    };
    for (int base = 0; base < kept; base += 16) {
        for (unsigned mask = SpecialMask(text + base, kept - base); mask; mask &= mask - 1) {
            int i = base + __builtin_ctz(mask);
            append(text + prev, i - prev);
            prev = i + 1;
            char c = text[i];
            if (c == '"') {
                quoting = !quoting;
            } else if (c != ',') {
                append(" ", 1);  // a NUL or CR
            } else if (quoting) {
                append(",", 1);
            } else {
                finish();
                if (f == count) return;
            }
        }
    }
    append(text + prev, kept - prev);
    while (f < count) finish();
}

// Fills the entry's texts from the eight fields of a line's characters;
// `lengths` (8 of them, fields 1 and 2 together in the first) if given.
void ParseListText(const char* text, int kept, FileEntry* entry, int* lengths = nullptr) {
    FieldDest fields[8] = {
        {entry->Directory, kDirNameRoom - 1}, {nullptr, 0}, {entry->Name, 12}, {entry->Field4, 2},
        {entry->Size, 7}, {entry->Type, 1}, {entry->Date, 6}, {entry->Description, 46},
    };
    SplitFields(text, kept, fields, 8, lengths);
    if (lengths) lengths[0] += lengths[1];
}

// The bits of the 16 bytes at p (fewer when len < 16) that are a quote
// and those that are a comma: all that decides where a field ends.
inline void QuoteCommaMasks(const char* p, int len, unsigned* quotes, unsigned* commas) {
    char pad[16] = {};
    if (len < 16) {
        std::memcpy(pad, p, static_cast<size_t>(len));
        p = pad;
    }
    unsigned q = 0, c = 0;
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    c = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
#else
    for (int i = 0; i < 16; ++i) {
        if (p[i] == '"') q |= 1u << i;
        if (p[i] == ',') c |= 1u << i;
    }
#endif
    unsigned valid = len < 16 ? (1u << len) - 1 : 0xFFFFu;
    *quotes = q & valid;
    *commas = c & valid;
}

// The places of the first `want` commas outside quotes at or after `from`,
// where a field begins, into ends[]; returns how many there were. Quoting
// is off where a field begins (a field ends only at a comma outside
// quotes) and every quote flips it, so bit i of the prefix XOR of a
// block's quote bits tells whether character i is quoted.
int FieldEnds(const char* text, int kept, int from, int* ends, int want) {
    int found = 0;
    unsigned quoted = 0;  // all ones while quoting is on at the block's start
    for (int base = from; base < kept; base += 16) {
        unsigned quotes, commas;
        QuoteCommaMasks(text + base, kept - base, &quotes, &commas);
        unsigned inside = quotes;
        inside ^= inside << 1;
        inside ^= inside << 2;
        inside ^= inside << 4;
        inside ^= inside << 8;
        for (unsigned bits = commas & ~(inside ^ quoted) & 0xFFFFu; bits; bits &= bits - 1) {
            ends[found++] = base + std::countr_zero(bits);
            if (found == want) return found;
        }
        if (inside & 0x8000u) quoted = ~quoted;
    }
    return found;
}

// Whether any of the 8 bytes of a word is a quote, a NUL or a CR.
inline bool HasSpecialByte(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
    return has_zero(v) || has_zero(v ^ (kOnes * '"')) || has_zero(v ^ (kOnes * '\r'));
}

// Whether n bytes are the same at a and b, compared a word at a time.
inline bool SameBytes(const char* a, const char* b, int n) {
    std::uint64_t x, y;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    if (i == n) return true;
    if (n >= 8) {  // the last word overlaps the one before
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A zero-padded date of up to 7 bytes as a number that orders as the
// texts compare (byte by byte, unsigned, a shorter text first).
inline std::uint64_t DateKey(const char* date) {
    std::uint64_t v;
    std::memcpy(&v, date, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// What the index build needs of one line, as ParseListLine would give it:
// the directory name (fields 1+2) and the date (field 7). Lines of one
// directory mostly begin with the very same bytes up to the comma that
// ends field 2; those bytes alone decide the name, so a line that begins
// with the previous line's such bytes has its name without parsing them.
struct BuildLine {
    char Directory[kDirNameRoom];  // the name of the latest line
    std::uint64_t Date = 0;        // DateKey of the latest line's date
    std::uint64_t Newest = 0;      // DateKey of the last entry's newest
    char Prefix[kLineRoom];        // its first bytes up to field 3
    int PrefixLength = 0;          // 0: none (the line had no field 3)
};

// Fills the build's directory and date from a line; returns whether the
// directory name is the one the previous line gave.
bool ParseBuildLine(const LineView& line, BuildLine* b) {
    const char* text = line.Text;
    const int kept = line.Kept;
    int field3;
    bool same = b->PrefixLength > 0 && kept >= b->PrefixLength && SameBytes(text, b->Prefix, b->PrefixLength);
    if (same) {
        field3 = b->PrefixLength;
    } else {
        FieldDest name[2] = {{b->Directory, kDirNameRoom - 1}, {nullptr, 0}};
        SplitFields(text, kept, name, 2, nullptr);
        int ends[2];
        field3 = FieldEnds(text, kept, 0, ends, 2) == 2 ? ends[1] + 1 : -1;
        b->PrefixLength = field3 > 0 ? field3 : 0;
        std::memcpy(b->Prefix, text, static_cast<size_t>(b->PrefixLength));
    }
    // Field 7 lies after the fourth comma from field 3 up to the fifth.
    b->Date = 0;
    int ends[5];
    int found = field3 < 0 ? 0 : FieldEnds(text, kept, field3, ends, 5);
    if (found < 4) return same;
    int from = ends[3] + 1;
    int to = found == 5 ? ends[4] : kept;
    std::uint64_t key = 0;
    bool plain = false;
    if (to - from == 6) {  // the usual YYMMDD, taken in two loads
        std::uint32_t head;
        std::uint16_t tail;
        std::memcpy(&head, text + from, 4);
        std::memcpy(&tail, text + from + 4, 2);
        std::uint64_t bytes = head | static_cast<std::uint64_t>(tail) << 32;
        if constexpr (std::endian::native == std::endian::little) {
            // Two filler bytes that are none of the bytes looked for.
            plain = !HasSpecialByte(bytes | 0x4141000000000000u);
            key = __builtin_bswap64(bytes);
        }
    }
    if (!plain && to - from < 6) {
        plain = true;
        for (int i = from; plain && i < to; ++i) {
            char c = text[i];
            plain = c != '"' && c != '\0' && c != '\r';
            key |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (56 - 8 * (i - from));
        }
    }
    if (!plain) {
        char date[8] = {};
        FieldDest field[1] = {{date, 6}};
        SplitFields(text + from, kept - from, field, 1, nullptr);
        key = DateKey(date);
    }
    b->Date = key;
    return same;
}

// Writes a date kept as its DateKey back as a zero-padded text of 7.
void PutDate(char* text, std::uint64_t key) {
    for (int i = 0; i < 7; ++i) text[i] = static_cast<char>(key >> (56 - 8 * i));
}

// Writes all of `size` bytes; returns 0 or the DOS error.
std::uint16_t WriteFull(int fd, const unsigned char* buf, long size) {
    long put = 0;
    while (put < size) {
        ssize_t n = ::write(fd, buf + put, static_cast<size_t>(size - put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ENOSPC ? kDiskFull : DosCallStatus(errno);
        put += n;
    }
    return 0;
}

// Little-endian field access of index bytes.
std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends a zero-filled directory entry to the complete list; none when
// memory is short.
DirEntry* AppendDirectory() {
    DirEntry* d = new (std::nothrow) DirEntry{};
    if (!d) return nullptr;
    d->Prev = LastDirectory;
    if (LastDirectory) LastDirectory->Next = d; else FirstDirectory = d;
    LastDirectory = d;
    ++DirectoryCount;
    return d;
}

// Frees the complete list of directories.
void FreeDirectories() {
    for (DirEntry* d = FirstDirectory; d;) {
        DirEntry* next = d->Next;
        delete d;
        d = next;
    }
    FirstDirectory = LastDirectory = nullptr;
    DirectoryCount = 0;
}

// Builds the display line of every directory.
void MakeDirectoryLines() {
    for (DirEntry* d = FirstDirectory; d; d = d->Next) MakeDirectoryLine(d);
}

// Checks that one index record can belong to a data file of `size` bytes
// whose previous directory ended no later than `floor`: texts terminated,
// a positive count, and lines that lie inside the file in order.
bool RecordFits(const unsigned char* rec, std::uint32_t size, std::uint64_t* floor) {
    if (!std::memchr(rec, 0, kDirNameRoom) || !std::memchr(rec + 25, 0, 7)) return false;
    std::uint32_t offset = Get32(rec + 32);
    auto count = static_cast<std::int16_t>(Get16(rec + 36));
    if (count <= 0 || offset < *floor || offset >= size) return false;
    *floor = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count);
    return *floor <= size;
}

// Opens a file for creating (truncating), turning DOS codes 2 and 3 into
// 521 and 522 as the create call reports them. Returns the descriptor or
// -1 with *status set.
int CreateFile(const char* path, std::uint16_t* status) {
    int fd = ::open(pc::host_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    int code = errno == ENOENT ? pc::dos_path_error(path, errno) : DosCallStatus(errno);
    *status = static_cast<std::uint16_t>(code == 2 ? kInvalidName : code == 3 ? kInvalidDirectory : code);
    return -1;
}

}  // namespace

// Reads exactly `size` bytes unless the file ends first; returns the count
// read or -1 with errno set.
long ReadFull(int fd, unsigned char* buf, long size) {
    long got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

// The status of a directory search that found nothing: 3 when the path's
// directory does not exist, else 2 (no matching file).
std::uint16_t FindFailure(const char* path) {
    return pc::dos_path_error(path, ENOENT) == kNoDirectory ? kNoDirectory : kNoFile;
}

// ---------------------------------------------------------------- paths

namespace {

// A DOS path in its four parts.
struct PathParts {
    char Drive[kPathRoom];
    char Dir[kPathRoom];
    char Base[kPathRoom];
    char Ext[kPathRoom];
};

// Splits a path as DOS does: drive letter and colon, directory up to and
// including the last backslash (or slash), base name, extension from the
// last dot of the name. A name of "." or ".." belongs to the directory; a
// name ending in a lone dot has the extension "." (meaning none).
void SplitPath(const char* path, PathParts* parts) {
    *parts = PathParts{};
    const char* p = path;
    if (p[0] && p[1] == ':') {
        std::memcpy(parts->Drive, p, 2);
        p += 2;
    }
    const char* name = p;
    for (const char* q = p; *q; ++q)
        if (*q == '\\' || *q == '/') name = q + 1;
    std::memcpy(parts->Dir, p, static_cast<size_t>(name - p));
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) {
        std::snprintf(parts->Dir + (name - p), kPathRoom - static_cast<size_t>(name - p), "%s\\", name);
        return;
    }
    const char* dot = std::strrchr(name, '.');
    if (!dot) dot = name + std::strlen(name);
    std::memcpy(parts->Base, name, static_cast<size_t>(dot - name));
    std::snprintf(parts->Ext, kPathRoom, "%s", dot);
}

// Fills an empty part from a default.
void Default(char* part, const char* value) {
    if (!part[0]) std::snprintf(part, kPathRoom, "%s", value);
}

// Joins the four parts into `path`; a lone "." extension stands for none.
// Returns false when the result would not fit in 79 characters.
bool JoinPath(const PathParts& parts, char* path) {
    const char* ext = std::strcmp(parts.Ext, ".") ? parts.Ext : "";
    int n = std::snprintf(path, kPathRoom, "%s%s%s%s", parts.Drive, parts.Dir, parts.Base, ext);
    return n >= 0 && n < kPathRoom;
}

// Prints the refusal of a path that does not fit and ends the program.
[[noreturn]] void PathTooLong(const char* text) {
    std::printf("Path name too long:\n%s\n", text);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

// Upper-cases a path in place and replaces logical names, at most 8 times.
bool ExpandLogicalPath(char* text, int room) {
    if (room <= 0) return false;
    bool whole = true;
    std::string s;
    for (const char* p = text; *p; ++p) s += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    auto cut = [&] {
        if (s.size() > static_cast<size_t>(room - 1)) {
            s.resize(static_cast<size_t>(room - 1));
            whole = false;
        }
    };
    cut();
    for (int pass = 0; pass < 8; ++pass) {
        size_t colon = s.find(':');
        if (colon == std::string::npos) break;
        const char* value = std::getenv(s.substr(0, colon).c_str());
        if (!value) break;
        std::string next;
        for (const char* p = value; *p; ++p) next += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        std::string rest = s.substr(colon + 1);
        if (!next.empty() && next.back() == '\\' && !rest.empty() && rest[0] == '\\') next.pop_back();
        s = next + rest;
        cut();
    }
    std::memcpy(text, s.c_str(), s.size() + 1);
    return whole;
}

// Works out the three paths: argument, else variable, else empty; then the
// missing parts filled from the defaults and from each other.
void ResolvePaths(int argc, char** argv) {
    static const char* const kVariables[3] = {"TAVDAT", "TAVDEX", "TAVCON"};
    char* const paths[3] = {DataPath, IndexPath, ConfigPath};
    PathParts parts[3];
    for (int i = 0; i < 3; ++i) {
        const char* given = argc > i + 1 ? argv[i + 1] : std::getenv(kVariables[i]);
        if (!given) given = "";
        char text[kPathRoom];
        std::snprintf(text, sizeof text, "%s", given);
        if (std::strlen(given) >= sizeof text || !ExpandLogicalPath(text, kPathRoom)) PathTooLong(given);
        SplitPath(text, &parts[i]);
    }
    PathParts& data = parts[0];
    PathParts& index = parts[1];
    PathParts& config = parts[2];
    Default(data.Base, "SIMIBM");
    Default(data.Ext, ".IDX");
    Default(index.Drive, data.Drive);
    Default(index.Dir, data.Dir);
    Default(index.Base, data.Base);
    Default(index.Ext, ".X");
    Default(config.Drive, index.Drive);
    Default(config.Dir, index.Dir);
    Default(config.Base, "TAVERO");
    Default(config.Ext, ".CON");
    for (int i = 0; i < 3; ++i) {
        if (!JoinPath(parts[i], paths[i])) {
            std::string whole = std::string(parts[i].Drive) + parts[i].Dir + parts[i].Base + parts[i].Ext;
            PathTooLong(whole.c_str());
        }
    }
}

// ---------------------------------------------------------------- lines

// Fills the entry's texts from the eight fields of one list line.
void ParseListLine(const char* line, FileEntry* entry) {
    size_t n = std::strlen(line);
    int kept = static_cast<int>(n < kMaxListLine ? n : kMaxListLine);
    ParseListText(line, kept, entry);
}

// Directory line: name in 24, two blanks, newest in at least 5, three
// blanks, the count right-aligned in 5.
void MakeDirectoryLine(DirEntry* entry) {
    std::snprintf(entry->Line, sizeof entry->Line, "%-*s  %-*s   %5d", 24, entry->Name, 5,
                  entry->Newest, static_cast<int>(entry->Count));
    entry->Text = entry->Line;
}

namespace {

// Lays out a file line from the entry's texts and their lengths (index as
// in ParseListText: 2 name, 4 size, 5 type, 6 date, 7 description).
void LayFileLine(FileEntry* entry, const int* lengths) {
    char* line = entry->Line;
    std::memset(line, ' ', 79);
    line[79] = '\0';
    CopyShort(line, entry->Name, lengths[2]);
    CopyShort(line + 20 - lengths[4], entry->Size, lengths[4]);
    CopyShort(line + 22, entry->Type, lengths[5]);
    CopyShort(line + 25, entry->Date, lengths[6]);
    CopyShort(line + 33, entry->Description, lengths[7]);
    entry->Text = entry->Line;
}

}  // namespace

// File line, exactly 79 characters as "%-12s %7s  %-1s  %-6s  %-46s" lays
// it out: name 1-12, size right-aligned 14-20, type 23, date 26-31,
// description 34-79.
void MakeFileLine(FileEntry* entry) {
    int lengths[8] = {};
    lengths[2] = static_cast<int>(std::strlen(entry->Name));
    lengths[4] = static_cast<int>(std::strlen(entry->Size));
    lengths[5] = static_cast<int>(std::strlen(entry->Type));
    lengths[6] = static_cast<int>(std::strlen(entry->Date));
    lengths[7] = static_cast<int>(std::strlen(entry->Description));
    LayFileLine(entry, lengths);
}

// ---------------------------------------------------------------- index

// Loads the directory list from an index file, checking its header and
// that its records can belong to the data file.
std::uint16_t LoadIndex(int fd, const IndexHeader& expected, FileRole* role) {
    *role = ReadingIndex;
    unsigned char head[kIndexHeaderSize];
    long got = ReadFull(fd, head, kIndexHeaderSize);
    if (got < 0) return static_cast<std::uint16_t>(DosCallStatus(errno));
    if (got < kIndexHeaderSize || std::memcmp(head, kIndexMagic, 8)) return kInvalidIndex;
    if (Get16(head + 8) != expected.Time || Get16(head + 10) != expected.Date ||
        Get32(head + 12) != expected.Size)
        return kStaleIndex;
    static unsigned char chunk[kIndexRecordSize * 1024];
    std::uint64_t floor = 0;
    long have = 0;
    for (;;) {
        long want = static_cast<long>(sizeof chunk) - have;
        long n = ReadFull(fd, chunk + have, want);
        if (n < 0) {
            FreeDirectories();
            return static_cast<std::uint16_t>(DosCallStatus(errno));
        }
        have += n;
        long used = 0;
        for (; have - used >= kIndexRecordSize; used += kIndexRecordSize) {
            const unsigned char* rec = chunk + used;
            if (!RecordFits(rec, expected.Size, &floor)) {
                FreeDirectories();
                return kInvalidIndex;
            }
            DirEntry* d = AppendDirectory();
            if (!d) {
                FreeDirectories();
                return kNoMemory;
            }
            std::memcpy(d->Name, rec, kDirNameRoom);
            std::memcpy(d->Newest, rec + 25, 7);
            d->Offset = Get32(rec + 32);
            d->Count = static_cast<std::int16_t>(Get16(rec + 36));
        }
        std::memmove(chunk, chunk + used, static_cast<size_t>(have - used));
        have -= used;
        // A short read is the end of the file; a partial record is ignored.
        if (n < want) break;
    }
    if (!FirstDirectory) return kEmptyIndex;
    return 0;
}

// Writes the header and one 38-byte record per directory.
std::uint16_t WriteIndex(int fd, const IndexHeader& expected) {
    static unsigned char chunk[kIndexRecordSize * 1024];
    std::memcpy(chunk, kIndexMagic, 8);
    Put16(chunk + 8, expected.Time);
    Put16(chunk + 10, expected.Date);
    Put32(chunk + 12, expected.Size);
    long have = kIndexHeaderSize;
    for (DirEntry* d = FirstDirectory; d; d = d->Next) {
        if (have + kIndexRecordSize > static_cast<long>(sizeof chunk)) {
            if (std::uint16_t st = WriteFull(fd, chunk, have)) return st;
            have = 0;
        }
        unsigned char* rec = chunk + have;
        std::memset(rec, 0, kIndexRecordSize);
        std::memcpy(rec, d->Name, std::strlen(d->Name));
        std::memcpy(rec + 25, d->Newest, std::strlen(d->Newest));
        Put32(rec + 32, d->Offset);
        Put16(rec + 36, static_cast<std::uint16_t>(d->Count));
        have += kIndexRecordSize;
    }
    return WriteFull(fd, chunk, have);
}

// The progress text as the terminal last got it, so that an unchanged
// percentage is neither laid out again nor sent again.
struct BuildProgress {
    int Shown = -1;       // the percentage on the screen, -1 for none yet
    bool Unsent = false;  // the screen holds text the terminal has not had
};

// Shows the build's progress: the share of the data file still to read.
// The terminal is brought up to date now and then, not at every check.
void ShowBuildProgress(std::uint32_t remaining, std::uint32_t size, BuildProgress* progress) {
    constexpr long long kProgressEvery = 50;  // real milliseconds
    int percent = size ? static_cast<int>(static_cast<std::uint64_t>(remaining) * 100 / size) : 0;
    if (percent != progress->Shown) {
        PrintArea(ListArea, 8, 10, "Percent data remaining: %-3d", percent);
        progress->Shown = percent;
        progress->Unsent = true;
    }
    if (progress->Unsent && pc::ms_since_flush() >= kProgressEvery) {
        pc::flush_screen();
        progress->Unsent = false;
    }
}

// Reads the whole data file and makes one directory entry per run of lines
// with the same directory name; a run of more lines than a count can hold
// goes on in a further entry of the same name.
std::uint16_t BuildIndex(const IndexHeader& expected, FileRole* role) {
    PrintArea(ListArea, 6, 10, "Creating index file %s", IndexPath);
    ShowLegend("ESC-Cancel");
    std::uint32_t remaining = expected.Size;
    std::uint32_t position = 0;
    unsigned long lines = 0;
    std::uint16_t st = SeekData(0);
    if (st) {
        *role = ReadingData;
        return st;
    }
    BuildLine parsed;
    BuildProgress progress;
    for (;;) {
        if (lines % 100 == 0) {
            if (DrainKeys(KeyEsc)) {
                *role = WritingIndex;
                return kCanceled;
            }
            ShowBuildProgress(remaining, expected.Size, &progress);
        }
        LineView line{};
        int r = ReadDataLine(&line);
        if (r < 0) {
            *role = ReadingData;
            return static_cast<std::uint16_t>(-r);
        }
        if (r == 0) break;
        // Offsets hold 32 bits: a list beyond 4 GiB ends there, every
        // offset kept exact.
        if (line.Bytes > UINT32_MAX - position) break;
        remaining = line.Length < remaining ? remaining - line.Length : 0;
        DirEntry* last = LastDirectory;
        bool same = ParseBuildLine(line, &parsed) || (last && !std::strcmp(last->Name, parsed.Directory));
        if (!same || last->Count == INT16_MAX) {
            last = AppendDirectory();
            if (!last) {
                *role = ReadingData;
                return kNoMemory;
            }
            std::memcpy(last->Name, parsed.Directory, sizeof last->Name);
            PutDate(last->Newest, parsed.Date);
            parsed.Newest = parsed.Date;
            last->Offset = position;
            last->Count = 1;
        } else {
            ++last->Count;
            if (parsed.Newest < parsed.Date) {
                PutDate(last->Newest, parsed.Date);
                parsed.Newest = parsed.Date;
            }
        }
        position += line.Bytes;
        ++lines;
    }
    if (!FirstDirectory) {
        *role = ReadingData;
        return kEmptyData;
    }
    return 0;
}

namespace {

// Whether a DOS path names the file open on a descriptor.
bool SameFile(int fd, const char* path) {
    struct stat open_file {}, named {};
    if (::fstat(fd, &open_file) != 0 || ::stat(pc::host_path(path).c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

// Opens the data file and loads, or builds and writes, the index.
std::uint16_t StartArchive(FileRole* role) {
    CloseArchive();
    ShowStatus("TAVERO 2.2");
    *role = ReadingData;
    std::optional<pc::FileInfo> info = pc::find_first(DataPath);
    if (!info) return FindFailure(DataPath);
    IndexHeader expected{};
    std::memcpy(expected.Magic, kIndexMagic, 8);
    expected.Time = info->time;
    expected.Date = info->date;
    expected.Size = info->size;
    // A directory is found by the search but cannot be opened as a file.
    if (info->directory) return static_cast<std::uint16_t>(DosCallStatus(EISDIR));
    Data.Fd = ::open(pc::host_path(DataPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (Data.Fd < 0) return static_cast<std::uint16_t>(DosCallStatus(errno));
    Data.BufStart = 0;
    Data.Len = Data.At = 0;
    Data.Ended = false;

    // An index path naming the list itself would have the list rewritten
    // as an index: it is refused, and nothing is written.
    if (SameFile(Data.Fd, IndexPath)) {
        *role = ReadingIndex;
        return static_cast<std::uint16_t>(DosCallStatus(EACCES));
    }
    int fd = ::open(pc::host_path(IndexPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int code = errno == ENOENT ? pc::dos_path_error(IndexPath, errno) : DosCallStatus(errno);
        if (code != kNoFile) {
            *role = ReadingIndex;
            return static_cast<std::uint16_t>(code);
        }
    } else {
        std::uint16_t st = LoadIndex(fd, expected, role);
        ::close(fd);
        if (st == 0) {
            MakeDirectoryLines();
            return 0;
        }
        FreeDirectories();
        if (st != kInvalidIndex && st != kStaleIndex) return st;
        ReportFileError(st, ReadingIndex);
        if (!AskYesNo("Want to rewrite this index file (N/Y)? ")) {
            *role = ReadingIndex;
            return kCanceled;
        }
        ClearArea(ListArea);
    }

    *role = WritingIndex;
    std::uint16_t st = 0;
    fd = CreateFile(IndexPath, &st);
    if (fd < 0) return st;
    st = BuildIndex(expected, role);
    if (st == 0) {
        MakeDirectoryLines();
        *role = WritingIndex;
        st = WriteIndex(fd, expected);
    }
    if (::close(fd) != 0 && st == 0) st = static_cast<std::uint16_t>(DosCallStatus(errno));
    return st;
}

// OpenArchive: StartArchive, ending the viewer on a fatal status.
void OpenArchive() {
    FileRole role = ReadingData;
    std::uint16_t st = StartArchive(&role);
    if (st) FatalError(st, role);
}

// ---------------------------------------------------------------- files

// Reads the directory's lines into a new complete list of file entries.
// The entries are made zero-filled in one block, linked in data-file order.
std::uint16_t LoadDirectoryFiles(const DirEntry* directory, FileEntry** first) {
    *first = nullptr;
    if (std::uint16_t st = SeekData(directory->Offset)) return st;
    if (directory->Count <= 0) return 0;
    FileEntry* block = new (std::nothrow) FileEntry[static_cast<size_t>(directory->Count)]();
    if (!block) return kNoMemory;
    FileEntry* tail = nullptr;
    for (int i = 0; i < directory->Count; ++i) {
        LineView line{};
        int r = ReadDataLine(&line);
        if (r < 0) {
            delete[] block;
            return static_cast<std::uint16_t>(-r);
        }
        if (r == 0) break;
        FileEntry* f = block + i;
        f->Prev = tail;
        if (tail) tail->Next = f;
        tail = f;
        int lengths[8];
        ParseListText(line.Text, line.Kept, f, lengths);
        LayFileLine(f, lengths);
    }
    if (!tail) {
        delete[] block;
        return 0;
    }
    *first = block;
    return 0;
}

// Frees a complete list of file entries made by LoadDirectoryFiles.
void FreeFiles(FileEntry* first) {
    delete[] first;
}

// Frees the directories and closes the data file.
void CloseArchive() {
    FreeDirectories();
    if (Data.Fd >= 0) ::close(Data.Fd);
    Data.Fd = -1;
    Data.BufStart = 0;
    Data.Len = Data.At = 0;
    Data.Ended = false;
}

// ---------------------------------------------------------------- errors

// Shows the two lines of a file error in the list area.
void ReportFileError(std::uint16_t status, FileRole role) {
    static const char* const kRoleText[3] = {
        "Error reading data file %s", "Error reading index file %s", "Error writing index file %s"};
    const char* path = role == ReadingData ? DataPath : IndexPath;
    if (role == WritingIndex) pc::dos_remove(IndexPath);
    if (status == kCanceled) return;
    PrintArea(ListArea, 6, 10, kRoleText[role], path);
    PrintArea(ListArea, 8, 10, "%s", StatusText(status));
}

// Shows the error and ends the viewer.
void FatalError(std::uint16_t status, FileRole role) {
    ReportFileError(status, role);
    EndViewer();
}
