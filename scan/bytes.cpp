/*
 * Marks which bytes of a text belong to a small set and finds where two texts first differ, with a
 * portable way for each task and vector ways on x86-64. The vector ways compare a whole block with
 * one set member at a time, or the results together and gather them into a mask whose bit j stands
 * for byte j. Most entry points ask Cpu() on each call, so a forced level counts from the next
 * call; Marks64Both goes through a stored pointer instead, which ForceLevel has chosen anew. The
 * mark functions read whole blocks, so all 16 or 64 bytes at p must be readable, while the span
 * and difference scans take any length.
 */
#include "scan/bytes.h"

#include <cstring>
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define SCAN_X86 1
#endif

#include "scan/cpu.h"

namespace scan {

std::size_t SpanNotInPortable(const unsigned char* p, std::size_t n, const ByteSet& set) {
    std::size_t i = 0;
    while (i < n && !set.has(p[i])) ++i;
    return i;
}

std::uint64_t Marks64Portable(const unsigned char* p, const ByteSet& set) {
    std::uint64_t marks = 0;
    // The widening comes before the shift because j reaches 63, too far for the int a bool
    // promotes to. With only bytes 0 and 3 in the set, the result is 1 | 8 = 9.
    for (int j = 0; j < 64; ++j) marks |= static_cast<std::uint64_t>(set.has(p[j])) << j;
    return marks;
}

unsigned Marks16Portable(const unsigned char* p, const ByteSet& set) {
    unsigned marks = 0;
    for (int j = 0; j < 16; ++j) marks |= static_cast<unsigned>(set.has(p[j])) << j;
    return marks;
}

void MarkWordsPortable(const unsigned char* p, std::size_t words, const ByteSet& set, std::uint64_t* marks) {
    // Word w covers bytes 64 * w to 64 * w + 63, so p must hold 64 * words bytes and marks must
    // have room for that many words.
    for (std::size_t w = 0; w < words; ++w) marks[w] = Marks64Portable(p + 64 * w, set);
}

void Marks64BothPortable(const unsigned char* p, const ByteSet& a, const ByteSet& b, std::uint64_t* in_a,
                         std::uint64_t* in_b) {
    *in_a = Marks64Portable(p, a);
    *in_b = Marks64Portable(p, b);
}

std::size_t FirstDifferencePortable(const unsigned char* a, const unsigned char* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

#if defined(SCAN_X86)
namespace {

// Bit j: byte j of the sixteen at p is in the set.
unsigned Marks16Sse2(const unsigned char* p, const ByteSet& set) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    // Stops at count(), not kMaxBytes: the unused slots of the set hold 0 and would mark zero
    // bytes that are not in it. An empty set leaves no marks.
    for (int k = 0; k < set.count(); ++k)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(set.byte(k)))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Bit j: byte j of the thirty-two at p is in the set.
[[gnu::target("avx2")]] std::uint32_t Marks32(const unsigned char* p, const ByteSet& set) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hit = _mm256_setzero_si256();
    for (int k = 0; k < set.count(); ++k)
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(set.byte(k)))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

// The upper half is widened to 64 bits before the shift, since a 32-bit value cannot be shifted by
// 32.
[[gnu::target("avx2")]] std::uint64_t Marks64Avx2(const unsigned char* p, const ByteSet& set) {
    return Marks32(p, set) | std::uint64_t{Marks32(p + 32, set)} << 32;
}

std::uint64_t Marks64Sse2(const unsigned char* p, const ByteSet& set) {
    std::uint64_t marks = 0;
    for (int at = 0; at < 64; at += 16) marks |= std::uint64_t{Marks16Sse2(p + at, set)} << at;
    return marks;
}

[[gnu::target("avx2")]] std::size_t SpanNotInAvx2(const unsigned char* p, std::size_t n, const ByteSet& set) {
    std::size_t i = 0;
    // A block is loaded only when all 32 bytes lie within n. The count of trailing zeros is
    // undefined for 0, so it is taken only from a mask with a hit: at i = 32, a mask of 8 gives 32
    // + 3 = 35.
    for (; i + 32 <= n; i += 32)
        if (const std::uint32_t m = Marks32(p + i, set)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    // The rest, under 32 bytes, goes one at a time. For n = 70 without a hit, i is 64 and the
    // portable scan returns 6, which adds up to n.
    return i + SpanNotInPortable(p + i, n - i, set);
}

std::size_t SpanNotInSse2(const unsigned char* p, std::size_t n, const ByteSet& set) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (const unsigned m = Marks16Sse2(p + i, set)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    return i + SpanNotInPortable(p + i, n - i, set);
}

std::size_t FirstDifferenceSse2(const unsigned char* a, const unsigned char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        // The inverted mask also has bits 16 to 31 set, but a difference leaves a lower bit set
        // too, so the count stays below 16: same = 0xFFFB gives 2.
        if (same != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~same));
    }
    return i + FirstDifferencePortable(a + i, b + i, n - i);
}

[[gnu::target("avx2")]] void MarkWordsAvx2(const unsigned char* p, std::size_t words, const ByteSet& set,
                                           std::uint64_t* marks) {
    for (std::size_t w = 0; w < words; ++w) marks[w] = Marks64Avx2(p + 64 * w, set);
}

void MarkWordsSse2(const unsigned char* p, std::size_t words, const ByteSet& set, std::uint64_t* marks) {
    for (std::size_t w = 0; w < words; ++w) marks[w] = Marks64Sse2(p + 64 * w, set);
}

// The marks of a set in the 64 bytes already loaded as lo and hi.
[[gnu::target("avx2")]] inline std::uint64_t LoadedMarks(const __m256i& lo, const __m256i& hi, const ByteSet& set) {
    __m256i hit_lo = _mm256_setzero_si256(), hit_hi = _mm256_setzero_si256();
    for (int k = 0; k < set.count(); ++k) {
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(set.byte(k)));
        hit_lo = _mm256_or_si256(hit_lo, _mm256_cmpeq_epi8(lo, byte));
        hit_hi = _mm256_or_si256(hit_hi, _mm256_cmpeq_epi8(hi, byte));
    }
    // The movemask result is an int, negative when byte 31 of a half is a hit. Going through
    // uint32_t keeps its sign from filling the upper 32 bits.
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hit_lo))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hit_hi))} << 32;
}

// Both sets' marks from the same two loads.
[[gnu::target("avx2")]] void Marks64BothAvx2(const unsigned char* p, const ByteSet& a, const ByteSet& b,
                                             std::uint64_t* in_a, std::uint64_t* in_b) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    *in_a = LoadedMarks(lo, hi, a);
    *in_b = LoadedMarks(lo, hi, b);
}

}  // namespace
#endif

unsigned Marks16(const unsigned char* p, const ByteSet& set) {
#if defined(SCAN_X86)
    if (Cpu().sse2) return Marks16Sse2(p, set);
#endif
    return Marks16Portable(p, set);
}

void MarkWords(const unsigned char* p, std::size_t words, const ByteSet& set, std::uint64_t* marks) {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx2) return MarkWordsAvx2(p, words, set, marks);
    if (cpu.sse2) return MarkWordsSse2(p, words, set, marks);
#endif
    MarkWordsPortable(p, words, set, marks);
}

namespace {

void Marks64BothSse2(const unsigned char* p, const ByteSet& a, const ByteSet& b, std::uint64_t* in_a,
                     std::uint64_t* in_b) {
#if defined(SCAN_X86)
    *in_a = Marks64Sse2(p, a);
    *in_b = Marks64Sse2(p, b);
#else
    Marks64BothPortable(p, a, b, in_a, in_b);
#endif
}

// The way of Marks64Both for the features allowed now.
Marks64BothWay ChooseMarks64Both() {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    // The widest way is tried first, because a processor reported with avx2 has sse2 set as well.
    if (cpu.avx2) return Marks64BothAvx2;
    if (cpu.sse2) return Marks64BothSse2;
#endif
    return Marks64BothPortable;
}

// Chooses again when the level is forced (cpu.cpp calls it).
void ChooseWays() { detail::marks64_both = ChooseMarks64Both(); }
// AddLevelWatch also calls ChooseWays at once, so initializing this constant makes the first
// choice at program start; the comma expression only supplies a value.
[[maybe_unused]] const bool g_chosen = (AddLevelWatch(ChooseWays), true);

}  // namespace

// A constant initializer, in place before any dynamic initialization: earlier callers find the
// portable way, and the choice made through g_chosen is not overwritten although this definition
// comes later.
Marks64BothWay detail::marks64_both = Marks64BothPortable;

std::size_t SpanNotIn(const unsigned char* p, std::size_t n, const ByteSet& set) {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    // Texts under 64 bytes take the 16-byte steps, which leave at most 15 bytes to the portable
    // scan instead of up to 31.
    if (cpu.avx2 && n >= 64) return SpanNotInAvx2(p, n, set);
    if (cpu.sse2) return SpanNotInSse2(p, n, set);
#endif
    return SpanNotInPortable(p, n, set);
}

std::uint64_t Marks64(const unsigned char* p, const ByteSet& set) {
#if defined(SCAN_X86)
    const CpuFeatures& cpu = Cpu();
    if (cpu.avx2) return Marks64Avx2(p, set);
    if (cpu.sse2) return Marks64Sse2(p, set);
#endif
    return Marks64Portable(p, set);
}

std::size_t FirstDifference(const unsigned char* a, const unsigned char* b, std::size_t n) {
#if defined(SCAN_X86)
    if (Cpu().sse2) return FirstDifferenceSse2(a, b, n);
#endif
    return FirstDifferencePortable(a, b, n);
}

}  // namespace scan
