// A list line's fields: the splitter that fills a file entry, the display
// lines of both kinds of entry, and the index build's quick scan of a line
// for its directory name and date.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "scan/bytes.h"
#include "tavero/archive_internal.h"

namespace archive {

namespace {

// The bytes that decide where a field ends, and where a line does.
constexpr scan::ByteSet kQuote{'"'}, kComma{','}, kLineFeed{'\n'};

// The bits of the 16 bytes at p (fewer when len < 16) that are a comma,
// a quote, a NUL or a CR: the only bytes the field splitter acts on.
inline unsigned SpecialMask(const char* p, int len) {
    char pad[16] = {};
    if (len < 16) {
        std::memcpy(pad, p, static_cast<size_t>(len));
        p = pad;
    }
    static constexpr scan::ByteSet kSpecial{',', '"', '\0', '\r'};
    const unsigned mask = scan::Marks16(reinterpret_cast<const unsigned char*>(p), kSpecial);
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

// The bits of the 16 bytes at p (fewer when len < 16) that are a quote
// and those that are a comma: all that decides where a field ends.
inline void QuoteCommaMasks(const char* p, int len, unsigned* quotes, unsigned* commas) {
    char pad[16] = {};
    if (len < 16) {
        std::memcpy(pad, p, static_cast<size_t>(len));
        p = pad;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    const unsigned q = scan::Marks16(b, kQuote), c = scan::Marks16(b, kComma);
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

// The DateKey of field 7, the characters [from, to) of a line of `kept`
// characters, as the field splitter would store it (at most 6, quotes
// dropped, a NUL or CR as a blank).
inline std::uint64_t DateField(const char* text, int kept, int from, int to) {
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
    return key;
}

}  // namespace

void ParseListText(const char* text, int kept, FileEntry* entry, int* lengths) {
    FieldDest fields[8] = {
        {entry->Directory, kDirNameRoom - 1},
        {nullptr, 0},
        {entry->Name, 12},
        {entry->Field4, 2},
        {entry->Size, 7},
        {entry->Type, 1},
        {entry->Date, 6},
        {entry->Description, 46},
    };
    SplitFields(text, kept, fields, 8, lengths);
    if (lengths) lengths[0] += lengths[1];
}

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
    b->Date = DateField(text, kept, ends[3] + 1, found == 5 ? ends[4] : kept);
    return same;
}

// The quick way of the index build: whole lines at a time, by the scans
// (64 bytes at a time where the processor allows).
namespace {

// The bits of the 64 bytes at p that are a quote and a comma.
inline void QuoteCommaWindow(const char* p, std::uint64_t* quotes, std::uint64_t* commas) {
    scan::Marks64Both(reinterpret_cast<const unsigned char*>(p), kQuote, kComma, quotes, commas);
}

// Bit i set when an odd number of the quote bits 0..i are set.
inline std::uint64_t QuotedBits(std::uint64_t quotes) { return scan::PrefixXor64(quotes); }

// Whether the first n bytes at a and b are the same.
inline bool SamePrefix(const char* a, const char* b, int n) { return SameBytes(a, b, n); }

// The places of the LFs among n bytes into ends[], in order; returns how
// many there are. Lines are mostly longer than 64 bytes, so the first LF
// of every 64 bytes is put down without asking whether there is one.
int LineEnds(const char* bytes, int n, std::uint32_t* ends) {
    static std::uint64_t marks[DataStream::kBlock / 64 + 1];
    const std::size_t words = static_cast<std::size_t>(n / 64);
    scan::MarkWords(reinterpret_cast<const unsigned char*>(bytes), words, kLineFeed, marks);
    int count = 0, base = 0;
    for (; base + 64 <= n; base += 64) {
        std::uint64_t m = marks[base / 64];
        ends[count] = static_cast<std::uint32_t>(base + std::countr_zero(m));
        count += m != 0;
        for (m &= m - 1; m; m &= m - 1) ends[count++] = static_cast<std::uint32_t>(base + std::countr_zero(m));
    }
    for (; base < n; ++base)
        if (bytes[base] == '\n') ends[count++] = static_cast<std::uint32_t>(base);
    return count;
}

// The date of a line that begins with the `prefix` bytes up to field 3,
// when it lies within 64 bytes of there: into *date, with true; false
// when a fifth comma may lie further on (the line is left to the slow
// way). The 64 bytes from field 3 on must be readable (those past the
// line's `kept` characters are left out).
__attribute__((always_inline)) inline bool QuickLineDate(const char* text, int kept, int prefix, std::uint64_t* date) {
    std::uint64_t quotes, commas;
    QuoteCommaWindow(text + prefix, &quotes, &commas);
    const int after = kept - prefix;  // characters from field 3 on
    // Quoting is off where field 3 begins and every quote flips it.
    std::uint64_t open =
        commas & ~QuotedBits(quotes) & (after >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << after) - 1);
    // Field 7 lies after the fourth comma from field 3 up to the fifth.
    open &= open - 1;
    open &= open - 1;
    open &= open - 1;
    if (!open) {
        if (after > 64) return false;
        *date = 0;
        return true;
    }
    const int from = std::countr_zero(open) + 1;  // from field 3
    open &= open - 1;
    if (!open && after > 64) return false;  // a fifth comma may lie further on
    const int to = open ? std::countr_zero(open) : after;
    // The usual date: six digits, read in one load (the buffer goes on
    // beyond them).
    std::uint64_t six;
    std::memcpy(&six, text + prefix + from, 8);
    six &= 0xFFFFFFFFFFFFu;
    constexpr std::uint64_t kZeros = 0x303030303030u, kHighs = 0x808080808080u;
    const bool digits = (((six + 0x464646464646u) | (six - kZeros)) & kHighs) == 0;
    if (to - from == 6 && digits) *date = __builtin_bswap64(six);
    else *date = DateField(text, kept, prefix + from, prefix + to);
    return true;
}

int QuickRun(BuildLine* b, DirEntry* dir, std::uint32_t* position, std::uint32_t* remaining, int most) {
    // Where the buffer's lines end, found for the whole buffer at once,
    // so that no line waits for the look at the line before.
    static std::uint32_t ends[DataStream::kBlock];
    static int end_count = 0, next_end = 0;
    static std::uint64_t ends_of = ~std::uint64_t{0};
    const int prefix = b->PrefixLength;
    if (prefix <= 0 || Data.Ended) return 0;
    if (ends_of != Data.Fill) {
        ends_of = Data.Fill;
        end_count = LineEnds(Data.Buf, Data.Len, ends);
        next_end = 0;
    }
    int k = next_end, at = Data.At;
    while (k < end_count && static_cast<int>(ends[k]) < at) ++k;
    // Offsets hold 32 bits: near 4 GiB the lines are left to the slow
    // way, which ends the list there.
    if (*position > UINT32_MAX - static_cast<std::uint32_t>(DataStream::kBlock)) return 0;
    const char* const buf = Data.Buf;
    const char* const wanted = b->Prefix;
    std::uint32_t pos = *position;
    std::uint64_t shown = 0;  // characters of the lines taken, for *remaining
    std::uint64_t newest = b->Newest, date = b->Date;
    const int count = dir->Count;
    const int start = k;
    const int stop = std::min({end_count, k + most, k + (INT16_MAX - count)});
    for (; k < stop; ++k) {
        // The line's bytes before its LF: at most the characters kept.
        const int taken = static_cast<int>(ends[k]) - at;
        if (taken < prefix || taken > kMaxListLine) break;
        const char* text = buf + at;
        if (!SamePrefix(text, wanted, prefix)) break;
        // The prefix ends in a comma, so a CR ending the line lies after it.
        const int kept = text[taken - 1] == '\r' ? taken - 1 : taken;
        if (!QuickLineDate(text, kept, prefix, &date)) break;
        shown += static_cast<std::uint64_t>(kept);
        if (newest < date) newest = date;
        pos += static_cast<std::uint32_t>(taken) + 1;
        at += taken + 1;
    }
    next_end = k;
    const int took = k - start;
    if (took == 0) return 0;
    Data.At = at;
    dir->Count = static_cast<std::int16_t>(count + took);
    if (newest != b->Newest) PutDate(dir->Newest, newest);
    b->Newest = newest;
    b->Date = date;
    *position = pos;
    // Each line's characters come off what remains, down to none.
    *remaining = shown < *remaining ? *remaining - static_cast<std::uint32_t>(shown) : 0;
    return took;
}

// ScanBuildLine's quick way: a line that begins with the prefix and has
// its date within 64 bytes of field 3 needs no more.
__attribute__((always_inline)) inline bool ScanLineQuick(const char* text, int kept, bool whole, BuildLine* b) {
    const int prefix = b->PrefixLength;
    if (whole && prefix > 0 && kept >= prefix && SamePrefix(text, b->Prefix, prefix) &&
        QuickLineDate(text, kept, prefix, &b->Date))
        return true;
    return ParseBuildLine(LineView{text, kept, 0, 0}, b);
}

// ScanBuildLines' quick way: the line ends looked for by the scans, each
// line as ScanLineQuick takes it.
long ScanLinesQuick(const char* buf, long n, long at, long stop, BuildLine* b, BuildScan* scan) {
    BuildRecord* out = scan->Out;
    while (at < stop) {
        const long end = at + static_cast<long>(scan::SpanNotIn(reinterpret_cast<const unsigned char*>(buf + at),
                                                                static_cast<std::size_t>(n - at), kLineFeed));
        if (end >= n) {
            scan->Out = out;
            return at;  // no LF in the buffer
        }
        if (end >= n) break;
        const char* text = buf + at;
        const long taken = end - at;
        const int cr = taken > 0 && text[taken - 1] == '\r';
        const long chars = taken - cr;
        const int kept = chars < kMaxListLine ? static_cast<int>(chars) : kMaxListLine;
        if (kept > 0 && text[0] == kCtrlZ) break;
        const bool same = ScanLineQuick(text, kept, taken <= kMaxListLine, b);
        *out++ = NextRecord(scan, *b, same, static_cast<std::uint32_t>(taken + 1), static_cast<std::uint8_t>(1 + cr));
        at = end + 1;
    }
    scan->Out = out;
    return at;
}

}  // namespace

bool ScanBuildLine(const char* text, int kept, bool whole, BuildLine* b) { return ScanLineQuick(text, kept, whole, b); }

long ScanBuildLines(const char* buf, long n, long at, long stop, BuildLine* b, BuildScan* scan) {
    return ScanLinesQuick(buf, n, at, stop, b, scan);
}

int QuickBuildRun(BuildLine* b, DirEntry* dir, std::uint32_t* position, std::uint32_t* remaining, int most) {
    return QuickRun(b, dir, position, remaining, most);
}

// Writes a date kept as its DateKey back as a zero-padded text of 7.
void PutDate(char* text, std::uint64_t key) {
    for (int i = 0; i < 7; ++i) text[i] = static_cast<char>(key >> (56 - 8 * i));
}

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

}  // namespace archive

using namespace archive;

// Fills the entry's texts from the eight fields of one list line.
void ParseListLine(const char* line, FileEntry* entry) {
    size_t n = std::strlen(line);
    int kept = static_cast<int>(n < kMaxListLine ? n : kMaxListLine);
    ParseListText(line, kept, entry);
}

// Directory line: name in 24, two blanks, newest in at least 5, three
// blanks, the count right-aligned in 5.
void MakeDirectoryLine(DirEntry* entry) {
    std::snprintf(entry->Line, sizeof entry->Line, "%-*s  %-*s   %5d", 24, entry->Name, 5, entry->Newest,
                  static_cast<int>(entry->Count));
    entry->Text = entry->Line;
}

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
