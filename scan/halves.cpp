/*
 * Marks which of sixteen bytes belong to a HalfClass, by table shuffles when Cpu() reports SSSE3
 * and byte by byte otherwise.
 */
#include "scan/halves.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define SCAN_X86 1
#endif

#include "scan/cpu.h"

namespace scan {

unsigned ClassMarks16Portable(const unsigned char* p, const HalfClass& c) {
    unsigned marks = 0;
    for (int j = 0; j < 16; ++j) marks |= static_cast<unsigned>(InClass(c, p[j])) << j;
    return marks;
}

#if defined(SCAN_X86)
namespace {

// Compiled for SSSE3 whatever the build's baseline, so it may run only once Cpu().ssse3 is true.
[[gnu::target("ssse3")]] unsigned ClassMarks16Ssse3(const unsigned char* p, const HalfClass& c) {
    const __m128i high_table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.High));
    const __m128i low_table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Low));
    const __m128i halves = _mm_set1_epi8(0x0f);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_and_si128(v, halves);
    // The shift works on 16-bit lanes, so bits of the neighbouring byte slide in; the mask drops
    // them.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), halves);
    const __m128i in = _mm_and_si128(_mm_shuffle_epi8(high_table, high), _mm_shuffle_epi8(low_table, low));
    // The compare finds the bytes outside the class, hence the inversion: 0xFFFE becomes 0x0001,
    // once the upper bits it sets are cut off.
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, _mm_setzero_si128()))) & 0xFFFFu;
}

}  // namespace
#endif

unsigned ClassMarks16(const unsigned char* p, const HalfClass& c) {
#if defined(SCAN_X86)
    if (Cpu().ssse3) return ClassMarks16Ssse3(p, c);
#endif
    return ClassMarks16Portable(p, c);
}

}  // namespace scan
