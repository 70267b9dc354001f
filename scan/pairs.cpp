#include "scan/pairs.h"

#include <cstring>
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define SCAN_X86 1
#endif

#include "scan/cpu.h"

namespace scan {

// Takes a key of `width` bytes, unless it is there already, into the
// rows: one row a byte, the byte repeated along it.
void PairScan::AddKey(int& keys, unsigned char (*rows)[kRow], int width, const unsigned char* key) {
    for (int k = 0; k < keys; ++k) {
        bool same = true;
        for (int b = 0; b < width; ++b) same = same && rows[k * width + b][0] == key[b];
        if (same) return;
    }
    if (keys == kMaxPairs) return;
    for (int b = 0; b < width; ++b) std::memset(rows[keys * width + b], key[b], kRow);
    ++keys;
}

void PairScan::Add(unsigned char last, int before) {
    const unsigned char key[2] = {static_cast<unsigned char>(last | 0x20),
                                  static_cast<unsigned char>((before < 0 ? 0 : before) | 0x20)};
    if (before < 0) AddKey(singles_, single_, 1, key);
    else AddKey(pairs_, pair_, 2, key);
    FillHalves();
}

// The pairs share out the eight bits; a byte passes when one bit is set
// in the entries of all four halves (pairs sharing a bit pass a few more).
void PairScan::FillHalves() {
    std::memset(halves_, 0, sizeof halves_);
    int next = 0;
    auto mark = [this](int table, unsigned char byte, unsigned char bit) {
        halves_[table][byte & 15] |= bit;
        halves_[table + 1][byte >> 4] |= bit;
    };
    for (int k = 0; k < singles_; ++k) {
        const auto bit = static_cast<unsigned char>(1u << (next++ % 8));
        mark(0, single_[k][0], bit);
        for (int h = 0; h < 16; ++h) {
            halves_[2][h] |= bit;
            halves_[3][h] |= bit;
        }
    }
    for (int k = 0; k < pairs_; ++k) {
        const auto bit = static_cast<unsigned char>(1u << (next++ % 8));
        mark(0, pair_[2 * k][0], bit);
        mark(2, pair_[2 * k + 1][0], bit);
    }
    for (auto& row : halves_) std::memcpy(row + 16, row, 16);
}

std::uint64_t PairScan::Marks64Portable(const unsigned char* p) const {
    std::uint64_t marks = 0;
    for (int j = 0; j < 64; ++j) {
        const unsigned char cur = p[j] | 0x20, prev = p[j - 1] | 0x20;
        bool hit = false;
        for (int k = 0; k < singles_ && !hit; ++k) hit = cur == single_[k][0];
        for (int k = 0; k < pairs_ && !hit; ++k) hit = cur == pair_[2 * k][0] && prev == pair_[2 * k + 1][0];
        marks |= static_cast<std::uint64_t>(hit) << j;
    }
    return marks;
}

#if defined(SCAN_X86)
// The fast ways, with the scan's rows and tables.
struct PairWays {
    // Sixteen bytes from p, and from p with bit 5 set in each.
    static __m128i Load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m128i Folded16(const unsigned char* p) { return _mm_or_si128(Load16(p), _mm_set1_epi8(0x20)); }

    // The pairs compared one by one, sixteen bytes at a time.
    static std::uint64_t Sse2(const PairScan& s, const unsigned char* p) {
        std::uint64_t marks = 0;
        for (int at = 0; at < 64; at += 16) {
            const __m128i cur = Folded16(p + at), prev = Folded16(p + at - 1);
            __m128i hit = _mm_setzero_si128();
            for (int k = 0; k < s.singles_; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(cur, Load16(s.single_[k])));
            for (int k = 0; k < s.pairs_; ++k)
                hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(cur, Load16(s.pair_[2 * k])),
                                                      _mm_cmpeq_epi8(prev, Load16(s.pair_[2 * k + 1]))));
            marks |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hit))} << at;
        }
        return marks;
    }

    [[gnu::target("avx2")]] static __m256i Load32(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    // Bit b of the entries of the two tables by the low and the high half
    // of each of the 32 bytes of x.
    [[gnu::target("avx2")]] static __m256i ByHalves32(const unsigned char* low_table, const unsigned char* high_table,
                                                      __m256i x) {
        const __m256i half = _mm256_set1_epi8(0x0F);
        return _mm256_and_si256(
            _mm256_shuffle_epi8(Load32(low_table), _mm256_and_si256(x, half)),
            _mm256_shuffle_epi8(Load32(high_table), _mm256_and_si256(_mm256_srli_epi16(x, 4), half)));
    }
    // All pairs at once by the tables of halves, thirty-two bytes at a
    // time. The bytes before each are made from the bytes themselves,
    // moved up by one, rather than read again one byte off: bytes just
    // copied in are read back soonest at the places they were written at.
    [[gnu::target("avx2")]] static std::uint64_t Avx2(const PairScan& s, const unsigned char* p) {
        const __m256i fold = _mm256_set1_epi8(0x20);
        __m256i before = _mm256_set1_epi8(static_cast<char>(p[-1]));  // its last byte counts
        std::uint64_t marks = 0;
        for (int at = 0; at < 64; at += 32) {
            const __m256i bytes = Load32(p + at);
            const __m256i prev = _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(before, bytes, 0x21), 15);
            before = bytes;
            const __m256i hit = _mm256_and_si256(ByHalves32(s.halves_[0], s.halves_[1], _mm256_or_si256(bytes, fold)),
                                                 ByHalves32(s.halves_[2], s.halves_[3], _mm256_or_si256(prev, fold)));
            const auto none =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
            marks |= std::uint64_t{~none} << at;
        }
        return marks;
    }
};
#endif

// The tables of halves take the same few steps for any number of pairs;
// one or two are compared sooner one by one.
std::uint64_t PairScan::Marks64(const unsigned char* p) const {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx2 && singles_ + pairs_ > 2) return PairWays::Avx2(*this, p);
    if (cpu.sse2) return PairWays::Sse2(*this, p);
#endif
    return Marks64Portable(p);
}

}  // namespace scan
