// Find's scan of a list's bytes: the rarest pair of neighbouring needle
// characters looked for by the scans, each place found checked
// byte by byte as the fields read.
#include "tavero/find_bytes.h"

#include <cstring>

#include "scan/bytes.h"

namespace {

// The character a list byte reads as in a field.
inline char Shown(unsigned char c) {
    if (c == 0 || c == '\r') return ' ';
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// How common a character is in archive lists (English words, names,
// figures, quoted fields), roughly per thousand: the pair to look for is
// the one that turns up least, so that few places need checking.
int Commonness(unsigned char c) {
    static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
    static const int kLetterShare[] = {127, 91, 82, 75, 70, 67, 63, 61, 60, 43, 40, 28, 28,
                                       24,  24, 22, 20, 20, 19, 15, 10, 8,  2,  2,  1,  1};
    if (c >= 'a' && c <= 'z') return kLetterShare[std::strchr(kLetters, c) - kLetters];
    if (c == ' ') return 180;
    if (c >= '0' && c <= '9') return 30;
    if (c == '"') return 40;
    return c >= 0x80 ? 1 : 10;
}

// Whether a byte reads as the pair's character `which`.
inline bool Reads(const NeedleScan& s, int which, unsigned char c) {
    const unsigned char* like = s.Like[which];
    if (s.Letter[which]) c |= 0x20;
    return c == like[0] || c == like[1] || c == like[2];
}

// Whether the needle lies in what the fields show with its pair's first
// character read from bytes[at]; its bounds then in *start and *end.
bool MatchesAt(const NeedleScan& s, const char* bytes, std::size_t n, std::size_t at, std::size_t* start,
               std::size_t* end) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t first = at;
    for (std::size_t m = s.Pair; m-- > 0;) {
        std::size_t t = first;
        do {
            if (t == 0) return false;
            --t;
        } while (b[t] == '"');
        if (Shown(b[t]) != s.Needle[m]) return false;
        first = t;
    }
    std::size_t t = at;
    for (std::size_t m = s.Pair; m < s.Length; ++m) {
        while (t < n && b[t] == '"') ++t;
        if (t == n || Shown(b[t]) != s.Needle[m]) return false;
        ++t;
    }
    *start = first;
    *end = t;
    return true;
}

// The bytes that read as one of the pair's characters (a letter in both
// cases), with a quote when `quote`: a quote may stand between the pair's
// bytes.
scan::ByteSet LikeSet(const NeedleScan& s, int which, bool quote) {
    const unsigned char* like = s.Like[which];
    const auto upper = static_cast<unsigned char>(s.Letter[which] ? like[0] - 32 : like[0]);
    return quote ? scan::ByteSet{like[0], upper, like[1], like[2], '"'}
                 : scan::ByteSet{like[0], upper, like[1], like[2]};
}

}  // namespace

void PrepareNeedleScan(NeedleScan* scan, const char* needle) {
    *scan = NeedleScan{};
    scan->Needle = needle;
    scan->Length = std::strlen(needle);
    const auto* n = reinterpret_cast<const unsigned char*>(needle);
    // Quotes may stand between the pair's bytes, so a pair whose first
    // character ends a quoted field turns up often too.
    long best = -1;
    for (std::size_t i = 0; i + 1 < scan->Length || (i == 0 && scan->Length == 1); ++i) {
        long score = Commonness(n[i]);
        if (i + 1 < scan->Length) score *= Commonness(n[i + 1]) + Commonness('"');
        if (best < 0 || score < best) {
            best = score;
            scan->Pair = i;
        }
    }
    for (int k = 0; k < 2; ++k) {
        std::size_t at = scan->Pair + static_cast<std::size_t>(k);
        unsigned char c = at < scan->Length ? n[at] : n[scan->Pair];
        unsigned char* like = scan->Like[k];
        like[0] = like[1] = like[2] = c;
        scan->Letter[k] = c >= 'a' && c <= 'z';
        if (c == ' ') {
            like[1] = '\r';
            like[2] = 0;
        }
    }
}

bool FindNeedle(const NeedleScan& scan, const char* bytes, std::size_t n, std::size_t from, std::size_t* start,
                std::size_t* end) {
    if (scan.Length == 0) return false;
    const bool pair = scan.Length > 1;
    // The pair's first character lies at least Pair bytes in, and one
    // byte before the end when a second follows it.
    std::size_t at = from + scan.Pair;
    const std::size_t last = pair ? n - 1 : n;
    if (n < 1 || at >= last) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // Sixty-four places at a time: where the pair's first character lies
    // with its second (or a quote) after it, or anything after it when
    // there is no second.
    const scan::ByteSet first = LikeSet(scan, 0, false), second = LikeSet(scan, 1, true);
    for (; at + 65 <= n; at += 64) {
        std::uint64_t hits = scan::Marks64(b + at, first);
        if (pair && hits) hits &= scan::Marks64(b + at + 1, second);
        for (; hits; hits &= hits - 1) {
            const std::size_t i = at + static_cast<std::size_t>(__builtin_ctzll(hits));
            if (MatchesAt(scan, bytes, n, i, start, end) && *start >= from) return true;
        }
    }
    for (; at < last; ++at) {
        if (!Reads(scan, 0, b[at])) continue;
        if (pair && !Reads(scan, 1, b[at + 1]) && b[at + 1] != '"') continue;
        if (MatchesAt(scan, bytes, n, at, start, end) && *start >= from) return true;
    }
    return false;
}
